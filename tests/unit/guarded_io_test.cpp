// Guarded record I/O: whole records by number, or a stop naming the file.
#include "fileio/guarded_io.h"

#include <gtest/gtest.h>

#include <array>

#include "support/dos_fixture.h"

namespace zibrel::test {
namespace {

// Checks reading and writing of fixed-size records by number, in a file that is opened by name for
// each call. Files are built so that every byte tells its record number, which makes a transfer at
// the wrong offset visible. Failures end the run, so those tests go through RunToExit and compare
// exit code 99 and the message with its numbers. Tests that script several failures use a fresh
// double per pass and put the fixture's double back afterwards.
constexpr const char* Users = "C:\\BBS\\USERS";
constexpr uint16_t RecordSize = 400;

// A file of `records` records, record n filled with the byte n, and `tail`
// more bytes of 0xEE.
std::vector<uint8_t> RecordFile(int records, int tail = 0) {
  std::vector<uint8_t> bytes;
  for (int n = 0; n < records; ++n) bytes.insert(bytes.end(), RecordSize, static_cast<uint8_t>(n));
  bytes.insert(bytes.end(), tail, 0xEE);
  return bytes;
}

class GuardedIoTest : public DosTest {
 protected:
  // Starts as zeros, so a read that transfers nothing cannot pass for record 9.
  std::array<uint8_t, RecordSize> record{};
};

TEST_F(GuardedIoTest, ReadsAWholeRecordAndClosesTheFile) {
  dos.AddFile(Users, RecordFile(10));
  ReadRecordByName(Users, 9, record.data(), RecordSize);
  std::array<uint8_t, RecordSize> nine;
  nine.fill(9);
  EXPECT_EQ(record, nine);
  EXPECT_EQ(dos.calls[Call::Close], 1);
  EXPECT_EQ(dos.openAccessBytes.back(), 0x40);
}

// File shape, the record asked for and the direction, with the message expected after the two
// bells.
struct StopCase {
  int records;
  int tail;
  uint16_t recordNo;
  bool write;
  const char* message;
};

// EOF in the messages is the number of whole records: 4100 bytes / 400 = 10, the tail not counted.
// A number above it is refused before any transfer. A read at exactly 10 is tried at position 4000
// and fails on the short count, N=0 or N=100 with the tail.
TEST_F(GuardedIoTest, RecordsAtAndBeyondTheEndStopWithTheirNumbers) {
  const StopCase cases[] = {
      {10, 0, 10, false, "READ FAILURE, FN=C:\\BBS\\USERS B=400 N=0 P=4000"},
      {10, 0, 11, false, "ATTEMPTED READ BEYOND EOF, FN=C:\\BBS\\USERS N=11 EOF=10"},
      {10, 100, 10, false, "READ FAILURE, FN=C:\\BBS\\USERS B=400 N=100 P=4000"},
      {10, 0, 11, true, "ATTEMPTED WRITE BEYOND EOF, FN=C:\\BBS\\USERS N=11 EOF=10"},
      {10, 100, 12, true, "ATTEMPTED WRITE BEYOND EOF, FN=C:\\BBS\\USERS N=12 EOF=10"},
  };
  for (const StopCase& c : cases) {
    dos.AddFile(Users, RecordFile(c.records, c.tail));
    ExitResult r = RunToExit([&] {
      if (c.write) WriteRecordByName(Users, c.recordNo, record.data(), RecordSize);
      else ReadRecordByName(Users, c.recordNo, record.data(), RecordSize);
    });
    EXPECT_EQ(r.exitCode, 99) << c.message;
    EXPECT_EQ(r.console, std::string("\a\a\r\n") + c.message + "\r\n");
  }
}

// A write may go one record past the last, which is how the file grows. It lands at record number
// * size, so a partial tail is overwritten: 4100 bytes become 4400, not 4500.
TEST_F(GuardedIoTest, WriteAtTheRecordCountAddsARecord) {
  for (int tail : {0, 100}) {
    dos.AddFile(Users, RecordFile(10, tail));
    record.fill(0x55);
    WriteRecordByName(Users, 10, record.data(), RecordSize);
    const std::vector<uint8_t>& bytes = dos.FileBytes(Users);
    ASSERT_EQ(bytes.size(), 11u * RecordSize) << tail;
    EXPECT_EQ(bytes[10 * RecordSize], 0x55);
    EXPECT_EQ(bytes.back(), 0x55);
    // The last byte of record 9 is unchanged, so the new record did not start too early.
    EXPECT_EQ(bytes[10 * RecordSize - 1], 9);
    EXPECT_EQ(dos.openAccessBytes.back(), 0x42);
  }
}

// A transfer that DOS refuses has no byte count, and the message shows 65535 in its place, which
// is -1 in 16 bits. The position is still the real one, 1 * 400.
TEST_F(GuardedIoTest, RefusedTransfersShow65535) {
  dos.AddFile(Users, RecordFile(3));
  dos.Fail(Call::Read, dos_error::AccessDenied);
  ExitResult r = RunToExit([&] { ReadRecordByName(Users, 1, record.data(), RecordSize); });
  EXPECT_EQ(r.exitCode, 99);
  // The DOS error line has to be followed directly by a second one, so this part is searched for,
  // and the final stop message is matched separately at the end.
  EXPECT_NE(r.console.find(" DOS error [ACCESS DENIED] on file [C:\\BBS\\USERS] during [READ]\r\n"
                           " DOS error [ACCESS DENIED]"),
            std::string::npos);
  EXPECT_TRUE(r.console.ends_with("\a\a\r\nREAD FAILURE, FN=C:\\BBS\\USERS B=400 N=65535 P=400\r\n"));

  dos.Fail(Call::Write, dos_error::AccessDenied);
  r = RunToExit([&] { WriteRecordByName(Users, 1, record.data(), RecordSize); });
  EXPECT_EQ(r.exitCode, 99);
  EXPECT_TRUE(r.console.ends_with(
      " DOS error [ACCESS DENIED] on file [C:\\BBS\\USERS] during [WRITE]\r\n"
      "\a\a\r\nWRITE FAILURE, FN=C:\\BBS\\USERS AX=65535 CX=400\r\n"));
}

TEST_F(GuardedIoTest, FileNameIsCutToFiftyAndHighHandlesShowNone) {
  // 63 characters, so the cut to 50 keeps the drive prefix and 47 of the 60 letters.
  std::string longName = "C:\\" + std::string(60, 'L');
  dos.AddFile(longName, RecordFile(1));
  ExitResult r = RunToExit([&] { ReadRecordByName(longName, 2, record.data(), RecordSize); });
  EXPECT_EQ(r.console, "\a\a\r\nATTEMPTED READ BEYOND EOF, FN=" + longName.substr(0, 50) +
                           " N=2 EOF=1\r\n");

  // With handle 11 the message has an empty name, although the same file was opened by the same
  // name.
  dos.GiveNextHandle(11);
  r = RunToExit([&] { ReadRecordByName(longName, 2, record.data(), RecordSize); });
  EXPECT_EQ(r.console, "\a\a\r\nATTEMPTED READ BEYOND EOF, FN= N=2 EOF=1\r\n");
}

// A file that does not exist stops with 9999 and a blank name with 9998. The name is printed as
// given, so the blank one shows its three spaces.
TEST_F(GuardedIoTest, MissingFileStopsAtOnceWithItsCode) {
  ExitResult r = RunToExit([&] { ReadRecordByName(Users, 0, record.data(), RecordSize); });
  EXPECT_EQ(r.exitCode, 99);
  EXPECT_EQ(r.console, "\a\a\r\n[9999] Can't open: C:\\BBS\\USERS\r\n");

  r = RunToExit([&] { WriteRecordByName("   ", 0, record.data(), RecordSize); });
  EXPECT_EQ(r.exitCode, 99);
  EXPECT_EQ(r.console, "\a\a\r\n[9998] Can't open:    \r\n");
}

// A failed seek leaves the file pointer elsewhere: the record must then be
// neither written (e.g. at the end of the file) nor read from there.
TEST_F(GuardedIoTest, FailedSeekMovesNoRecord) {
  // Fails the first seek, then the second, since a transfer makes at least two. Either way the
  // result must be the same stop.
  for (int seeksBeforeFailure : {0, 1}) {
    for (bool write : {false, true}) {
      FakeDos fresh;
      UseDosServices(fresh);
      fresh.AddFile(Users, RecordFile(3));
      fresh.Fail(Call::Seek, dos_error::None, seeksBeforeFailure);
      fresh.Fail(Call::Seek, dos_error::SeekError, 1);
      ExitResult r = RunToExit([&] {
        if (write) WriteRecordByName(Users, 1, record.data(), RecordSize);
        else ReadRecordByName(Users, 1, record.data(), RecordSize);
      });
      EXPECT_EQ(r.exitCode, 99);
      // The read reports P=-1 because no position was reached, and both directions show 65535 as
      // the count.
      EXPECT_TRUE(r.console.ends_with(write ? "WRITE FAILURE, FN=C:\\BBS\\USERS AX=65535 CX=400\r\n"
                                            : "READ FAILURE, FN=C:\\BBS\\USERS B=400 N=65535 P=-1\r\n"))
          << r.console;
    }
  }
  // The fresh doubles are gone with their loop passes, so later calls need the fixture's double
  // again.
  UseDosServices(dos);
}

}  // namespace
}  // namespace zibrel::test
