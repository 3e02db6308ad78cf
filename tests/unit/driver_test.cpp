// Command line, run modes, banner and the order of the main sequence.
#include "driver/zibrel.h"

#include <gtest/gtest.h>

#include "support/dos_fixture.h"
#include "support/host_files.h"

namespace zibrel::test {
namespace {

// Runs the program against a fake DOS and compares exit codes and console text in full. Whole runs
// go through RunToExit, because they end the program. The tests of modes and paths call only
// StartUp, with a RunState of their own, and read the fields it fills. The texts below are what a
// full run is expected to print first, with the date and time of the fixture's clock.
const std::string Rule(72, '-');
// The literal is split after \xE1 because a hex escape takes in every hex digit behind it, and
// would swallow the 20.
const std::string Banner = Rule + "\r\n       Zibrel 1.0\xE1" "20 (of Sept-02-93)\r\n" + Rule +
                           "\r\n\r\nZibrel executed on: Thursday, 9/2/1993, 07:05:03\r\n";
const std::string Usage =
    "Usage: Zibrel <TPA_Name>  before opening a TPA door\r\n"
    "  or   Zibrel /R          upon returning from a TPA door\r\n"
    "  or   Zibrel /C          to create USERS.SYS with no TPA info\r\n";

class DriverTest : public DosTest {};

TEST_F(DriverTest, BadCommandLinesShowTheUsage) {
  // In the last line /C comes second and does not help: the first parameter alone decides.
  const std::vector<std::vector<std::string>> lines = {{}, {"/X"}, {"-"}, {"/"}, {""}, {"-x", "/C"}};
  for (const auto& params : lines) {
    ExitResult r = RunToExit([&] { RunZibrel(dos, params); });
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.console, Banner + Usage) << (params.empty() ? "(none)" : params[0]);
  }
  EXPECT_EQ(Usage.find("before"), 26u);
}

struct ModeCase {
  const char* param;
  RunMode mode;
  bool tpaDoor;
  std::string tpaName;
};

TEST_F(DriverTest, FirstParameterChoosesTheMode) {
  using namespace std::string_literals;
  // After / or - one letter decides, in either case, so /CREATE acts as /C. Other texts are door
  // names, cut to 15 bytes or filled up with NULs: the 20 letters end at O. Bytes such as \x84 are
  // not changed to upper case.
  const ModeCase cases[] = {
      {"/c", RunMode::NonTpa, false, "Non-TPA Door\0\0\0"s},
      {"-C", RunMode::NonTpa, false, "Non-TPA Door\0\0\0"s},
      {"/CREATE", RunMode::NonTpa, false, "Non-TPA Door\0\0\0"s},
      {"/r", RunMode::Return, true, std::string(15, '\0')},
      {"-R", RunMode::Return, true, std::string(15, '\0')},
      {"mydoor", RunMode::Tpa, true, "MYDOOR\0\0\0\0\0\0\0\0\0"s},
      {"abcdefghijklmnopqrst", RunMode::Tpa, true, "ABCDEFGHIJKLMNO"},
      {"d\x84r\x94mz", RunMode::Tpa, true, "D\x84R\x94MZ\0\0\0\0\0\0\0\0\0"s},
  };
  for (const ModeCase& c : cases) {
    RunState state;
    StartUp(state, {c.param});
    EXPECT_EQ(state.mode, c.mode) << c.param;
    EXPECT_EQ(state.tpaDoor, c.tpaDoor) << c.param;
    // A name of 15 letters leaves no room for a closing NUL, so the length is given.
    EXPECT_EQ(std::string(state.tpaName.data(), 15), c.tpaName) << c.param;
  }
}

TEST_F(DriverTest, PathsComeFromPcbDatAndTheEnvironment) {
  std::string dat;
  // The paths are found by line number, 29 and 180; the other lines only keep the count right.
  for (int k = 1; k <= 180; ++k)
    dat += k == 29 ? "C:\\PCB\\USERS\r\n" : k == 180 ? "C:\\PCB\\USERS.INF\r\n" : "x\r\n";
  dos.AddFile("PCBOARD.DAT", dat);
  RunState state;
  StartUp(state, {"/C"});
  EXPECT_EQ(state.usersPath, "C:\\PCB\\USERS");
  EXPECT_EQ(state.usersInfPath, "C:\\PCB\\USERS.INF");
  EXPECT_EQ(state.extUserPath, "EXTUSER");
  EXPECT_EQ(state.userRecNo, 845);

  // An empty variable counts as unset, and a longer value is cut to 32 characters, which drops the
  // digits below.
  dos.SetEnvironment("EXTUSER", "");
  StartUp(state, {"/C"});
  EXPECT_EQ(state.extUserPath, "EXTUSER");
  dos.SetEnvironment("EXTUSER", std::string(32, 'E') + "12345678");
  StartUp(state, {"/C"});
  EXPECT_EQ(state.extUserPath, std::string(32, 'E'));
}

TEST(DriverTextTest, TimeStampAndUpperCase) {
  // The 2 after the date is the weekday counted from Sunday as 0, hence Tuesday.
  EXPECT_EQ(TimeStampLine({2026, 12, 22, 2, 23, 59, 0}),
            "Zibrel executed on: Tuesday, 12/22/2026, 23:59:00");
  EXPECT_EQ(TwoDigits(7), "07");
  EXPECT_EQ(TwoDigits(42), "42");
  // The characters ` and { stand directly before a and after z, so they catch a range that is one
  // too wide.
  EXPECT_EQ(UpperCaseAscii("az{`AZ\x81\xE1"), "AZ{`AZ\x81\xE1");
}

TEST_F(DriverTest, MissingUsersFileEndsTheRunAfterTheStatusLines) {
  std::string dat;
  for (int k = 1; k <= 30; ++k) dat += k == 29 ? "C:\\BBS\\USERS\r\n" : "x\r\n";
  dos.AddFile("PCBOARD.DAT", dat);
  dos.AddFile("PCBOARD.SYS", PcbSysFile(12, "JOHN DOE"));
  ExitResult r = RunToExit([&] { RunZibrel(dos, {"mydoor"}); });
  EXPECT_EQ(r.exitCode, 99);
  // The user's name is filled to 25 characters, 8 and 17 blanks. The door name is printed with all
  // its 15 bytes, so nine NULs follow MYDOOR.
  EXPECT_EQ(r.console, Banner + "\r\nReading: PCBOARD.SYS file...............\r\n\r\n" +
                           "JOHN DOE" + std::string(17, ' ') + " Going into: MYDOOR" + std::string(9, '\0') +
                           "\r\nReading: USERS file record..............\r\n"
                           "\a\a\r\n[9999] Can't open: C:\\BBS\\USERS\r\n");
}

}  // namespace
}  // namespace zibrel::test
