// Where the caller's USERS.INF record and its application section may lie:
// at or beyond the end of the file, and over the conference parts.
#include <gtest/gtest.h>

#include "hostrecords/users_inf.h"
#include "support/dos_fixture.h"
#include "support/host_files.h"

namespace zibrel::test {
namespace {

constexpr const char* BoundsInfName = "C:\\BBS\\USERS.INF";

class UsersInfBoundsTest : public DosTest {
 protected:
  void Install(int recNo) {
    file = UsersInfFile(shape);
    dos.AddFile(BoundsInfName, file);
    state.usersInfPath = BoundsInfName;
    state.usersInfRecNo = recNo;
    state.tpaDoor = true;
    std::string("MYDOOR").copy(state.tpaName.data(), TpaNameLength);
  }
  // 48 conferences: the base part, two sets of 6 bytes, three tails of 1 and
  // 32 bytes of last-read values end at 33 + 12 + 3 + 32 = 80.
  UsersInfShape shape{.extraConfs = 8, .apps = {{.name = "MYDOOR", .staticSize = 4}}, .records = 4};
  ByteVector file;
  RunState state;
};

// A record past the end would be written behind a gap of made-up records.
TEST_F(UsersInfBoundsTest, RecordBeyondTheEndIsRefusedBeforeAnythingIsWritten) {
  Install(9);
  ExitResult r = RunToExit([&] { ReadUsersInf(state); });
  EXPECT_EQ(r.exitCode, 99);
  EXPECT_EQ(r.console,
            "\a\a\r\nUSERS.INF RECORD 9 LIES BEYOND THE END OF THE FILE, FN=C:\\BBS\\USERS.INF\r\n");
  EXPECT_EQ(dos.FileBytes(BoundsInfName), file);
}

TEST_F(UsersInfBoundsTest, RecordRightAtTheEndReadsEmptyAndIsAddedWhole) {
  Install(5);
  ReadUsersInf(state);
  EXPECT_EQ(state.confTables.Bitmap(5), std::vector<Byte>(6, 0));
  EXPECT_EQ(state.confTables.tpaData, std::vector<Byte>(4, 0));
  std::fill(state.confTables.tpaData.begin(), state.confTables.tpaData.end(), Byte(0x5A));
  UpdateUsersInf(state);
  const ByteVector& now = dos.FileBytes(BoundsInfName);
  ASSERT_EQ(now.size(), UsersInfRecordStart(shape, 6));
  EXPECT_TRUE(std::equal(file.begin(), file.end(), now.begin()));
  EXPECT_EQ(now[UsersInfRecordStart(shape, 5) + shape.apps[0].offset], 0x5A);
}

struct SectionCase {
  uint32_t offset;
  const char* refusal;  // nullptr: the section is read
};

// A section over the conference parts hands the door the same bytes twice;
// writing it back would undo the door's changes to the tables there.
TEST_F(UsersInfBoundsTest, SectionOverTheConferencePartsIsRefused) {
  const SectionCase cases[] = {
      {1, "OFFSET=1 PARTS END=80"},
      {45, "OFFSET=45 PARTS END=80"},
      {79, "OFFSET=79 PARTS END=80"},
      {80, nullptr},
  };
  for (SectionCase c : cases) {
    shape.apps[0].offset = c.offset;
    shape.recordSize = 100;
    Install(2);
    ExitResult r = RunToExit([&] { ReadUsersInf(state); });
    if (c.refusal) {
      EXPECT_EQ(r.exitCode, 99) << c.offset;
      EXPECT_EQ(r.console, std::string("\a\a\r\nUSERS.INF TPA SECTION OVERLAPS THE CONFERENCE PARTS, "
                                       "FN=C:\\BBS\\USERS.INF ") + c.refusal + "\r\n");
    } else {
      EXPECT_EQ(r.exitCode, ReturnedWithoutExit) << r.console;
    }
  }
}

}  // namespace
}  // namespace zibrel::test
