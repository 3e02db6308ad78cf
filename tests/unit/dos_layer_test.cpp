// The DOS file layer: retries, reports, pauses, names and handles.
#include "fileio/dos_layer.h"

#include <gtest/gtest.h>

#include "support/dos_fixture.h"

namespace zibrel::test {
namespace {

// Drives the DOS file layer against a fake DOS that counts calls, collects console text and adds
// up the time slept, so a retry, a report and a pause can be told apart. Fail arms an error for a
// number of calls or, without a number, for the attempts that follow. The retry count is read from
// the environment when the layer is initialised, and is 5 without a usable value. The layer also
// keeps state between calls: the last file name for reports, names by handle, and the outcome of
// the last write and seek.
constexpr const char* UsersName = "C:\\PCB\\MAIN\\USERS";

class DosLayerTest : public DosTest {};

// An empty optional leaves the variable unset, which is a different case from a variable set to an
// empty text.
struct RetryCase {
  std::optional<std::string> value;
  int16_t expected;
};

TEST_F(DosLayerTest, RetryCountFromEnvironment) {
  // Leading blanks, a sign and $ for hexadecimal are accepted, but one stray character, even a
  // blank at the end, spoils the whole text and gives 5, as does 0. Numbers past 16 bits are held
  // at the limits: 99999 gives 32767. Leading zeros are no overflow, so the long text is simply
  // 12.
  const RetryCase cases[] = {
      {std::nullopt, 5}, {"", 5},        {"abc", 5},     {"3 ", 5},       {"0", 5},
      {"2", 2},          {"$A", 10},     {"$ff", 255},   {"-1", -1},      {"  7", 7},
      {"+4", 4},         {"-$A", -10},   {"+", 5},       {"$", 5},        {"1x", 5},
      {"99999", 32767},  {"-99999", -32768}, {"000000000000000000012", 12},
  };
  for (const RetryCase& c : cases) {
    // A new fake for each case keeps one value from reaching the next. It must be in use before
    // DosLayerInit, which reads the variable.
    FakeDos fresh;
    UseDosServices(fresh);
    if (c.value) fresh.SetEnvironment("RETRY_COUNT", *c.value);
    DosLayerInit();
    EXPECT_EQ(RetryCount(), c.expected) << "RETRY_COUNT=" << c.value.value_or("(unset)");
  }
  // Each fresh fake ended with its pass of the loop, so the fixture's own is put back.
  UseDosServices(dos);
}

TEST_F(DosLayerTest, MissingFileFailsAtOnceWithoutReport) {
  EXPECT_EQ(DosOpen(UsersName, AccessReadOnly), NoHandle);
  EXPECT_EQ(dos.calls[Call::Open], 1);
  EXPECT_EQ(dos.console, "");
  EXPECT_EQ(dos.sleptMs, 0u);
}

TEST_F(DosLayerTest, MissingDirectoryIsReportedOnce) {
  dos.Fail(Call::Open, dos_error::PathNotFound);
  EXPECT_EQ(DosOpen(UsersName, AccessReadOnly), NoHandle);
  EXPECT_EQ(dos.calls[Call::Open], 1);
  EXPECT_EQ(dos.console, " DOS error [DIR NOT FOUND] on file [C:\\PCB\\MAIN\\USERS] during [OPEN]\r\n");
  // The pause is counted in BIOS ticks of about 55 ms, so it ends a little after 3000 ms and not
  // exactly on it.
  EXPECT_GE(dos.sleptMs, 3000u);
  EXPECT_LT(dos.sleptMs, 3100u);
}

TEST_F(DosLayerTest, RefusedOpenIsTriedRetryCountTimesWithAPauseEach) {
  dos.AddFile(UsersName, "x");
  dos.Fail(Call::Open, dos_error::AccessDenied);
  EXPECT_EQ(DosOpen(UsersName, AccessReadWrite), NoHandle);
  EXPECT_EQ(dos.calls[Call::Open], 5);
  EXPECT_EQ(ReportLines(), 5);
  // The first report takes 70 characters with its line end; the last four show that the next
  // report follows directly.
  EXPECT_EQ(dos.console.substr(0, 74),
            " DOS error [ACCESS DENIED] on file [C:\\PCB\\MAIN\\USERS] during [OPEN]\r\n"
            " DOS");
  // The fifth and last failure is followed by a pause too, hence five pauses for five tries.
  EXPECT_GE(dos.sleptMs, 5 * 3000u);
  EXPECT_LT(dos.sleptMs, 5 * 3100u);
}

TEST_F(DosLayerTest, OpenSucceedsOnALaterAttempt) {
  dos.AddFile(UsersName, "x");
  // Two failures leave the third of five tries to succeed. The handle is 5 because DOS keeps 0 to
  // 4 for its standard devices.
  dos.Fail(Call::Open, dos_error::SharingViolation, 2);
  EXPECT_EQ(DosOpen(UsersName, AccessReadOnly), 5);
  EXPECT_EQ(ReportLines(), 2);
  EXPECT_NE(dos.console.find("DOS error [32] on file"), std::string::npos);
}

TEST_F(DosLayerTest, AccessByteAsksForSharingFromDosThreeOn) {
  dos.AddFile("A", "x");
  DosOpen("A", AccessReadOnly);
  DosOpen("A", AccessReadWrite);
  dos.majorVersion = 2;
  DosOpen("A", AccessReadOnly);
  DosOpen("A", AccessReadWrite);
  // From DOS 3 on, 0x40 (deny none) is added to the access mode, so 0x02 becomes 0x42. DOS 2 gets
  // the bare mode.
  EXPECT_EQ(dos.openAccessBytes, (std::vector<uint8_t>{0x40, 0x42, 0x00, 0x02}));
}

TEST_F(DosLayerTest, NegativeRetryCountMakesNoCall) {
  dos.SetEnvironment("RETRY_COUNT", "-1");
  InitLayer();
  dos.AddFile("A", "abc");
  char buffer[4];
  EXPECT_EQ(DosOpen("A", AccessReadOnly), NoHandle);
  // Handle 5 was never opened, but that is not why this fails: no attempt is made, as the call
  // count below shows.
  EXPECT_EQ(DosRead(5, buffer, 3), -1);
  EXPECT_EQ(dos.calls[Call::Open] + dos.calls[Call::Read], 0);
}

TEST_F(DosLayerTest, ReadRetriesOnlyAccessDenied) {
  dos.AddFile("A", "abc");
  DosHandle h = DosOpen("A", AccessReadOnly);
  char buffer[4];
  dos.Fail(Call::Read, dos_error::AccessDenied, 2);
  EXPECT_EQ(DosRead(h, buffer, 3), 3);
  EXPECT_EQ(ReportLines(), 2);
  // Without a number the error outlasts all five tries, which adds five reports to the two from
  // before.
  dos.Fail(Call::Read, dos_error::AccessDenied);
  EXPECT_EQ(DosRead(h, buffer, 3), -1);
  EXPECT_EQ(ReportLines(), 2 + 5);
}

TEST_F(DosLayerTest, BadHandleReadIsReportedOnce) {
  dos.AddFile("A", "abc");
  DosOpen("A", AccessReadOnly);
  char buffer[4];
  // The handle belongs to no file, yet the report says A, the name left by the last open.
  EXPECT_EQ(DosRead(NoHandle, buffer, 3), -1);
  EXPECT_EQ(dos.calls[Call::Read], 1);
  EXPECT_EQ(dos.console, " DOS error [6] on file [A] during [READ]\r\n");
}

TEST_F(DosLayerTest, ReadAtEndOfFileGivesZeroSilently) {
  dos.AddFile("A", "abc");
  DosHandle h = DosOpen("A", AccessReadOnly);
  char buffer[8];
  // Getting fewer bytes than asked for is no error. Callers tell the end of the file, 0, from a
  // failure, -1.
  EXPECT_EQ(DosRead(h, buffer, 8), 3);
  EXPECT_EQ(DosRead(h, buffer, 8), 0);
  EXPECT_EQ(dos.console, "");
}

TEST_F(DosLayerTest, ReportNamesTheLastPreparedFileWhateverTheHandle) {
  dos.AddFile("FILEA", "a");
  dos.AddFile("FILEB", "b");
  DosHandle a = DosOpen("FILEA", AccessReadOnly);
  DosOpen("FILEB", AccessReadOnly);
  // One armed failure is enough to make the read fail, because a read fault is not retried.
  dos.Fail(Call::Read, dos_error::ReadFault, 1);
  char buffer[1];
  EXPECT_EQ(DosRead(a, buffer, 1), -1);
  EXPECT_EQ(dos.console, " DOS error [30] on file [FILEB] during [READ]\r\n");
}

TEST_F(DosLayerTest, NamesAreCutToSixtyFourAndTrimmed) {
  std::string exact(64, 'N');
  std::string longer = exact + "TAIL";
  dos.AddFile(exact, "x");
  // The file exists only under the 64-character name, so a successful open proves that the name
  // was cut before DOS saw it.
  EXPECT_EQ(DosOpen(longer, AccessReadOnly), 5);
  EXPECT_EQ(dos.openedNames.back(), exact);
  EXPECT_EQ(HandleName(5), exact);

  dos.AddFile(UsersName, "x");
  DosHandle h = DosOpen(std::string(UsersName) + "   ", AccessReadOnly);
  EXPECT_EQ(dos.openedNames.back(), UsersName);
  EXPECT_EQ(HandleName(h), UsersName);

  dos.Fail(Call::Open, dos_error::AccessDenied, 1);
  DosOpen(std::string(UsersName) + " \t\r", AccessReadOnly);
  EXPECT_NE(dos.console.find("on file [C:\\PCB\\MAIN\\USERS] during"), std::string::npos);
}

TEST_F(DosLayerTest, BlankNameMakesNoCall) {
  EXPECT_EQ(DosOpen("     ", AccessReadOnly), NoHandle);
  EXPECT_EQ(DosOpen("", AccessReadOnly), NoHandle);
  EXPECT_FALSE(DosExists("   "));
  EXPECT_EQ(dos.calls[Call::Open] + dos.calls[Call::FindFirst], 0);
  EXPECT_EQ(dos.console, "");
  EXPECT_EQ(dos.sleptMs, 0u);
}

TEST_F(DosLayerTest, OnlyHandlesUpToTenAreNamed) {
  dos.AddFile("LOW", "x");
  dos.AddFile("HIGH", "x");
  EXPECT_EQ(DosOpen("LOW", AccessReadOnly), 5);
  // Handle 11 opens normally but lies past the last number that has a name, so HandleName gives an
  // empty text for it.
  dos.GiveNextHandle(11);
  EXPECT_EQ(DosOpen("HIGH", AccessReadOnly), 11);
  EXPECT_EQ(HandleName(5), "LOW");
  EXPECT_EQ(HandleName(11), "");
  EXPECT_EQ(HandleName(NoHandle), "");
  // A closed handle keeps its name until another open takes the number.
  DosClose(5);
  EXPECT_EQ(HandleName(5), "LOW");
}

TEST_F(DosLayerTest, WriteSetsShortWriteAndReportsFailure) {
  dos.AddFile("A", "");
  DosHandle h = DosOpen("A", AccessReadWrite);
  EXPECT_EQ(DosWrite(h, "abc", 3), 3);
  EXPECT_FALSE(ShortWrite());
  dos.Fail(Call::Write, dos_error::DiskFull, 1);
  EXPECT_EQ(DosWrite(h, "abc", 3), -1);
  EXPECT_TRUE(ShortWrite());
  EXPECT_EQ(dos.console, " DOS error [39] on file [A] during [WRITE]\r\n");
  EXPECT_EQ(dos.calls[Call::Write], 2);  // a write is never retried
  // Zero bytes asked for and zero written is not short, so this call clears the flag the failed
  // write had set.
  EXPECT_EQ(DosWrite(h, "", 0), 0);
  EXPECT_FALSE(ShortWrite());
  EXPECT_EQ(dos.FileBytes("A"), (std::vector<uint8_t>{'a', 'b', 'c'}));
}

TEST_F(DosLayerTest, SeeksReportTheirOwnOperationAndPosition) {
  dos.AddFile("A", std::string(1000, 'x'));
  DosHandle h = DosOpen("A", AccessReadOnly);
  DosSeek(h, 0, SeekFromEnd);
  EXPECT_EQ(DosPosition(), 1000);
  // The offset is 26,214,000, so the product of record number and size must not be worked out in
  // 16 bits.
  DosSeekRecord(h, 65535, 400, SeekFromStart);
  EXPECT_EQ(DosPosition(), 65535 * 400);
  EXPECT_FALSE(DosSeekFailed());

  // Two failures serve two seeks: if a seek were retried, the first would use up both and the
  // second would report nothing.
  dos.Fail(Call::Seek, dos_error::SeekError, 2);
  DosSeek(h, 0, SeekFromEnd);
  EXPECT_TRUE(DosSeekFailed());
  EXPECT_EQ(DosPosition(), -1);
  DosSeekRecord(h, 1, 400, SeekFromStart);
  EXPECT_EQ(dos.console,
            " DOS error [25] on file [A] during [LSEEK]\r\n"
            " DOS error [25] on file [A] during [RSEEK]\r\n");
}

TEST_F(DosLayerTest, ExistsFindsFilesAndDirectories) {
  dos.AddFile("C:\\PCB\\PCBOARD.DAT", "x");
  dos.AddDirectory("C:\\PCB");
  EXPECT_TRUE(DosExists("C:\\PCB\\PCBOARD.DAT"));
  EXPECT_TRUE(DosExists("C:\\PCB"));
  EXPECT_FALSE(DosExists("C:\\NOPE"));
  EXPECT_EQ(dos.console, "");
}

TEST_F(DosLayerTest, PauseEndsOnTheFiftyFifthTick) {
  // Ten in the morning is far from midnight, so the tick count cannot restart during the pause.
  dos.SetClockMs(10 * 3600 * 1000 + 7);
  uint32_t before = dos.BiosTickCount();
  PauseMs(ErrorPauseMs);
  EXPECT_EQ(dos.BiosTickCount() - before, 55u);
}

TEST_F(DosLayerTest, PauseThatSpansMidnightEndsAtMidnight) {
  constexpr uint64_t Day = 86'400'000;
  // The BIOS tick count returns to 0 at midnight. A pause begun one second earlier ends there,
  // after about 1000 ms, since a target count beyond the day's last tick would never be reached.
  dos.SetClockMs(Day - 1000);
  PauseMs(ErrorPauseMs);
  EXPECT_EQ(dos.BiosTickCount(), 0u);
  EXPECT_LE(dos.sleptMs, 1100u);
}

}  // namespace
}  // namespace zibrel::test
