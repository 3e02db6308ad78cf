// Nodes made by zibrel-mknode through the whole door cycle: zibrel before
// the door, zibrel-fakedoor's edit, zibrel /R, and what lands in the host
// files, for a small and a larger geometry.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "common/run_state.h"
#include "common/users_sys_record.h"
#include "common/encodings.h"
#include "doorfile/users_sys.h"
#include "hostrecords/extuser.h"
#include "hostrecords/pcbsys.h"
#include "hostrecords/users.h"
#include "hostrecords/users_inf.h"
#include "support/node_dir.h"
#include "tool_process.h"
#include "tools/fakedoor/users_sys_image.h"

namespace zibrel::test {
namespace {

namespace U = users_field;

// One node to build: what zibrel-mknode is asked for, and a label that only names the test
// instance and is not passed on.
struct Geometry {
  std::string label;
  uint32_t users;
  uint32_t extraConfs;
  uint32_t apps;
  uint32_t caller;
  // Spells out all four numbers, so a test does not depend on the tool's defaults. Small gives
  // --users 8 --extra-confs 20 --apps 2 --caller 2. The directory is added by MkNode.
  std::vector<std::string> Args() const {
    return {"--users", std::to_string(users), "--extra-confs", std::to_string(extraConfs),
            "--apps", std::to_string(apps), "--caller", std::to_string(caller)};
  }
};

// GoogleTest finds this by argument-dependent lookup and prints the label instead of the struct's
// raw bytes.
void PrintTo(const Geometry& g, std::ostream* os) { *os << g.label; }

// The default geometry spelled out, and a larger one.
const Geometry Small{"Default", 8, 20, 2, 2};
// The caller is the last user but one, so a record that lands one place too early or too late
// still falls inside the file and shows up in the comparison.
const Geometry Large{"Large", 2000, 500, 100, 1999};

// Where records lie, from the files' own headers and the core's sizes.
ConstBytes UsersRecordOf(const std::vector<Byte>& users, uint32_t userNo) {
  // User numbers count from 1: user 1 starts at byte 0, user 3 at 2 * UsersRecordSize. A userNo of
  // 0 would wrap round to a huge offset.
  return ConstBytes(users).subspan((userNo - 1) * UsersRecordSize, UsersRecordSize);
}

// The record size depends on how many extra conferences the header counts, and that count is split
// over two bytes. For 500 conferences the low byte is 244 and the high byte 1: 244 + 256 * 1 =
// 500.
size_t ExtRecordSizeOf(const std::vector<Byte>& ext) {
  return ExtFixedSize + ExtConfEntrySize * (ReadU8(ext, extuser_header_field::CountLow) +
                                            256 * ReadU8(ext, extuser_header_field::CountHigh));
}

// No 1 is subtracted here, unlike in USERS: the header takes up a whole record's room, so record 1
// starts one record size into the file.
size_t ExtRecordStart(const std::vector<Byte>& ext, uint16_t recNo) { return recNo * ExtRecordSizeOf(ext); }

// Gives a field's place within a user's EXTUSER record, not within the file. Conference BaseConfs
// has the first entry, right after the fixed part. Lower conferences have no entry, and the
// unsigned subtraction would wrap for them.
Field ExtEntry(size_t conference, Field field) {
  return {ExtFixedSize + ExtConfEntrySize * (conference - BaseConfs) + field.offset, field.width};
}

struct InfRecordPlace {
  size_t start;
  size_t size;
};

// User records follow the header and one directory entry per application, and count from 1.
// Passing one more than the last record number gives the offset where the file must end, which
// EveryUserPointsToRecordsOfItsOwn relies on.
InfRecordPlace InfRecordOf(const std::vector<Byte>& inf, int32_t recNo) {
  size_t size = ReadU32(inf, users_inf_header_field::RecordSize);
  size_t directoryEnd =
      UsersInfHeaderSize + UsersInfAppEntrySize * ReadU16(inf, users_inf_header_field::AppCount);
  return {directoryEnd + static_cast<size_t>(recNo - 1) * size, size};
}

// Blank-fills to the field's width, as the host files store text. Text longer than the width is
// cut.
std::string Padded(std::string text, size_t width) {
  text.resize(width, ' ');
  return text;
}

// Bytes of two files equal outside [start, start + size).
::testing::AssertionResult SameOutside(const std::vector<Byte>& a, const std::vector<Byte>& b, size_t start,
                                       size_t size) {
  // The sizes must match first, since the loop indexes b by a's length.
  if (a.size() != b.size()) return ::testing::AssertionFailure() << "sizes " << a.size() << " and " << b.size();
  for (size_t i = 0; i < a.size(); ++i)
    if ((i < start || i >= start + size) && a[i] != b[i])
      return ::testing::AssertionFailure() << "byte " << i << " differs";
  return ::testing::AssertionSuccess();
}

// A parse problem fails the test but does not stop it, because a fatal assertion cannot be used in
// a function that returns a value. The caller then gets the image as the parser left it.
fakedoor::UsersSysImage UsersSysIn(const NodeDir& node) {
  fakedoor::UsersSysImage image;
  std::vector<Byte> bytes = ReadBytes(node.Path() + "/USERS.SYS");
  std::string problem = fakedoor::ParseUsersSys(bytes, image);
  EXPECT_EQ(problem, "");
  return image;
}

// Each test starts from a newly made node. The snapshot of its five host files is taken before any
// door runs, and the tests work out what they expect from it.
class NodeCycle : public ::testing::TestWithParam<Geometry> {
 protected:
  void SetUp() override {
    ToolRun made = MkNode(node.Path(), GetParam().Args());
    // A fatal failure here makes GoogleTest skip the test body, so no test runs on a half-made
    // node.
    ASSERT_EQ(made.exitCode, 0) << made.out;
    before = HostFiles(node.Path());
  }
  std::string Dir() const { return node.Path(); }

  NodeDir node;
  // Host file contents by file name. Looking up a name that is not there adds an empty entry
  // instead of failing.
  std::map<std::string, std::vector<Byte>> before;
};

// The three doors run one after another on the same node and are each compared with the first
// snapshot, so a change left by one round also fails the later ones.
TEST_P(NodeCycle, UnchangedUsersSysMarkedUpdatedWritesTheSameBytesBack) {
  for (const char* door : {"MYDOOR", "TRIVIA", "/C"}) {
    SCOPED_TRACE(door);
    ToolRun built = Zibrel(Dir(), door);
    ASSERT_EQ(built.exitCode, 0) << built.out;
    ASSERT_EQ(FakeDoor(Dir(), {"--updated"}).exitCode, 0);
    ToolRun back = Zibrel(Dir(), "/R");
    ASSERT_EQ(back.exitCode, 0) << back.out;
    // Shows that the write-back really took place. Without it, a /R run that wrote nothing would
    // pass the comparison below.
    EXPECT_NE(back.out.find("Updating: USERS.INF file record"), std::string::npos) << back.out;
    EXPECT_EQ(HostFiles(Dir()), before);
  }
}

// Applies the door's edits by hand to copies of the original USERS and EXTUSER and compares the
// whole files, so a stray byte in another user's record fails too.
TEST_P(NodeCycle, DoorChangesLandInTheCallersRecordsOnly) {
  const Geometry& g = GetParam();
  // Conferences count from 0, so the last is the total less 1: BaseConfs + 499 for Large. It is
  // the farthest entry in the record.
  const size_t lastConf = BaseConfs + g.extraConfs - 1;
  const std::string conf = std::to_string(lastConf);
  ASSERT_EQ(Zibrel(Dir(), "MYDOOR").exitCode, 0);
  // The two last-read edits go to different files: conference 5 is kept in USERS, the last
  // conference in EXTUSER.
  ToolRun door = FakeDoor(Dir(), {"--city", "SPRINGFIELD, IL", "--security", "30", "--last-read", "5=777",
                                  "--conf-bit", "1:" + conf + "=1", "--conf-bit", "3:" + conf + "=1",
                                  "--last-read", conf + "=4242", "--tpa-fill", "0x5A", "--updated"});
  ASSERT_EQ(door.exitCode, 0) << door.out;
  ToolRun back = Zibrel(Dir(), "/R");
  ASSERT_EQ(back.exitCode, 0) << back.out;
  std::map<std::string, std::vector<Byte>> after = HostFiles(Dir());

  // USERS: the three fields in the caller's record, nothing else.
  const size_t usersAt = (g.caller - 1) * UsersRecordSize;
  std::vector<Byte> users = before["USERS"];
  // A view into the copy, so writing through it builds the expected file and leaves the snapshot
  // as it was.
  Bytes rec = Bytes(users).subspan(usersAt, UsersRecordSize);
  // The whole field is overwritten, so no tail of a longer old city can remain.
  std::string city = Padded("SPRINGFIELD, IL", U::City.width);
  std::copy(city.begin(), city.end(), rec.begin() + U::City.offset);
  WriteU8(rec, U::SecurityLevel, 30);
  // Last-read numbers are stored as MBF singles, not as integers.
  WriteArray(rec, LastReadSingle(5), Int32ToMbfSingle(777));
  EXPECT_EQ(after["USERS"], users);

  // EXTUSER: the security copy and the last conference's entry.
  const uint16_t extRecNo = ReadU16(rec, U::ExtUserRecNo);
  std::vector<Byte> ext = before["EXTUSER"];
  Bytes extRec = Bytes(ext).subspan(ExtRecordStart(ext, extRecNo), ExtRecordSizeOf(ext));
  WriteU8(extRec, extuser_field::SecurityLevel, 30);
  Field flags = ExtEntry(lastConf, ext_conf_field::Flags);
  // The two bits are added to the flags already there, because the door must leave the entry's
  // other flags alone.
  WriteU8(extRec, flags, static_cast<uint8_t>(ReadU8(extRec, flags) | ExtFlagBitmap1 | ExtFlagBitmap3));
  WriteArray(extRec, ExtEntry(lastConf, ext_conf_field::LastRead), Int32ToMbfSingle(4242));
  EXPECT_EQ(after["EXTUSER"], ext);

  // USERS.INF: only the caller's record changed; what it holds now is what
  // zibrel reads from it for the next door.
  InfRecordPlace inf = InfRecordOf(before["USERS.INF"], ReadI32(rec, U::UsersInfRecNo));
  EXPECT_TRUE(SameOutside(after["USERS.INF"], before["USERS.INF"], inf.start, inf.size));
  EXPECT_NE(after["USERS.INF"], before["USERS.INF"]);
  ASSERT_EQ(Zibrel(Dir(), "MYDOOR").exitCode, 0);
  fakedoor::UsersSysImage sys = UsersSysIn(node);
  EXPECT_TRUE(GetConfBit(sys.tables.Bitmap(1), static_cast<uint32_t>(lastConf), sys.confCount));
  EXPECT_TRUE(GetConfBit(sys.tables.Bitmap(3), static_cast<uint32_t>(lastConf), sys.confCount));
  EXPECT_EQ(sys.tables.lastRead[lastConf], 4242);
  EXPECT_EQ(sys.tables.lastRead[5], 777);
  // all_of is true for an empty range, so the check below would prove nothing without this one.
  ASSERT_FALSE(sys.tables.tpaData.empty());
  EXPECT_TRUE(std::all_of(sys.tables.tpaData.begin(), sys.tables.tpaData.end(), [](Byte b) { return b == 0x5A; }));
  EXPECT_EQ(ReadU16(sys.record, users_sys_field::SecurityLevel), 30);
}

// Checks the links between files: each USERS record names an EXTUSER and a USERS.INF record, and
// no two users may share one.
TEST_P(NodeCycle, EveryUserPointsToRecordsOfItsOwn) {
  const Geometry& g = GetParam();
  const std::vector<Byte>& users = before["USERS"];
  const std::vector<Byte>& ext = before["EXTUSER"];
  ASSERT_EQ(users.size(), g.users * UsersRecordSize);
  // One record more than there are users, for the header: 8 users take 9 record sizes.
  ASSERT_EQ(ext.size(), (g.users + 1) * ExtRecordSizeOf(ext));
  ASSERT_EQ(ExtRecordSizeOf(ext), ExtFixedSize + ExtConfEntrySize * g.extraConfs);
  const std::vector<Byte>& inf = before["USERS.INF"];
  ASSERT_EQ(ReadU16(inf, users_inf_header_field::ExtraConfs), g.extraConfs);
  ASSERT_EQ(ReadU16(inf, users_inf_header_field::AppCount), g.apps);
  ASSERT_EQ(inf.size(), InfRecordOf(inf, static_cast<int32_t>(g.users) + 1).start);
  std::set<std::string> names;
  std::set<uint16_t> extRecNos;
  std::set<int32_t> infRecNos;
  for (uint32_t u = 1; u <= g.users; ++u) {
    ConstBytes rec = UsersRecordOf(users, u);
    uint16_t extRecNo = ReadU16(rec, U::ExtUserRecNo);
    int32_t infRecNo = ReadI32(rec, U::UsersInfRecNo);
    // The ranges are asserted before the number is used, since a wrong one would take the subspan
    // below outside the file.
    ASSERT_GE(extRecNo, 1);
    ASSERT_LE(extRecNo, g.users);
    ASSERT_GE(infRecNo, 1);
    ASSERT_LE(infRecNo, static_cast<int32_t>(g.users));
    ConstBytes extRec = ConstBytes(ext).subspan(ExtRecordStart(ext, extRecNo), ExtRecordSizeOf(ext));
    ASSERT_EQ(ReadText(extRec, extuser_field::Name), ReadText(rec, U::Name)) << "user " << u;
    ASSERT_EQ(ReadU8(extRec, extuser_field::SecurityLevel), ReadU8(rec, U::SecurityLevel));
    names.insert(ReadText(rec, U::Name));
    extRecNos.insert(extRecNo);
    infRecNos.insert(infRecNo);
  }
  // A set drops duplicates, so a full count means distinct numbers. Together with the range
  // checks, each record from 1 to g.users then belongs to exactly one user.
  EXPECT_EQ(names.size(), g.users);
  EXPECT_EQ(extRecNos.size(), g.users);
  EXPECT_EQ(infRecNos.size(), g.users);
  const std::vector<Byte>& pcbSys = before["PCBOARD.SYS"];
  EXPECT_EQ(ReadU16(pcbSys, pcbsys_field::UserRecNo), g.caller);
  EXPECT_EQ(ReadText(pcbSys, pcbsys_field::UserName), ReadText(UsersRecordOf(users, g.caller), U::Name));
}

TEST_P(NodeCycle, UsersSysHasTheNodesGeometry) {
  const Geometry& g = GetParam();
  ASSERT_EQ(Zibrel(Dir(), "TRIVIA").exitCode, 0);
  fakedoor::UsersSysImage sys = UsersSysIn(node);
  namespace H = users_sys_header_field;
  EXPECT_EQ(ReadI32(sys.header, H::UserRecNo), static_cast<int32_t>(g.caller));
  EXPECT_EQ(sys.confCount, BaseConfs + g.extraConfs);
  EXPECT_EQ(ReadU16(sys.header, H::BitSetSize), BitSetSizeFor(static_cast<uint16_t>(sys.confCount)));
  // The name fills a 15-byte field padded with zero bytes, not blanks: 6 letters and 9 zeros.
  EXPECT_EQ(ReadText(sys.header, H::TpaName), std::string("TRIVIA") + std::string(9, '\0'));
  // One static block plus one block per conference. The size_t keeps the product from being worked
  // out in a narrower type.
  EXPECT_EQ(sys.tables.tpaData.size(), ReadU16(sys.header, H::TpaStaticSize) +
                                           size_t{ReadU16(sys.header, H::TpaConfSize)} * sys.confCount);
  EXPECT_FALSE(sys.tables.tpaData.empty());
  std::string name = ReadText(sys.record, users_sys_field::Name);
  // USERS.SYS ends the name with a zero byte while USERS pads it with blanks, so the text is cut
  // at the zero and padded again before comparing. With no zero, find gives npos and the whole
  // text is kept.
  EXPECT_EQ(Padded(name.substr(0, name.find('\0')), U::Name.width),
            ReadText(UsersRecordOf(before["USERS"], g.caller), U::Name));
}

// The label becomes part of the test's name, so labels must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Geometries, NodeCycle, ::testing::Values(Small, Large),
                         [](const auto& info) { return info.param.label; });

// Varies only the caller, to catch an offset that is wrong at either end of USERS.
TEST(NodeCycleCallers, FirstMiddleAndLastUserCanBeTheCaller) {
  for (uint32_t caller : {1u, 1000u, 2000u}) {
    SCOPED_TRACE(caller);
    NodeDir node;
    Geometry g = Large;
    g.caller = caller;
    ASSERT_EQ(MkNode(node.Path(), g.Args()).exitCode, 0);
    ASSERT_EQ(Zibrel(node.Path(), "MYDOOR").exitCode, 0);
    ASSERT_EQ(FakeDoor(node.Path(), {"--comment1", "Was here", "--updated"}).exitCode, 0);
    ToolRun back = Zibrel(node.Path(), "/R");
    ASSERT_EQ(back.exitCode, 0) << back.out;
    std::vector<Byte> users = ReadBytes(node.Path() + "/USERS");
    EXPECT_EQ(ReadText(UsersRecordOf(users, caller), U::Comment1), Padded("Was here", U::Comment1.width));
  }
}

// The highest record number a PCBOARD.SYS word can name, in a node of
// 65,535 users.
TEST(NodeCycleCallers, UserNumber65535) {
  NodeDir node;
  ASSERT_EQ(MkNode(node.Path(), {"--users", "65535", "--extra-confs", "0", "--caller", "65535"}).exitCode, 0);
  ASSERT_EQ(Zibrel(node.Path(), "MYDOOR").exitCode, 0);
  ASSERT_EQ(FakeDoor(node.Path(), {"--city", "LAST CITY", "--updated"}).exitCode, 0);
  ToolRun back = Zibrel(node.Path(), "/R");
  ASSERT_EQ(back.exitCode, 0) << back.out;
  std::vector<Byte> users = ReadBytes(node.Path() + "/USERS");
  // The last record in the file, starting at 65534 * UsersRecordSize.
  EXPECT_EQ(ReadText(UsersRecordOf(users, 65535), U::City), Padded("LAST CITY", U::City.width));
}

}  // namespace
}  // namespace zibrel::test
