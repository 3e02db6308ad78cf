// The EXTUSER record and USERS.SYS, through the scripted DOS double.
#include <gtest/gtest.h>

#include "doorfile/users_sys.h"
#include "console/console.h"
#include "hostrecords/extuser.h"
#include "hostrecords/users.h"
#include "support/dos_fixture.h"
#include "support/host_files.h"

namespace zibrel::test {
namespace {

// Drives the EXTUSER and USERS.SYS routines against a fake DOS whose calls can be scripted to
// fail. The EXTUSER tests place a file in the double, point the run state at it, read the caller's
// record and compare an update byte by byte. ReadExtUser has to run before UpdateExtUser, because
// the update works on the record and sizes it leaves in the state. The USERS.SYS tests catch each
// stop with RunToExit and compare exit code and console text exactly, so anything a terminate hook
// adds to the console is checked too.
constexpr const char* Ext = "C:\\PCB\\EXTUSER";

class ExtUserTest : public DosTest {
 protected:
  // Sets up both sides of the lookup: the file under the path in the state, and a USERS record
  // whose EXTUSER record number is recNo. Call it before ReadExtUser. Calling it again replaces
  // both, which the loop over header counts relies on.
  void Install(const ByteVector& file, uint16_t recNo, const std::string& name) {
    dos.AddFile(Ext, file);
    state.extUserPath = Ext;
    ByteVector record = UsersRecordFor(name, 1, recNo);
    std::copy(record.begin(), record.end(), state.usersRecord.begin());
  }
  RunState state;
};

// The two header bytes that hold the entry count, and the count the reader must take from them.
struct CountCase {
  uint8_t low, high;
  uint16_t count;
};

TEST_F(ExtUserTest, HeaderCountAndSlots) {
  // The count is low + 256 * high, so 0x10 and 0x1F give 7952 entries. With 0x41 as the high byte,
  // that byte adds nothing and the count stays 5. Zero entries is valid and leaves the fixed 119
  // bytes.
  for (CountCase c : {CountCase{5, 0, 5}, {5, 0x41, 5}, {0x10, 0x1F, 16 + 31 * 256}, {0, 0, 0}}) {
    Install(ExtUserFile(c.low, c.high, 2), 2, "USER 2");
    ReadExtUser(state);
    EXPECT_EQ(state.extEntryCount, c.count);
    EXPECT_EQ(state.extRecordSize, 5 * c.count + 119);
    EXPECT_EQ(state.extSlotCount, 3u);
    ByteVector file = dos.FileBytes(Ext);
    // Records are numbered from 0 and have no separate header before them, so record 2 starts two
    // record sizes in: byte 288 for five entries of 5 bytes, where a record is 144 bytes.
    size_t at = 2 * state.extRecordSize;
    EXPECT_TRUE(std::equal(state.extUser.begin(), state.extUser.end(), file.begin() + at));
  }
  // A file of 432 bytes with five entries has three slots: no record 3.
  ByteVector file = ExtUserFile(5, 2);
  ASSERT_EQ(file.size(), 432u);
  Install(file, 3, "USER 3");
  ExitResult r = RunToExit([&] { ReadExtUser(state); });
  EXPECT_EQ(r.console, "Missing EXTUSER record!\r\n");
}

TEST_F(ExtUserTest, UpdateRefreshesFlagsAndLastReadOfTheFilesEntries) {
  ByteVector file = ExtUserFile(5, 3);
  // Record 2 starts at 288 and its entries at 407. Each entry is a flag byte followed by a
  // four-byte last-read number, and entry k belongs to conference 40 + k.
  size_t rec = 2 * ExtUserRecordSize(5), entries = rec + 119;
  file[entries + 0] = 0xFF;  // conference 40: every bit cleared below
  file[entries + 5] = 0x00;  // conference 41: every bit set below
  Install(file, 2, "USER 2");
  ReadExtUser(state);
  state.confCount = 50;  // more conferences than the file has entries
  CreateConfTables(state.confTables, 50, 7, 0);
  state.confTables.Bitmap(6)[0] = 0;
  for (int n : {1, 3, 6}) SetConfBit(state.confTables.Bitmap(n), 41, 50, true);
  state.confTables.lastRead[41] = 1000;
  // Conference 49 would be entry 9, at byte 452, which is past the end of this record at 432.
  // Storing it would damage the next caller's record.
  state.confTables.lastRead[49] = 5;  // no entry in the file: never stored
  state.usersRecord[users_field::SecurityLevel.offset] = 77;
  UpdateExtUser(state);

  ByteVector expected = file;
  expected[rec + 39] = 77;
  // The update owns only the flag bits in 0x91 and keeps those in 0x6E. Conference 40 has none of
  // the owned bits set, so 0xFF becomes 0x6E; conference 41 has all three, so 0x00 becomes 0x91.
  expected[entries + 0] = 0x6E;
  expected[entries + 5] = 0x91;
  for (int k = 2; k < 5; ++k) expected[entries + 5 * k] &= 0x6E;
  for (int k = 0; k < 5; ++k) {
    // 1000 as a four-byte MBF number: exponent byte 0x8A is 10 above 128, and 0x7A with the
    // implied top bit is 250/256, giving 250/256 * 1024 = 1000. Zero is four zero bytes.
    ByteVector mbf = k == 1 ? ByteVector{0, 0, 0x7A, 0x8A} : ByteVector{0, 0, 0, 0};
    std::copy(mbf.begin(), mbf.end(), expected.begin() + entries + 5 * k + 1);
  }
  const ByteVector& now = dos.FileBytes(Ext);
  ASSERT_EQ(now.size(), expected.size());
  // Comparing the whole file also proves that the other records and the untouched bytes of this
  // one stay as they were.
  for (size_t i = 0; i < now.size(); ++i) EXPECT_EQ(now[i], expected[i]) << "byte " << i;
  EXPECT_EQ(dos.calls[Call::Commit], 1);
}

TEST_F(ExtUserTest, ChangedRecordNumberIsRefusedBeforeWriting) {
  Install(ExtUserFile(5, 3), 2, "USER 2");
  ReadExtUser(state);
  CreateConfTables(state.confTables, 40, 5, 0);
  state.confCount = 40;
  // The number changes after the read and now points past the file's last record, so the update
  // must stop instead of writing there.
  WriteU16(state.usersRecord, users_field::ExtUserRecNo, 9);
  ExitResult r = RunToExit([&] { UpdateExtUser(state); });
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.console, "ATTEMPTED WRITE BEYOND EOF!\r\n");
  // During the write-back the same stop leaves the write-back incomplete.
  r = RunToExit([&] {
    // From here on a stop exits with 99 and the two bells. Before it, the same stop exits with 0
    // and prints the bare message.
    MarkWriteBackStarted();
    UpdateExtUser(state);
  });
  EXPECT_EQ(r.exitCode, 99);
  EXPECT_EQ(r.console, "\a\a\r\nATTEMPTED WRITE BEYOND EOF!\r\n");
}

class UsersSysTest : public DosTest {
 protected:
  void SetUp() override {
    DosTest::SetUp();
    state.confCount = 40;
    state.bitSetSize = 5;
    state.tpaDoor = false;
    CreateConfTables(state.confTables, 40, 5, 0);
    // Runs as the program terminates and marks the console if USERS.SYS still exists. An exact
    // console match without the mark therefore proves the file is gone.
    dos.beforeTerminate = [this] {
      if (dos.HasFile("USERS.SYS")) dos.console += "[USERS.SYS left]";
    };
  }
  RunState state;
};

TEST_F(UsersSysTest, FailedWriteLeavesNoUsersSys) {
  for (int goodWrites : {0, 1, 3}) {
    FakeDos fresh;
    UseDosServices(fresh);
    fresh.beforeTerminate = [&] {
      if (fresh.HasFile("USERS.SYS")) fresh.console += "[USERS.SYS left]";
    };
    // Queues goodWrites successful writes before the one that fails, so the failure comes at the
    // first, second and fourth write.
    fresh.Fail(Call::Write, dos_error::None, goodWrites);
    fresh.Fail(Call::Write, dos_error::DiskFull, 1);
    BuildUsersSys(state);
    ExitResult r = RunToExit([&] { WriteUsersSys(state); });
    EXPECT_EQ(r.exitCode, 99);
    EXPECT_EQ(r.console,
              "\a\a\r\nUSERS.SYS WRITE FAILURE, DOS ERROR=39; NO USERS.SYS WAS LEFT FOR THE DOOR\r\n");
  }
  // The last fresh double was destroyed with its loop pass, so the fixture's own double must be
  // made current again.
  UseDosServices(dos);
}

TEST_F(UsersSysTest, PartLeftBehindIsSaid) {
  dos.Fail(Call::Write, dos_error::DiskFull, 1);
  // The cleanup after the failed write fails as well. The message must then warn that a partial
  // file remains, and the mark at the end confirms it.
  dos.Fail(Call::Delete, dos_error::AccessDenied, 1);
  BuildUsersSys(state);
  ExitResult r = RunToExit([&] { WriteUsersSys(state); });
  EXPECT_EQ(r.exitCode, 99);
  EXPECT_EQ(r.console,
            "\a\a\r\nUSERS.SYS WRITE FAILURE, DOS ERROR=39; THE PART WRITTEN COULD NOT BE REMOVED: "
            "DO NOT OPEN THE DOOR\r\n[USERS.SYS left]");
}

TEST_F(UsersSysTest, CreationAndRemovalFailuresStop) {
  dos.Fail(Call::CreateNew, dos_error::AccessDenied, 1);
  ExitResult r = RunToExit([&] { WriteUsersSys(state); });
  EXPECT_EQ(r.exitCode, 99);
  EXPECT_EQ(r.console, "\a\a\r\nCAN'T CREATE USERS.SYS IN THE NODE DIRECTORY\r\n");

  // Added in lower case and looked up in upper case: file names in the double ignore case, as in
  // DOS.
  dos.AddFile("users.sys", "old");
  RemoveOldUsersSys(state);
  EXPECT_FALSE(dos.HasFile("USERS.SYS"));
  RemoveOldUsersSys(state);  // nothing there: nothing to do

  dos.AddFile("USERS.SYS", "old");
  dos.Fail(Call::Delete, dos_error::AccessDenied, 1);
  r = RunToExit([&] { RemoveOldUsersSys(state); });
  EXPECT_EQ(r.exitCode, 99);
  EXPECT_EQ(r.console, "\a\a\r\nCAN'T REMOVE THE OLD USERS.SYS, DOS ERROR=5\r\n[USERS.SYS left]");
}

// A stale USERS.SYS that is a host file under another name stays, and the
// run stops naming the host file; one that is a link the host could remove
// only with its target stays too.
TEST_F(UsersSysTest, OldUsersSysThatIsAHostFileOrALinkStays) {
  state.usersPath = "C:\\PCB\\USERS";
  state.usersInfPath = "C:\\PCB\\USERS.INF";
  state.extUserPath = "C:\\PCB\\EXTUSER";
  for (const char* host : {"C:\\PCB\\USERS", "C:\\PCB\\EXTUSER", "C:\\PCB\\USERS.INF",
                           "PCBOARD.SYS", "PCBOARD.DAT"}) {
    FakeDos fresh;
    UseDosServices(fresh);
    // All five host files exist in every pass, so the message must pick the one that is the same
    // file as USERS.SYS and not just the first one found.
    for (const char* name : {"C:\\PCB\\USERS", "C:\\PCB\\EXTUSER", "C:\\PCB\\USERS.INF",
                             "PCBOARD.SYS", "PCBOARD.DAT"})
      fresh.AddFile(name, std::string("host file ") + name);
    fresh.AddFile("users.sys", "host file");
    fresh.SameFileAs("USERS.SYS", host);
    // The delete count is taken at termination, which shows that no delete was even tried.
    fresh.beforeTerminate = [&] { fresh.console += "[" + std::to_string(fresh.calls[Call::Delete]) + " deletes]"; };
    ExitResult r = RunToExit([&] { RemoveOldUsersSys(state); });
    EXPECT_EQ(r.exitCode, 99) << host;
    EXPECT_EQ(r.console, "\a\a\r\nUSERS.SYS IS A HOST FILE, NOT REMOVED, FN=" + std::string(host) +
                             "\r\n[0 deletes]");
  }
  UseDosServices(dos);

  dos.AddFile("C:\\PCB\\USERS", "host file");
  dos.AddFile("USERS.SYS", "a link to another file");
  RemoveOldUsersSys(state);  // another file's link goes as a link
  EXPECT_FALSE(dos.HasFile("USERS.SYS"));

  dos.AddFile("USERS.SYS", "a link only the host sees");
  dos.Fail(Call::Delete, dos_error::LinkNotRemovable, 1);
  ExitResult r = RunToExit([&] { RemoveOldUsersSys(state); });
  EXPECT_EQ(r.exitCode, 99);
  EXPECT_EQ(r.console, "\a\a\r\nUSERS.SYS IS A LINK, NOT REMOVED\r\n[USERS.SYS left]");
}

TEST_F(UsersSysTest, HeaderAskingForMoreThanTheTablesReadsNoFurther) {
  BuildUsersSys(state);
  WriteUsersSys(state);
  ByteVector file = dos.FileBytes("USERS.SYS");
  // 453 is a 40-byte header, 218 fixed bytes, 4 * 40 bytes of last-read numbers and seven bitmaps
  // of 5 bytes.
  ASSERT_EQ(file.size(), 453u);
  WriteU16(file, users_sys_header_field::ConfCount, 65535);
  WriteU16(file, users_sys_header_field::BitSetSize, 8192);
  // Pads the file with 0xAB so that a reader trusting the header's counts would find plenty of
  // bytes to read past the caller's tables.
  file.resize(200000, 0xAB);
  dos.AddFile("USERS.SYS", file);
  ReadUsersSys(state);
  // The mismatch is recorded in the state and does not end the run. The tables keep their sizes
  // for 40 conferences and take in no filler.
  EXPECT_EQ(state.usersSysProblem, "DOES NOT FIT THE CALLER'S TABLES: CONFCOUNT IS 65535, NOT 40");
  EXPECT_EQ(state.confTables.lastRead.size(), 40u);
  EXPECT_EQ(state.confTables.Bitmap(1).size(), 5u);
  EXPECT_EQ(state.confTables.Bitmap(1)[0], 0);
}

}  // namespace
}  // namespace zibrel::test
