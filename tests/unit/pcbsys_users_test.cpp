// PCBOARD.SYS and the USERS record.
#include <gtest/gtest.h>

#include "hostrecords/pcbsys.h"
#include "hostrecords/users.h"
#include "support/dos_fixture.h"
#include "support/host_files.h"

namespace zibrel::test {
namespace {

// Fixture for the PCBOARD.SYS tests. Read puts a file image on the fixture's DOS and loads it into
// a fresh RunState, so no field can carry over from an earlier read.
class PcbSysTest : public DosTest {
 protected:
  RunState Read(const ByteVector& file) {
    dos.AddFile("PCBOARD.SYS", file);
    RunState state;
    ReadPcbSys(state);
    return state;
  }
};

// Takes UserNameLength bytes instead of stopping at a zero, so a blank-padded name and an all-zero
// one compare differently.
std::string Name(const RunState& s) { return std::string(s.userName.data(), UserNameLength); }

TEST_F(PcbSysTest, CallerOnline) {
  RunState s = Read(PcbSysFile(123, "JOHN DOE"));
  EXPECT_FALSE(s.noCallerOnline);
  EXPECT_EQ(s.userRecNo, 123);
  EXPECT_EQ(Name(s), "JOHN DOE" + std::string(17, ' '));

  // The number is a signed 16-bit value: 65535 (FFFF hex) reads as -1 and 32768 (8000 hex) as
  // -32768.
  EXPECT_EQ(Read(PcbSysFile(65535, "JOHN DOE")).userRecNo, -1);
  EXPECT_EQ(Read(PcbSysFile(32768, "JOHN DOE")).userRecNo, -32768);
}

TEST_F(PcbSysTest, FilesThatNameNoCaller) {
  ByteVector blanks = PcbSysFile(0, "JOHN DOE");
  PutText(blanks, pcbsys_field::UserRecNo, "  ");
  ByteVector minusOne = PcbSysFile(0, "JOHN DOE");
  // These are the two characters '-' and '1', not the binary -1 that 65535 gives in the test
  // above.
  PutText(minusOne, pcbsys_field::UserRecNo, "-1");
  ByteVector short84 = PcbSysFile(123, "JOHN DOE");
  short84.resize(84);
  for (const ByteVector& file : {blanks, minusOne, PcbSysFile(123, " JOHN"), short84, ByteVector{}}) {
    RunState s = Read(file);
    EXPECT_TRUE(s.noCallerOnline);
    EXPECT_EQ(s.userRecNo, DefaultUserRecNo);
    EXPECT_EQ(Name(s), std::string(UserNameLength, '\0'));
  }
  // Even a cut or empty file counts as no caller, without an error message.
  EXPECT_EQ(dos.console, "");
}

TEST_F(PcbSysTest, MissingFileIsReportedByBothReads) {
  RunState s;
  ReadPcbSys(s);
  EXPECT_TRUE(s.noCallerOnline);
  EXPECT_EQ(dos.console,
            " DOS error [6] on file [PCBOARD.SYS] during [READ]\r\n"
            " DOS error [6] on file [PCBOARD.SYS] during [READ]\r\n");
}

TEST_F(PcbSysTest, ReadsOnlyTheFirst1144Bytes) {
  ByteVector file = PcbSysFile(7, "JANE", 2000);
  // Gives each byte the low eight bits of its offset, so data copied from a shifted position would
  // not match.
  for (size_t i = 144; i < file.size(); ++i) file[i] = static_cast<uint8_t>(i);
  RunState s = Read(file);
  EXPECT_EQ(dos.calls[Call::Read], 2);
  EXPECT_TRUE(std::equal(s.pcbSys.extension.begin(), s.pcbSys.extension.end(), file.begin() + 144));
  EXPECT_TRUE(std::equal(s.pcbSys.image.begin(), s.pcbSys.image.end(), file.begin()));
}

// Fixture with a three-record USERS file; a test picks the record through state.userRecNo.
class UsersRecordTest : public DosTest {
 protected:
  void SetUp() override {
    DosTest::SetUp();
    dos.AddFile("C:\\BBS\\USERS", UsersFile(3));
    state.usersPath = "C:\\BBS\\USERS";
  }
  RunState state;
};

TEST_F(UsersRecordTest, RecordOneIsTheFirst400Bytes) {
  state.userRecNo = 1;
  ReadUsersRecord(state);
  const ByteVector& file = dos.FileBytes("C:\\BBS\\USERS");
  EXPECT_TRUE(std::equal(state.usersRecord.begin(), state.usersRecord.end(), file.begin()));
  EXPECT_EQ(state.usersInfRecNo, 1);
}

TEST_F(UsersRecordTest, ReadThenWriteLeavesTheFileIdentical) {
  ByteVector before = dos.FileBytes("C:\\BBS\\USERS");
  state.userRecNo = 2;
  ReadUsersRecord(state);
  WriteUsersRecord(state);
  EXPECT_EQ(dos.FileBytes("C:\\BBS\\USERS"), before);
  EXPECT_EQ(dos.calls[Call::Write], 1);
}

TEST_F(UsersRecordTest, TwoBlanksNameNoRecord) {
  state.userRecNo = BlankRecNo;
  // The filler shows that the read clears the record instead of leaving it as it was.
  state.usersRecord.fill(0x77);
  ReadUsersRecord(state);
  WriteUsersRecord(state);
  EXPECT_EQ(dos.calls[Call::Open], 0);
  EXPECT_EQ(state.usersRecord, UsersRecord{});
  EXPECT_EQ(state.usersInfRecNo, 0);
}

TEST_F(UsersRecordTest, RecordNumberZeroIsBeyondTheEnd) {
  state.userRecNo = 0;
  ExitResult r = RunToExit([&] { ReadUsersRecord(state); });
  EXPECT_EQ(r.exitCode, 99);
  // The index is the record number less one in 16 bits, so 0 becomes 65535, past the 3 records
  // present.
  EXPECT_EQ(r.console, "\a\a\r\nATTEMPTED READ BEYOND EOF, FN=C:\\BBS\\USERS N=65535 EOF=3\r\n");
}

TEST_F(UsersRecordTest, NumbersBeyondTheSixteenBitIndexAreRefused) {
  // Cut to 16 bits, 65537 - 1 = 65536 would become index 0 and the write would land on the first
  // record.
  for (int32_t recNo : {65537, 131073, -32769}) {
    state.userRecNo = recNo;
    ExitResult r = RunToExit([&] { WriteUsersRecord(state); });
    EXPECT_EQ(r.exitCode, 99);
    EXPECT_EQ(r.console, "\a\a\r\nRECORD NUMBER OUT OF RANGE, FN=C:\\BBS\\USERS N=" +
                             std::to_string(recNo) + "\r\n");
  }
}

}  // namespace
}  // namespace zibrel::test
