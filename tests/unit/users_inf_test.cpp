// USERS.INF: geometry, the TPA search, the tables it fills and the
// write-back of the caller's record.
#include "hostrecords/users_inf.h"

#include <gtest/gtest.h>

#include "support/dos_fixture.h"
#include "support/host_files.h"

namespace zibrel::test {
namespace {

// These tests build a USERS.INF image from a shape, place it in the fake DOS and compare what
// ReadUsersInf puts into the run state with the bytes of that image. The write-back tests then
// change the state, call UpdateUsersInf or WriteUsersInf and compare the stored file with the
// image. Both directions depend on the state filled by a preceding read. Calls expected to stop
// run inside RunToExit, which gives the exit code and console text: 0 when the TPA is not found,
// 99 for a bad layout or a DOS failure.
constexpr const char* InfName = "C:\\BBS\\USERS.INF";
using namespace std::string_literals;

class UsersInfTest : public DosTest {
 protected:
  // Tests that loop over cases call this repeatedly on one state, so it sets again each input that
  // ReadUsersInf needs.
  void Install(UsersInfShape& shape, const std::string& tpa, int recNo) {
    file = UsersInfFile(shape);
    dos.AddFile(InfName, file);
    state.usersInfPath = InfName;
    state.usersInfRecNo = recNo;
    state.tpaDoor = true;
    // copy() adds no terminator, so without this fill a shorter name would keep the tail of the
    // one before it.
    state.tpaName.fill('\0');
    tpa.copy(state.tpaName.data(), TpaNameLength);
  }
  // The byte the file holds at this offset of the caller's record.
  uint8_t At(const UsersInfShape& shape, size_t offset) const {
    // Record numbers start at 1. With one directory entry, record 1 starts at 16 + 34 = 50.
    return file[UsersInfRecordStart(shape, state.usersInfRecNo) + offset];
  }
  // The test's own copy of the image; writes through the fake DOS do not reach it, so it can serve
  // as the expected content.
  ByteVector file;
  RunState state;
};

// The count is 40 plus the extra conferences, and a bit set takes one byte for every 8 of them,
// rounded up: 41 conferences need 6 bytes, 100 need 13.
struct GeometryCase {
  uint16_t extraConfs;
  uint16_t confCount;
  uint16_t bitSetSize;
};

TEST_F(UsersInfTest, TablesComeFromTheRecordPartsInFileOrder) {
  for (GeometryCase c : {GeometryCase{0, 40, 5}, {1, 41, 6}, {8, 48, 6}, {60, 100, 13}}) {
    UsersInfShape shape{.extraConfs = c.extraConfs, .baseSize = 40, .apps = {{.name = "MYDOOR"}}};
    Install(shape, "MYDOOR", 2);
    ReadUsersInf(state);
    ASSERT_EQ(state.confCount, c.confCount);
    ASSERT_EQ(state.bitSetSize, c.bitSetSize);
    const ConfTables& t = state.confTables;
    // `at` walks through the record from the end of the 40-byte base part. Each loop below must
    // advance it by exactly the bytes it checked, or the later comparisons shift.
    size_t bss = c.bitSetSize, tail = bss - 5, at = 40;
    EXPECT_EQ(state.usersInf.base[39], At(shape, 39));
    for (int n : {5, 4}) {
      EXPECT_EQ(t.Bitmap(n).size(), bss);
      for (size_t i = 0; i < bss; ++i) EXPECT_EQ(t.Bitmap(n)[i], At(shape, at + i)) << n;
      at += bss;
    }
    for (int n : {1, 2, 3}) {
      // The record holds no bits of these three sets for conferences 0 to 39, so the first 5 bytes
      // must be zero and the stored tail begins at byte 5.
      for (size_t i = 0; i < 5; ++i) EXPECT_EQ(t.Bitmap(n)[i], 0) << n;
      for (size_t i = 0; i < tail; ++i) EXPECT_EQ(t.Bitmap(n)[5 + i], At(shape, at + i)) << n;
      at += tail;
    }
    ASSERT_EQ(t.lastRead.size(), c.confCount);
    for (size_t i = 0; i < 40; ++i) EXPECT_EQ(t.lastRead[i], 0);
    // Last-read values are stored from conference 40 on, as 4 bytes each, lowest byte first.
    for (size_t i = 40; i < c.confCount; ++i, at += 4)
      EXPECT_EQ(static_cast<uint32_t>(t.lastRead[i]),
                At(shape, at) | At(shape, at + 1) << 8 | At(shape, at + 2) << 16 |
                    uint32_t(At(shape, at + 3)) << 24);
    // Sets 6 and 7 have no place in the record: the read starts 6 with only conference 0 set and 7
    // empty.
    EXPECT_EQ(t.Bitmap(6), [&] {
      std::vector<Byte> only0(bss, 0);
      only0[0] = 1;
      return only0;
    }());
    EXPECT_EQ(t.Bitmap(7), std::vector<Byte>(bss, 0));
  }
}

TEST_F(UsersInfTest, RecordAndSectionPositions) {
  UsersInfShape shape{.extraConfs = 0, .baseSize = 33, .recordSize = 300,
                    .apps = {{.name = "OTHER", .staticSize = 4, .offset = 100},
                             {.name = "MYDOOR", .staticSize = 6, .confSize = 1, .offset = 200}}};
  Install(shape, "MYDOOR", 3);
  // 16 header bytes, two directory entries of 34 and two records of 300 before the third: 16 + 68
  // + 600 = 684.
  ASSERT_EQ(UsersInfRecordStart(shape, 3), 684u);
  ReadUsersInf(state);
  // The section has a fixed part and a part for each conference: 6 + 40 x 1 = 46 bytes, starting
  // at 684 + 200 = 884.
  ASSERT_EQ(state.confTables.tpaData.size(), 46u);
  EXPECT_EQ(state.confTables.tpaData[0], file[884]);
  EXPECT_TRUE(std::equal(state.confTables.tpaData.begin(), state.confTables.tpaData.end(),
                         file.begin() + 884));
  EXPECT_EQ(state.usersInf.base[0], file[684]);
}

TEST_F(UsersInfTest, FirstOfTwoEqualNamesIsUsed) {
  UsersInfShape shape{.apps = {{.name = "MYDOOR", .staticSize = 2, .offset = 60},
                             {.name = "MYDOOR", .staticSize = 2, .offset = 70}}};
  Install(shape, "MYDOOR", 1);
  ReadUsersInf(state);
  EXPECT_EQ(state.confTables.tpaData[0], At(shape, 60));
}

TEST_F(UsersInfTest, NameMustMatchEveryByte) {
  const std::pair<std::string, std::string> misses[] = {
      {"MYDOOR         ", "MYDOOR"},  // directory padded with blanks
      {"mydoor", "MYDOOR"},
      {"OTHER", "MYDOOR"},
  };
  for (const auto& [dirName, tpa] : misses) {
    UsersInfShape shape{.apps = {{.name = dirName}}};
    Install(shape, tpa, 1);
    ExitResult r = RunToExit([&] { ReadUsersInf(state); });
    EXPECT_EQ(r.exitCode, 0);
    // The s suffix keeps the NULs inside the text; as a plain literal it would end at the first of
    // them.
    EXPECT_EQ(r.console, "TPA MYDOOR\0\0\0\0\0\0\0\0\0 Not Found!\r\n"s) << dirName;
  }
  // An empty directory ends the search the same way as one without a match.
  UsersInfShape none{.apps = {}};
  Install(none, "MYDOOR", 1);
  EXPECT_EQ(RunToExit([&] { ReadUsersInf(state); }).exitCode, 0);
}

TEST_F(UsersInfTest, NonTpaDoorReadsWithoutSearching) {
  UsersInfShape shape{.extraConfs = 8, .apps = {{.name = "MYDOOR", .staticSize = 5}}};
  Install(shape, "Non-TPA Door", 1);
  ReadUsersInf(state);
  // Install set this to true; the read itself clears it on seeing the name. The directory entry is
  // still loaded, but no section is taken even though MYDOOR has one.
  EXPECT_FALSE(state.tpaDoor);
  EXPECT_TRUE(state.confTables.tpaData.empty());
  EXPECT_EQ(state.usersInf.directory.size(), 34u);
  EXPECT_EQ(state.confTables.Bitmap(5)[0], At(shape, 33));
}

TEST_F(UsersInfTest, MissingFileStopsAsNotFoundInEveryMode) {
  state.usersInfPath = InfName;
  // The message carries all 15 bytes of the name, its NUL padding included.
  const std::pair<std::string, std::string> cases[] = {
      {"MYDOOR", "TPA MYDOOR\0\0\0\0\0\0\0\0\0 Not Found!\r\n"s},
      {"Non-TPA Door", "TPA Non-TPA Door\0\0\0 Not Found!\r\n"s},
  };
  for (const auto& [name, message] : cases) {
    state.tpaName.fill('\0');
    name.copy(state.tpaName.data(), TpaNameLength);
    ExitResult r = RunToExit([&] { ReadUsersInf(state); });
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.console, message) << name;
  }
  EXPECT_EQ(dos.calls[Call::Open], 0);  // the children made the calls
}

TEST_F(UsersInfTest, DirectOpenAsksForReadWriteWithoutSharing) {
  UsersInfShape shape{.apps = {{.name = "MYDOOR"}}};
  Install(shape, "MYDOOR", 1);
  // Trailing blanks of the configured path must be gone by the time DOS gets the name.
  state.usersInfPath = std::string(InfName) + "   ";
  ReadUsersInf(state);
  EXPECT_EQ(dos.openAccessBytes, (std::vector<uint8_t>{0x02}));
  EXPECT_EQ(dos.openedNames, (std::vector<std::string>{InfName}));
}

TEST_F(UsersInfTest, ShortFileLeavesZerosAndDosErrorsStop) {
  UsersInfShape shape{.extraConfs = 60, .apps = {{.name = "MYDOOR", .staticSize = 10}}};
  Install(shape, "MYDOOR", 1);
  // With a 33-byte base, 40 bytes leave 7 of the 13 bytes of Bitmap5: byte 6 is the last one from
  // the file, and byte 7 onward stays zero.
  file.resize(UsersInfRecordStart(shape, 1) + 40);  // base and a part of Bitmap5
  dos.AddFile(InfName, file);
  ReadUsersInf(state);
  EXPECT_EQ(state.confTables.Bitmap(5)[6], At(shape, 39));
  EXPECT_EQ(state.confTables.Bitmap(5)[7], 0);
  EXPECT_EQ(state.confTables.tpaData, std::vector<Byte>(10 + 100 * 0, 0));

  dos.Fail(Call::Read, dos_error::ReadFault, -1, InfName);
  ExitResult r = RunToExit([&] { ReadUsersInf(state); });
  EXPECT_EQ(r.exitCode, 99);
  EXPECT_EQ(r.console, "\a\a\r\nUSERS.INF READ FAILURE, FN=C:\\BBS\\USERS.INF DOS ERROR=30\r\n");
}

struct RefusalCase {
  const char* what;
  UsersInfShape shape;
  int recNo;
  const char* message;
};

TEST_F(UsersInfTest, LayoutsOutsideTheRecordAreRefused) {
  // Several cases use records = 0 because the refusal must come from the header and directory
  // alone. The last case also has a record too small for its parts, so it shows that the
  // conference count is checked before the layout. For the 4 GiB case, 49999 x 100000 bytes
  // already exceed 4294967296.
  const RefusalCase cases[] = {
      {"record size 0", {.recordSize = 0, .apps = {{.name = "MYDOOR"}}, .records = 0}, 1,
       "USERS.INF RECORD LAYOUT INVALID, FN=C:\\BBS\\USERS.INF RECORDSIZE=0 BUT ITS PARTS NEED 43"},
      {"base larger than the record", {.baseSize = 500, .recordSize = 300, .apps = {{.name = "MYDOOR"}}},
       1, "USERS.INF RECORD LAYOUT INVALID, FN=C:\\BBS\\USERS.INF RECORDSIZE=300 BUT ITS PARTS NEED 510"},
      {"section beyond the record",
       {.recordSize = 300, .apps = {{.name = "MYDOOR", .staticSize = 10, .offset = 295}}}, 1,
       "USERS.INF TPA SECTION OUTSIDE THE RECORD, FN=C:\\BBS\\USERS.INF OFFSET=295 SIZE=10 RECORDSIZE=300"},
      // 65535 bytes for each of 340 conferences: inside the record, but no
      // application keeps 21 MiB for one caller.
      {"section above the memory limit",
       {.extraConfs = 300, .recordSize = 30000000,
        .apps = {{.name = "MYDOOR", .confSize = 65535, .offset = 2000}}, .records = 0}, 1,
       "USERS.INF TPA SECTION TOO LARGE, FN=C:\\BBS\\USERS.INF SIZE=22281900 (AT MOST 16777216)"},
      {"no record", {.apps = {{.name = "MYDOOR"}}}, 0,
       "USERS.INF RECORD NUMBER 0 NAMES NO RECORD, FN=C:\\BBS\\USERS.INF"},
      {"beyond 4 GiB", {.recordSize = 100000, .apps = {{.name = "MYDOOR"}}, .records = 1}, 50000,
       "USERS.INF RECORD 50000 LIES BEYOND 4 GIB, FN=C:\\BBS\\USERS.INF"},
      {"too many conferences", {.extraConfs = 65500, .recordSize = 10, .apps = {{.name = "MYDOOR"}}, .records = 0}, 1,
       "USERS.INF CONFERENCE COUNT TOO LARGE, FN=C:\\BBS\\USERS.INF EXTRACONFS=65500 (AT MOST 65495)"},
  };
  // Taken by value because Install needs a shape it may modify.
  for (RefusalCase c : cases) {
    Install(c.shape, "MYDOOR", c.recNo);
    ExitResult r = RunToExit([&] { ReadUsersInf(state); });
    EXPECT_EQ(r.exitCode, 99) << c.what;
    EXPECT_EQ(r.console, std::string("\a\a\r\n") + c.message + "\r\n") << c.what;
  }
}

// The caller's record after the door: every table changed, then written.
TEST_F(UsersInfTest, WriteBackChangesOnlyTheCallersRecord) {
  // Record 2 of 3 has a neighbour on each side, so a write at a wrong position or of a wrong
  // length shows up in the comparison of the whole file.
  UsersInfShape shape{.extraConfs = 60, .baseSize = 40,
                    .apps = {{.name = "OTHER", .staticSize = 3},
                             {.name = "MYDOOR", .staticSize = 10, .confSize = 2}},
                    .records = 3};
  Install(shape, "MYDOOR", 2);
  ReadUsersInf(state);
  ConfTables& t = state.confTables;
  for (int n = 1; n <= 7; ++n) std::fill(t.Bitmap(n).begin(), t.Bitmap(n).end(), Byte(0xA0 + n));
  // Each conference gets a different value, so entries written in the wrong order are noticed.
  for (size_t i = 0; i < t.lastRead.size(); ++i) t.lastRead[i] = int32_t(0x01020300 + i);
  std::fill(t.tpaData.begin(), t.tpaData.end(), Byte(0x5A));
  // UpdateUsersInf carries these two counters from the USERS.SYS record at 210 and 214 into the
  // base part at 25 and 29.
  WriteI32(state.usersSysRecord, Field{210, 4}, 0x11223344);
  WriteI32(state.usersSysRecord, Field{214, 4}, -2);
  UpdateUsersInf(state);

  ByteVector expected = file;
  size_t start = UsersInfRecordStart(shape, 2);
  auto put = [&](size_t offset, Byte b) { expected[start + offset] = b; };
  // 0x11223344 is stored lowest byte first: 44, 33, 22, 11. The -2 below becomes FE FF FF FF.
  for (int i = 0; i < 4; ++i) put(25 + i, Byte(0x44 - 0x11 * i));
  for (int i = 0; i < 4; ++i) put(29 + i, i == 0 ? 0xFE : 0xFF);
  size_t at = 40;
  // Only what the record has room for is expected: sets 5 and 4 whole, then the tails of 1, 2 and
  // 3. Sets 6 and 7 were changed too but must leave no trace.
  for (int n : {5, 4})
    for (int i = 0; i < 13; ++i) put(at++, Byte(0xA0 + n));
  for (int n : {1, 2, 3})
    for (int i = 0; i < 8; ++i) put(at++, Byte(0xA0 + n));
  // Conference 40 holds 0x01020328, so its bytes are 28 03 02 01. Values of conferences 0 to 39
  // are not written.
  for (size_t i = 40; i < 100; ++i)
    for (int b = 0; b < 4; ++b) put(at++, Byte((0x01020300 + i) >> (8 * b)));
  // Two sets of 13, three tails of 8 and 60 values of 4 bytes: 26 + 24 + 240 = 290.
  ASSERT_EQ(at, 40u + 290u);
  size_t tpaOffset = users_inf_app_field::Offset.offset;
  // MYDOOR is the second directory entry, at bytes 50 to 83 of the file; its section offset is
  // read from there.
  uint32_t offset = ReadU32(ByteVector(file.begin() + 16 + 34, file.begin() + 16 + 68),
                            Field{tpaOffset, 4});
  // 10 fixed bytes plus 2 for each of 100 conferences.
  for (size_t i = 0; i < 210; ++i) put(offset + i, 0x5A);
  EXPECT_EQ(dos.FileBytes(InfName), expected);
}

TEST_F(UsersInfTest, ShortBasePartKeepsTheCountersOutOfTheTables) {
  // The base part ends at 20, before the counters at 25 and 29. Bitmap5 then lies at 20 to 24 and
  // Bitmap4 at 25 to 29, so storing a counter at its usual offset would overwrite conference bits.
  UsersInfShape shape{.baseSize = 20, .apps = {{.name = "MYDOOR"}}};
  Install(shape, "MYDOOR", 1);
  ReadUsersInf(state);
  EXPECT_EQ(ReadU32(state.usersInf.base, users_inf_base_field::MessagesLeft), 0u);
  WriteI32(state.usersSysRecord, Field{210, 4}, 77);
  UpdateUsersInf(state);
  EXPECT_EQ(dos.FileBytes(InfName), file);  // nothing beyond the 20 bytes changed
}

TEST_F(UsersInfTest, WriteBackFailuresStopNamingUsersInf) {
  UsersInfShape shape{.apps = {{.name = "MYDOOR", .staticSize = 4}}};
  Install(shape, "MYDOOR", 1);
  ReadUsersInf(state);

  // The three cases go backwards through the write-back, which opens, seeks and then writes. Each
  // new failure therefore strikes before the call failed in the previous case could be reached.
  dos.Fail(Call::Write, dos_error::DiskFull, 1);
  ExitResult r = RunToExit([&] { WriteUsersInf(state); });
  EXPECT_EQ(r.exitCode, 99);
  EXPECT_EQ(r.console, "\a\a\r\nUSERS.INF WRITE FAILURE, FN=C:\\BBS\\USERS.INF DOS ERROR=39\r\n");

  dos.Fail(Call::Seek, dos_error::SeekError, 1);
  r = RunToExit([&] { WriteUsersInf(state); });
  EXPECT_EQ(r.exitCode, 99);
  // Position 50 is the start of record 1, after the header and one directory entry.
  EXPECT_TRUE(r.console.starts_with("\a\a\r\nUSERS.INF SEEK FAILURE, FN=C:\\BBS\\USERS.INF POSITION=50"))
      << r.console;

  dos.Fail(Call::Open, dos_error::AccessDenied, 1);
  r = RunToExit([&] { WriteUsersInf(state); });
  EXPECT_EQ(r.exitCode, 99);
  EXPECT_EQ(r.console, "\a\a\r\nCan't open USERS.INF for the write-back: C:\\BBS\\USERS.INF\r\n");
}

}  // namespace
}  // namespace zibrel::test
