// zibrel-fakedoor changes exactly what its command line names in a
// USERS.SYS that zibrel built, and refuses what it cannot do without
// touching the file.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "common/users_sys_record.h"
#include "doorfile/users_sys.h"
#include "support/node_dir.h"
#include "tool_process.h"

namespace zibrel::test {
namespace {

namespace fs = std::filesystem;
namespace S = users_sys_field;
namespace H = users_sys_header_field;

// Where the parts of a USERS.SYS lie, worked out here from the header on
// its own, so the tool's reading of the file is checked, not repeated.
struct SysLayout {
  size_t confCount;
  size_t bitSetSize;
  // The fixed record follows the header directly, so a field's place in the file is the header's
  // size plus its offset in the record.
  static size_t Record(Field f) { return UsersSysHeaderSize + f.offset; }
  // One 4-byte number per conference, counted from 0, right after the fixed record.
  size_t LastRead(size_t n) const { return UsersSysHeaderSize + UsersSysRecordSize + 4 * n; }
  // LastRead(confCount) is one past the last number, which is where the bit sets begin; they count
  // from 1. With 60 conferences and 8 bytes a set, Bitmap(3) lies 4 * 60 + 2 * 8 = 256 bytes past
  // the fixed record.
  size_t Bitmap(int number) const { return LastRead(confCount) + (number - 1) * bitSetSize; }
  // There are seven bit sets, so the place where an eighth would begin is the start of the TPA
  // section.
  size_t Tpa() const { return Bitmap(8); }
};

using Patch = std::function<void(std::vector<Byte>&, const SysLayout&)>;

// Clears the whole field to zero bytes first, so nothing of a longer old text stays behind the new
// one. The text must fit the field, as the copy does not cut it.
void PutText(std::vector<Byte>& sys, Field f, const std::string& text) {
  std::fill_n(sys.begin() + SysLayout::Record(f), f.width, 0);
  std::copy(text.begin(), text.end(), sys.begin() + SysLayout::Record(f));
}
// A record field's bytes as a span of their own, for the core's writers.
Bytes RecordField(std::vector<Byte>& sys, Field f) { return Bytes(sys).subspan(SysLayout::Record(f), f.width); }
// The span from RecordField already starts at the field, so a writer given that span needs offset
// 0 with the same width.
constexpr Field Whole(Field f) { return {0, f.width}; }

// Build comes first in each test: it fills built and layout, which the checks rely on. Reset then
// puts the file back as built, so the cases of a table don't build on each other.
class FakeDoorEdits : public ::testing::Test {
 protected:
  void Build(const std::string& door) {
    // The node has to exist before zibrel can run in it for the given door and leave the USERS.SYS
    // that is read next.
    ASSERT_EQ(MkNode(node.Path(), {}).exitCode, 0);
    ASSERT_EQ(Zibrel(node.Path(), door).exitCode, 0);
    built = ReadBytes(SysPath());
    layout = {ReadU16(built, H::ConfCount), ReadU16(built, H::BitSetSize)};
  }
  std::string SysPath() const { return node.Path() + "/USERS.SYS"; }
  void Reset() const { WriteBytes(SysPath(), built); }

  NodeDir node;
  std::vector<Byte> built;
  SysLayout layout{};
};

// Applies each case's patch to a copy of the built bytes and compares the whole file with it, so a
// stray change anywhere fails as surely as a missing one.
TEST_F(FakeDoorEdits, ChangesExactlyTheBytesItIsTold) {
  Build("MYDOOR");
  struct Case {
    std::vector<std::string> args;
    Patch expect;
  };
  // A bit number splits into byte and bit: 45 is byte 5, bit 5 (mask 0x20) of its set, and 59 is
  // byte 7, bit 3 (mask 0x08). Bit 0 is the lowest of the first byte, which 0xFE clears. An option
  // given twice counts with its last value, 0x10 is read as 16, and -1 fills its four bytes with
  // 0xFF.
  const std::vector<Case> cases = {
      {{"--city", "SPRINGFIELD, IL"}, [](auto& s, auto&) { PutText(s, S::City, "SPRINGFIELD, IL"); }},
      {{"--password", "NEWSECRET"}, [](auto& s, auto&) { PutText(s, S::Password, "NEWSECRET"); }},
      {{"--city", "A", "--city", "LATER WINS"}, [](auto& s, auto&) { PutText(s, S::City, "LATER WINS"); }},
      {{"--security", "300"},
       [](auto& s, auto&) { WriteU16(RecordField(s, S::SecurityLevel), Whole(S::SecurityLevel), 300); }},
      {{"--bytes-today", "-5"},
       [](auto& s, auto&) { WriteI32(RecordField(s, S::BytesToday), Whole(S::BytesToday), -5); }},
      {{"--messages-left=0x10"},
       [](auto& s, auto&) { WriteI32(RecordField(s, S::MessagesLeft), Whole(S::MessagesLeft), 16); }},
      {{"--protocol", "X"}, [](auto& s, auto&) { s[SysLayout::Record(S::Protocol)] = 'X'; }},
      {{"--conf-bit", "3:45=1"}, [](auto& s, const SysLayout& l) { s[l.Bitmap(3) + 45 / 8] |= 1 << (45 % 8); }},
      {{"--conf-bit", "1:0=0"}, [](auto& s, const SysLayout& l) { s[l.Bitmap(1)] &= 0xFE; }},
      {{"--conf-bit", "7:59=1"}, [](auto& s, const SysLayout& l) { s[l.Bitmap(7) + 59 / 8] |= 1 << (59 % 8); }},
      {{"--last-read", "50=-1"},
       [](auto& s, const SysLayout& l) { std::fill_n(s.begin() + l.LastRead(50), 4, 0xFF); }},
      {{"--last-read", "3=258"},
       [](auto& s, const SysLayout& l) { WriteI32(s, Field{l.LastRead(3), 4}, 258); }},
      {{"--tpa-fill", "0x5A"},
       [](auto& s, const SysLayout& l) { std::fill(s.begin() + l.Tpa(), s.end(), 0x5A); }},
      {{"--tpa-byte", "3=7"}, [](auto& s, const SysLayout& l) { s[l.Tpa() + 3] = 7; }},
      {{"--updated"}, [](auto& s, auto&) { WriteU8(s, H::Updated, 1); }},
      {{"--header", "user-rec-no=7"}, [](auto& s, auto&) { WriteI32(s, H::UserRecNo, 7); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Reset();
    ToolRun r = FakeDoor(node.Path(), c.args);
    ASSERT_EQ(r.exitCode, 0) << r.out;
    std::vector<Byte> expected = built;
    c.expect(expected, layout);
    // Without this, a patch that matches what the file already holds would pass even if the tool
    // did nothing.
    EXPECT_NE(expected, built) << "the case changes nothing";
    EXPECT_EQ(ReadBytes(SysPath()), expected);
  }
}

// Exit code 1 is for edits this particular file can't take, 2 for a command line that is wrong
// whatever the file holds.
TEST_F(FakeDoorEdits, RefusalsLeaveTheFileAsItWas) {
  Build("MYDOOR");
  // One character more than the field holds, the shortest text that must be refused.
  const std::string tooLong(S::City.width, 'X');
  struct Case {
    std::vector<std::string> args;
    int exitCode;
  };
  // Bit 59 is accepted in the test above and 60 refused here, which pins the edge of the
  // conferences. The case with --city FIRST pairs a good edit with a refused one: the good one
  // must not reach the file either. 2147483648 is one more than a signed 32-bit number holds.
  const std::vector<Case> cases = {
      {{"--last-read", "60=1"}, 1},           {{"--city", "FIRST", "--conf-bit", "1:60=1"}, 1},
      {{"--tpa-byte", "99999=1"}, 1},         {{"--truncate", "999999"}, 1},
      {{"--conf-bit", "8:1=1"}, 2},           {{"--conf-bit", "1:1=2"}, 2},
      {{"--conf-bit", "1-1=1"}, 2},           {{"--city", tooLong}, 2},
      {{"--security", "65536"}, 2},           {{"--last-read", "1=2147483648"}, 2},
      {{"--protocol", "XY"}, 2},              {{"--header", "nothing=1"}, 2},
      {{"--updated=1"}, 2},                   {{"--bogus"}, 2},
      {{"--city"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Reset();
    ToolRun r = FakeDoor(node.Path(), c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out;
    EXPECT_NE(r.out.find("zibrel-fakedoor: "), std::string::npos);
    EXPECT_EQ(ReadBytes(SysPath()), built);
  }
}

// Run with /C, zibrel builds a file without the section. The command line itself is right, so the
// refusal has exit code 1, not 2.
TEST_F(FakeDoorEdits, NonTpaUsersSysHasNoSectionToEdit) {
  Build("/C");
  ToolRun r = FakeDoor(node.Path(), {"--tpa-fill", "1"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("no TPA section"), std::string::npos) << r.out;
  EXPECT_EQ(ReadBytes(SysPath()), built);
}

TEST_F(FakeDoorEdits, TruncatesAndThenFindsTheFileNotWhole) {
  Build("MYDOOR");
  // Both edits come in one call, and the flag must be found in the 300 bytes that are left.
  ASSERT_EQ(FakeDoor(node.Path(), {"--updated", "--truncate", "300"}).exitCode, 0);
  std::vector<Byte> cut = ReadBytes(SysPath());
  ASSERT_EQ(cut.size(), 300u);
  EXPECT_EQ(ReadU8(cut, H::Updated), 1);
  // The same edit that has just worked is now refused, because the file is shorter than its header
  // calls for; the message gives the size found.
  ToolRun again = FakeDoor(node.Path(), {"--updated"});
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_NE(again.out.find("300 bytes"), std::string::npos) << again.out;
  // With the file gone altogether, the exit code is 1 as well.
  fs::remove(SysPath());
  EXPECT_EQ(FakeDoor(node.Path(), {"--updated"}).exitCode, 1);
}

// Needs no node and no USERS.SYS, so it stands outside the fixture and runs in the current
// directory.
TEST(FakeDoorCommandLine, HelpNamesTheScriptOptions) {
  ToolRun help = RunTool(FAKEDOOR_BINARY, {"--help"}, fs::current_path().string());
  EXPECT_EQ(help.exitCode, 0);
  for (const char* option : {"--city", "--security", "--conf-bit", "--last-read", "--tpa-fill", "--updated"})
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  ToolRun version = RunTool(FAKEDOOR_BINARY, {"--version"}, fs::current_path().string());
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_TRUE(version.out.starts_with("zibrel-fakedoor ")) << version.out;
}

}  // namespace
}  // namespace zibrel::test
