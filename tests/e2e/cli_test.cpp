// The real program in a temporary node directory: exact console bytes and
// exit codes.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <regex>

#include "support/host_files.h"
#include "support/node_dir.h"

namespace zibrel::test {
namespace {

const std::string Rule(72, '-');
const std::string BannerTop =
    Rule + "\r\n       Zibrel 1.0\xE1" "20 (of Sept-02-93)\r\n" + Rule + "\r\n\r\n";
const std::string Usage =
    "Usage: Zibrel <TPA_Name>  before opening a TPA door\r\n"
    "  or   Zibrel /R          upon returning from a TPA door\r\n"
    "  or   Zibrel /C          to create USERS.SYS with no TPA info\r\n";

// Takes the banner and its time stamp off the output; the rest is returned.
std::string AfterBanner(const std::string& out) {
  EXPECT_EQ(out.substr(0, BannerTop.size()), BannerTop);
  size_t end = out.find("\r\n", BannerTop.size());
  EXPECT_NE(end, std::string::npos);
  std::string stamp = out.substr(BannerTop.size(), end - BannerTop.size());
  static const std::regex StampPattern(
      "Zibrel executed on: (Sun|Mon|Tues|Wednes|Thurs|Fri|Satur)day, "
      "([1-9]|1[0-2])/([1-9]|[12][0-9]|3[01])/[0-9]{4}, [0-2][0-9]:[0-5][0-9]:[0-5][0-9]");
  EXPECT_TRUE(std::regex_match(stamp, StampPattern)) << stamp;
  return end == std::string::npos ? "" : out.substr(end + 2);
}

const std::string ReadingPcbSys = "\r\nReading: PCBOARD.SYS file...............\r\n\r\n";

// A PCBOARD.SYS that names JOHN DOE, USERS record 1, as the caller online.
std::string CallerPcbSys() {
  ByteVector file = PcbSysFile(1, "JOHN DOE");
  return std::string(file.begin(), file.end());
}
const std::string CallerTpa(const std::string& name) {
  return "JOHN DOE" + std::string(17, ' ') + " Going into: " + name +
         std::string(15 - name.size(), '\0') + "\r\n";
}

TEST(CommandLine, UsageForMissingOrBadParameters) {
  NodeDir node;
  for (std::vector<std::string> params :
       std::vector<std::vector<std::string>>{{}, {"/X"}, {"-"}, {"/"}}) {
    RunResult r = node.Run(params);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(AfterBanner(r.stdoutBytes), Usage);
  }
}

TEST(CommandLine, MissingUsersFileStopsWithCantOpen) {
  NodeDir node;
  std::string users = "C:\\MAIN\\USERS";
  node.Write("PCBOARD.DAT", PcbDatText(users, "C:\\MAIN\\USERS.INF"));
  node.Write("MAIN/USERS.INF", "");
  node.Write("PCBOARD.SYS", CallerPcbSys());
  RunResult r = node.Run({"mydoor"}, {{"ZIBREL_DRIVE_C", node.Path()}});
  EXPECT_EQ(r.exitCode, 99);
  EXPECT_EQ(AfterBanner(r.stdoutBytes), ReadingPcbSys + CallerTpa("MYDOOR") +
                                            "Reading: USERS file record..............\r\n"
                                            "\a\a\r\n[9999] Can't open: " + users + "\r\n");
}

// An empty node directory: no PCBOARD.DAT, no PCBOARD.SYS. With a caller
// online and still no PCBOARD.DAT, the USERS file has no name.
TEST(CommandLine, EmptyNodeReportsPcbSysAndStopsWithNoCallerOnline) {
  NodeDir node;
  RunResult r = node.Run({"/C"});
  EXPECT_EQ(r.exitCode, 99);
  using namespace std::string_literals;
  EXPECT_EQ(AfterBanner(r.stdoutBytes), "\r\nReading: PCBOARD.SYS file...............\r\n"
                                        " DOS error [6] on file [PCBOARD.SYS] during [READ]\r\n"
                                        " DOS error [6] on file [PCBOARD.SYS] during [READ]\r\n"
                                        "\r\n" + std::string(25, '\0') +
                                            " Going into: Non-TPA Door\0\0\0\r\n"s +
                                            "\a\a\r\nNO CALLER ONLINE IN PCBOARD.SYS\r\n");

  node.Write("PCBOARD.SYS", CallerPcbSys());
  RunResult named = node.Run({"/C"});
  EXPECT_EQ(named.exitCode, 99);
  EXPECT_EQ(AfterBanner(named.stdoutBytes), ReadingPcbSys + CallerTpa("Non-TPA Door") +
                                                "Reading: USERS file record..............\r\n"
                                                "\a\a\r\n[9999] Can't open: \r\n");
}

TEST(CommandLine, DosNamesMapThroughTheDriveAndLetterCase) {
  NodeDir node;
  node.Write("pcboard.dat", PcbDatText("C:\\PCB\\MAIN\\USERS", "C:\\PCB\\MAIN\\USERS.INF"));
  node.Write("PCBOARD.SYS", CallerPcbSys());
  std::map<std::string, std::string> env = {{"ZIBREL_DRIVE_C", node.Path() + "/drive-c"}};

  // Not there yet: the stop names the file as PCBOARD.DAT gives it.
  node.Write("drive-c/pcb/main/other", "");
  RunResult missing = node.Run({"MYDOOR"}, env);
  EXPECT_EQ(missing.exitCode, 99);
  EXPECT_TRUE(missing.stdoutBytes.ends_with("[9999] Can't open: C:\\PCB\\MAIN\\USERS\r\n"));

  // The caller's record 1 is read: the file is found in lower case below
  // the drive's directory.
  node.Write("drive-c/pcb/main/users", std::string(400, ' '));
  RunResult found = node.Run({"MYDOOR"}, env);
  EXPECT_TRUE(found.stdoutBytes.ends_with("Reading: USERS file record..............\r\n"
                                          "Reading: EXTUSER file record............\r\n"
                                          "\a\a\r\n[104] Can't open: EXTUSER\r\n"))
      << found.stdoutBytes;

  RunResult unmapped = node.Run({"MYDOOR"});
  EXPECT_TRUE(unmapped.stdoutBytes.ends_with(
      " DOS error [DIR NOT FOUND] on file [C:\\PCB\\MAIN\\USERS] during [OPEN]\r\n"
      "\a\a\r\n[9999] Can't open: C:\\PCB\\MAIN\\USERS\r\n"))
      << unmapped.stdoutBytes;
  EXPECT_EQ(unmapped.exitCode, 99);
}

// Before a door, a PCBOARD.SYS that names nobody stops the run right after
// the announce line, on a node where record 845 (the record number a run
// starts with) is a whole user a door could be given. A stale USERS.SYS is
// removed first, as in every run before a door, and no new one is built.
struct NoCallerCase {
  const char* name;
  const char* param;
  std::optional<ByteVector> pcbSys;  // none: no PCBOARD.SYS at all
};

void PrintTo(const NoCallerCase& c, std::ostream* os) { *os << c.name; }

ByteVector PcbSysWithRecNo(const char* recNo) {
  ByteVector file = PcbSysFile(2, "USER 2");
  PutText(file, Field{23, 2}, recNo);
  return file;
}
ByteVector PcbSysCutTo(size_t size) {
  ByteVector file = PcbSysFile(2, "USER 2");
  file.resize(size);
  return file;
}

class NoCallerOnline : public ::testing::TestWithParam<NoCallerCase> {};

TEST_P(NoCallerOnline, BeforeADoorStopsAfterTheAnnounceLine) {
  const NoCallerCase& c = GetParam();
  NodeDir node;
  NodeShape shape{.users = 845};
  shape.usersInf.records = 845;
  node.WriteAll(NodeFiles(shape));
  if (c.pcbSys)
    node.Write("PCBOARD.SYS", std::string(c.pcbSys->begin(), c.pcbSys->end()));
  else
    std::filesystem::remove(node.Path() + "/PCBOARD.SYS");
  std::map<std::string, std::string> before = node.Snapshot();
  node.Write("USERS.SYS", "a stale door file of an earlier caller");

  RunResult r = node.Run({c.param}, {{"ZIBREL_DRIVE_C", node.Path()}, {"EXTUSER", "C:\\PCB\\EXTUSER"}});
  EXPECT_EQ(r.exitCode, 99);
  std::string tpa = std::string(c.param) == "/C" ? "Non-TPA Door" : "MYDOOR";
  std::string reports = c.pcbSys ? ""
                                 : " DOS error [6] on file [PCBOARD.SYS] during [READ]\r\n"
                                   " DOS error [6] on file [PCBOARD.SYS] during [READ]\r\n";
  EXPECT_EQ(AfterBanner(r.stdoutBytes),
            "\r\nReading: PCBOARD.SYS file...............\r\n" + reports + "\r\n" +
                std::string(25, '\0') + " Going into: " + tpa + std::string(15 - tpa.size(), '\0') +
                "\r\n\a\a\r\nNO CALLER ONLINE IN PCBOARD.SYS\r\n");
  EXPECT_FALSE(node.Exists("USERS.SYS"));
  std::map<std::string, std::string> after = node.Snapshot();
  EXPECT_EQ(after.size(), before.size());
  for (const auto& [name, bytes] : before) EXPECT_TRUE(after[name] == bytes) << name << " changed";
}

const NoCallerCase NoCallerCases[] = {
    {"TpaMissing", "mydoor", std::nullopt},
    {"TpaEmpty", "mydoor", ByteVector{}},
    {"Tpa84Bytes", "mydoor", PcbSysCutTo(84)},
    {"TpaBlankName", "mydoor", PcbSysFile(2, "")},
    {"TpaBlankRecNo", "mydoor", PcbSysWithRecNo("  ")},
    {"TpaMinusOne", "mydoor", PcbSysWithRecNo("-1")},
    {"NonTpaMissing", "/C", std::nullopt},
    {"NonTpaEmpty", "/C", ByteVector{}},
    {"NonTpa84Bytes", "/C", PcbSysCutTo(84)},
    {"NonTpaBlankName", "/C", PcbSysFile(2, "")},
    {"NonTpaBlankRecNo", "/C", PcbSysWithRecNo("  ")},
    {"NonTpaMinusOne", "/C", PcbSysWithRecNo("-1")},
};
INSTANTIATE_TEST_SUITE_P(PcbSys, NoCallerOnline, ::testing::ValuesIn(NoCallerCases),
                         [](const ::testing::TestParamInfo<NoCallerCase>& info) { return info.param.name; });

}  // namespace
}  // namespace zibrel::test
