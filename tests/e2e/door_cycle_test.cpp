// The whole door cycle on a node of several users: USERS.SYS before the
// door, a door's edit of it, and the write-back after the door.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/host_files.h"
#include "support/node_dir.h"

namespace zibrel::test {
namespace {

using namespace std::string_literals;

// Where the parts of a USERS.SYS lie for a node of confCount conferences.
struct UsersSysLayout {
  // Conferences are numbered from 0, so this is also one past the highest number. The layout takes
  // it from the node's shape, never from the USERS.SYS under test.
  size_t confCount;
  size_t bitSetSize;
  size_t Record() const { return 40; }
  size_t LastRead(size_t n) const { return 258 + 4 * n; }
  // Bitmaps are numbered from 1 and follow the last-read values directly, one four-byte value per
  // conference. With 40 conferences and 5-byte sets, Bitmap(1) is at 258 + 160 = 418.
  size_t Bitmap(int number) const { return LastRead(confCount) + (number - 1) * bitSetSize; }
  // Seven bitmaps exist, so the place of an eighth is where the TPA section begins. For 100
  // conferences that is 258 + 400 + 7 * 13 = 749.
  size_t Tpa() const { return Bitmap(8); }
};

uint32_t U32(const std::string& s, size_t at) {
  // Each byte goes through uint8_t first, as a plain char may be signed and a byte from 80h up
  // would spread ones over the higher bytes. The top byte is widened to uint32_t before its shift,
  // so that it does not land in the sign bit of an int.
  return uint8_t(s[at]) | uint8_t(s[at + 1]) << 8 | uint8_t(s[at + 2]) << 16 |
         uint32_t(uint8_t(s[at + 3])) << 24;
}
uint16_t U16(const std::string& s, size_t at) { return uint16_t(uint8_t(s[at]) | uint8_t(s[at + 1]) << 8); }
void Put16(std::string& s, size_t at, uint16_t v) {
  s[at] = char(v);
  s[at + 1] = char(v >> 8);
}
void Put32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = char(v >> (8 * i));
}
// setAt is the byte where the bitmap starts and n the conference, lowest bit first: conference 45
// is bit 5 of byte 5, mask 20h. The other bits of that byte stay as they are.
void SetBit(std::string& s, size_t setAt, int n, bool on) {
  char& b = s[setAt + n / 8];
  b = char(on ? b | (1 << (n % 8)) : b & ~(1 << (n % 8)));
}

class DoorCycle : public ::testing::Test {
 protected:
  // Tests work out the expected places from the member shape, so files and shape must come from
  // the same call. The snapshot is taken before any run, as the state that later checks compare
  // with.
  void Build(NodeShape nodeShape = {}) {
    shape = nodeShape;
    node.WriteAll(NodeFiles(shape));
    before = node.Snapshot();
  }
  RunResult Run(const std::string& param) {
    // The program sees DOS paths only. ZIBREL_DRIVE_C maps drive C: to this node's directory, so
    // C:\PCB\EXTUSER is the test's own PCB/EXTUSER.
    return node.Run({param}, {{"ZIBREL_DRIVE_C", node.Path()}, {"EXTUSER", "C:\\PCB\\EXTUSER"}});
  }
  // Every host file as it was built, USERS.SYS aside.
  void ExpectHostFilesUntouched() {
    std::map<std::string, std::string> now = node.Snapshot();
    // A run leaves its own USERS.SYS behind, which the snapshot from before the run lacks. Since
    // whole maps are compared, a file that was added or lost fails the check as well as a changed
    // one.
    now.erase("USERS.SYS");
    EXPECT_EQ(now, before);
  }
  UsersSysLayout Layout() const {
    size_t confs = 40 + shape.usersInf.extraConfs;
    // One bit per conference, rounded up to whole bytes: 40 conferences take 5 bytes, 100 take
    // (100 + 7) / 8 = 13.
    return {confs, std::max<size_t>(5, (confs + 7) / 8)};
  }
  size_t InfRecordStart(int r) const { return UsersInfRecordStart(shape.usersInf, r); }

  NodeShape shape;
  NodeDir node;
  // A test that alters a host file on purpose before its first run must take this snapshot again,
  // or its own edit counts as a change by the program.
  std::map<std::string, std::string> before;
};

TEST_F(DoorCycle, NonTpaDoorWith40Conferences) {
  Build({.usersInf = {.extraConfs = 0, .apps = {{.name = "MYDOOR", .staticSize = 4}}}});
  RunResult r = Run("/C");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(r.stdoutBytes.ends_with("Reading: USERS.INF file record..........\r\n"
                                      "Building USERS.SYS......................\r\n"
                                      "Writing  USERS.SYS file.................\r\n"));
  std::string sys = node.Read("USERS.SYS");
  // 258 bytes of header and user record, 40 * 4 of last-read values and 7 * 5 of bitmaps make 453.
  // With /C no TPA section follows.
  ASSERT_EQ(sys.size(), 453u);
  EXPECT_EQ(U16(sys, 0), 10);  // ten times the USERS.INF version
  EXPECT_EQ(U32(sys, 2), 2u);
  EXPECT_EQ(sys.substr(6, 8), "\xDA\0\x28\0\x07\0\x05\0"s);  // 218, 40, 7, 5
  EXPECT_EQ(sys.substr(14, 15), "Non-TPA Door\0\0\0"s);
  EXPECT_EQ(sys.substr(29, 11), "\x01\0\0\0\0\0\0\0\0\0\0"s);  // version 1, no section, not updated
  // The name field is 26 bytes: the name, a NUL right after it, the blanks that padded it in the
  // host file, and a closing NUL.
  EXPECT_EQ(sys.substr(40, 26), "USER 2\0"s + std::string(18, ' ') + "\0"s);
  UsersSysLayout l = Layout();
  std::string users = node.Read("PCB/USERS").substr(400, 400);
  // The caller is user 2, whose 400-byte USERS record starts at 400. With 40 conferences the
  // 5-byte sets there hold every bit, so they are copied whole.
  EXPECT_EQ(sys.substr(l.Bitmap(1), 5), users.substr(193, 5));
  EXPECT_EQ(sys.substr(l.Bitmap(3), 5), users.substr(203, 5));
  EXPECT_EQ(sys.substr(l.Bitmap(6), 5), "\x01\0\0\0\0"s);
  EXPECT_EQ(sys.substr(l.Bitmap(7), 5), std::string(5, '\0'));
  EXPECT_EQ(U32(sys, l.LastRead(1)), 1000u);
  ExpectHostFilesUntouched();
}

TEST_F(DoorCycle, TpaDoorWith100Conferences) {
  Build();
  // Typed in lower case on purpose: the name must still find MYDOOR, and the header must show it
  // in upper case.
  RunResult r = Run("mydoor");
  EXPECT_EQ(r.exitCode, 0) << r.stdoutBytes;
  std::string sys = node.Read("USERS.SYS");
  // 258 + 100 * 4 + 7 * 13 = 749, and the 210 bytes of the TPA section bring it to 959.
  ASSERT_EQ(sys.size(), 959u);
  EXPECT_EQ(sys.substr(14, 15), "MYDOOR\0\0\0\0\0\0\0\0\0"s);
  EXPECT_EQ(U16(sys, 31), 10);
  // The two sizes give the section's length: 10 fixed bytes and 2 for each of the 100 conferences
  // make 210.
  EXPECT_EQ(U16(sys, 33), 2);
  UsersSysLayout l = Layout();
  ASSERT_EQ(l.bitSetSize, 13u);
  std::string inf = node.Read("PCB/USERS.INF");
  size_t rec = InfRecordStart(2), base = shape.usersInf.baseSize;
  // In USERS.INF the conference data follows the base part of the record, and Bitmap5 comes before
  // Bitmap4, the reverse of their order in USERS.SYS.
  EXPECT_EQ(sys.substr(l.Bitmap(5), 13), inf.substr(rec + base, 13));
  EXPECT_EQ(sys.substr(l.Bitmap(4), 13), inf.substr(rec + base + 13, 13));
  // The first 5 bytes of Bitmap1 cover conferences 0 to 39. USERS.INF holds only the tail for the
  // 60 beyond them, 8 bytes, so the comparison starts at byte 5.
  EXPECT_EQ(sys.substr(l.Bitmap(1) + 5, 8), inf.substr(rec + base + 26, 8));
  EXPECT_EQ(sys.substr(l.LastRead(40), 240), inf.substr(rec + base + 50, 240));
  EXPECT_EQ(sys.substr(l.Bitmap(6), 13), "\x01"s + std::string(12, '\0'));
  uint32_t tpaOffset = shape.usersInf.apps[1].offset;
  EXPECT_EQ(U32(sys, 35), tpaOffset);
  EXPECT_EQ(sys.substr(l.Tpa(), 210), inf.substr(rec + tpaOffset, 210));
  EXPECT_EQ(sys.substr(40 + 210, 8), inf.substr(rec + 25, 8));  // the two message counters
  ExpectHostFilesUntouched();
}

TEST_F(DoorCycle, DoorChangesGoBackIntoTheCallersRecordsOnly) {
  Build();
  // The EXTUSER entry of conference 44 has every flag bit set.
  std::string ext = node.Read("PCB/EXTUSER");
  // Slot 0 belongs to no user, so user 2's record starts at twice the record size. After 119 fixed
  // bytes come 5 bytes for each conference from 40 on: one of flags, four of last-read value.
  size_t extSize = ExtUserRecordSize(60), extEntries = 2 * extSize + 119;
  ext[extEntries + 5 * 4] = '\xFF';
  node.Write("PCB/EXTUSER", ext);
  // The edited EXTUSER is now the starting state, and the expected files further down are built
  // from this snapshot.
  before = node.Snapshot();
  ASSERT_EQ(Run("MYDOOR").exitCode, 0);

  std::string sys = node.Read("USERS.SYS");
  UsersSysLayout l = Layout();
  // Only nine bytes are replaced, so remains of the old city may follow the NUL. The write-back
  // must stop at the NUL and pad with blanks, which the expected USERS record checks.
  sys.replace(40 + 26, 9, "NEW CITY\0"s);
  sys.replace(40 + 51, 12, "SECRET      ");
  Put16(sys, 40 + 105, 300);
  Put16(sys, 40 + 186, 255);
  Put32(sys, 40 + 210, 77);
  // All bitmaps are emptied first, so each conference bit expected in the host files can be traced
  // to one of the four bits set next.
  for (int n = 1; n <= 7; ++n) sys.replace(l.Bitmap(n), 13, std::string(13, '\0'));
  SetBit(sys, l.Bitmap(1), 3, true);
  SetBit(sys, l.Bitmap(1), 45, true);
  SetBit(sys, l.Bitmap(3), 50, true);
  SetBit(sys, l.Bitmap(6), 41, true);
  // One value lies on each side of the 40-conference border: 7 belongs in USERS, 42 in both
  // EXTUSER and USERS.INF. All others become zero.
  for (size_t n = 0; n < 100; ++n) Put32(sys, l.LastRead(n), n == 7 || n == 42 ? 1000 : 0);
  sys.replace(l.Tpa(), 210, std::string(210, 'Z'));
  // This byte is the door's mark that it updated the file. Without it /R ends normally and writes
  // nothing.
  sys[39] = 1;
  node.Write("USERS.SYS", sys);

  RunResult r = Run("/R");
  EXPECT_EQ(r.exitCode, 0) << r.stdoutBytes;
  EXPECT_TRUE(r.stdoutBytes.ends_with("Reading  USERS.SYS file.................\r\n\r\n"
                                      "Updating: USERS file record.............\r\n"
                                      "Updating: EXTUSER file record...........\r\n"
                                      "Updating: USERS.INF file record.........\r\n"));
  std::map<std::string, std::string> now = node.Snapshot();

  std::string users = before["PCB/USERS"];
  // Only the caller's 400 bytes are edited and put back into the old file, so comparing the whole
  // file also proves that the other users' records are unchanged.
  std::string rec = users.substr(400, 400);
  rec.replace(25, 24, "NEW CITY" + std::string(16, ' '));
  rec.replace(49, 12, "SECRET      ");
  rec[107] = 44;  // 300 cut to a byte
  // The single 255 from the door goes to two places in the USERS record, as a byte here and as a
  // 16-bit value at 398.
  rec[192] = '\xFF';
  Put16(rec, 398, 255);
  // Conference 3 is bit 3 of the first byte, 08h. Conferences 45 and 50 do not fit in these 40-bit
  // sets and must show up only in EXTUSER and USERS.INF.
  rec.replace(193, 15, "\x08\0\0\0\0"s "\0\0\0\0\0"s "\0\0\0\0\0"s);
  rec.replace(225, 160, std::string(160, '\0'));
  // USERS keeps last-read values as four-byte Microsoft Binary Format floats, not integers. The
  // exponent byte 8Ah means 2 to the power 138 - 128 = 10, and the mantissa 0.9765625 times 1024
  // gives 1000.
  rec.replace(225 + 4 * 7, 4, "\0\0\x7A\x8A"s);
  users.replace(400, 400, rec);
  EXPECT_EQ(now["PCB/USERS"], users);

  ext = before["PCB/EXTUSER"];
  size_t r2 = 2 * extSize;
  ext[r2 + 39] = 44;
  for (int k = 0; k < 60; ++k) {
    char& flags = ext[r2 + 119 + 5 * k];
    // The write-back replaces three flags, 80h, 10h and 01h, and must keep the rest; 6Eh is the
    // mask of those kept. Entry k stands for conference 40 + k, so Bitmap1's 45 sets 80h at k = 5,
    // Bitmap3's 50 sets 01h at k = 10 and Bitmap6's 41 sets 10h at k = 1.
    flags = char(flags & 0x6E);
    if (k == 5) flags |= char(0x80);
    if (k == 10) flags |= 0x01;
    if (k == 1) flags |= 0x10;
    ext.replace(r2 + 119 + 5 * k + 1, 4, k == 2 ? "\0\0\x7A\x8A"s : std::string(4, '\0'));
  }
  // Conference 44 started with all flags set and is in none of the door's bitmaps, so exactly the
  // kept flags must remain.
  EXPECT_EQ(uint8_t(ext[r2 + 119 + 5 * 4]), 0x6E);
  EXPECT_EQ(now["PCB/EXTUSER"], ext);

  std::string inf = before["PCB/USERS.INF"];
  size_t at = InfRecordStart(2), base = shape.usersInf.baseSize;
  Put32(inf, at + 25, 77);
  // Two full 13-byte bitmaps, three 8-byte tails and 60 last-read values of four bytes: 26 + 24 +
  // 240 = 290 bytes.
  std::string parts(2 * 13 + 3 * 8 + 240, '\0');
  // Conference 45 is bit 5 of byte 5 in the full bitmap, which is byte 0 of the tail.
  parts[26] = 0x20;  // conference 45 in Bitmap1's tail
  parts[26 + 8 + 8 + 1] = 0x04;  // conference 50 in Bitmap3's tail
  // Here the value is a plain 32-bit integer, unlike the float for the same conference in EXTUSER.
  // Conference 42 is the third beyond 40, hence index 2.
  Put32(parts, 50 + 4 * 2, 1000);
  inf.replace(at + base, parts.size(), parts);
  inf.replace(at + shape.usersInf.apps[1].offset, 210, std::string(210, 'Z'));
  EXPECT_EQ(now["PCB/USERS.INF"], inf);
}

TEST_F(DoorCycle, UnchangedUsersSysWritesNothing) {
  Build();
  ASSERT_EQ(Run("mydoor").exitCode, 0);
  RunResult r = Run("/r");
  EXPECT_EQ(r.exitCode, 0);
  // The name comes from USERS.SYS now: ended by its NUL, then the blanks.
  EXPECT_NE(r.stdoutBytes.find("USER 2\0"s + std::string(18, ' ') + "  Back from: MYDOOR\0\0\0\0\0\0\0\0\0\r\n"s),
            std::string::npos);
  EXPECT_TRUE(r.stdoutBytes.ends_with("USERS.SYS file was not updated by: MYDOOR\0\0\0\0\0\0\0\0\0\r\n"s));
  ExpectHostFilesUntouched();
}

TEST_F(DoorCycle, ReturnAfterNonTpaDoorAndWithNobodyOnline) {
  Build();
  ASSERT_EQ(Run("/C").exitCode, 0);
  std::string pcbSys = node.Read("PCBOARD.SYS");
  // Blanks in place of the user's record number mean that nobody is online. /R must then find the
  // caller through USERS.SYS, and its message says "Off thru" instead of "Back from".
  pcbSys.replace(23, 2, "  ");
  node.Write("PCBOARD.SYS", pcbSys);
  std::string sys = node.Read("USERS.SYS");
  sys[39] = 1;
  node.Write("USERS.SYS", sys);
  RunResult r = Run("/R");
  EXPECT_EQ(r.exitCode, 0) << r.stdoutBytes;
  EXPECT_NE(r.stdoutBytes.find("USER 2\0"s + std::string(18, ' ') + "   Off thru: Non-TPA Door\0\0\0\r\n"s),
            std::string::npos);
  EXPECT_TRUE(r.stdoutBytes.ends_with("Updating: USERS.INF file record.........\r\n"));
  // The door changed nothing, so the records come back as they were.
  std::map<std::string, std::string> now = node.Snapshot();
  // Marked as updated, the records really are written, so equal bytes show that converting the
  // values to USERS.SYS and back loses nothing.
  EXPECT_EQ(now["PCB/USERS"], before["PCB/USERS"]);
  EXPECT_EQ(now["PCB/USERS.INF"], before["PCB/USERS.INF"]);
}

struct Refusal {
  const char* what;
  // A plain function pointer, so the edits are lambdas without captures.
  void (*edit)(std::string& sys);
};

TEST_F(DoorCycle, DoubtfulUsersSysWritesNothingBack) {
  const Refusal refusals[] = {
      {"another user's record", [](std::string& s) { Put32(s, 2, 3); }},
      {"another user's name", [](std::string& s) { s.replace(40, 7, "USER 3\0"s); }},
      {"truncated", [](std::string& s) { s.resize(700); }},
      {"wrong conference count", [](std::string& s) { Put16(s, 8, 41); }},
      {"wrong record size", [](std::string& s) { Put16(s, 6, 300); }},
      {"wrong TPA section size", [](std::string& s) { Put16(s, 33, 3); }},
  };
  Build();
  // One Build serves all cases: a refused write-back leaves the host files as they were, and each
  // pass has MYDOOR make a new USERS.SYS.
  for (const Refusal& refusal : refusals) {
    ASSERT_EQ(Run("MYDOOR").exitCode, 0);
    std::string sys = node.Read("USERS.SYS");
    // Marked as updated before the edit, so that /R has a write-back to refuse; an unmarked file
    // would end with 0 whatever its contents.
    sys[39] = 1;
    refusal.edit(sys);
    node.Write("USERS.SYS", sys);
    RunResult r = Run("/R");
    EXPECT_EQ(r.exitCode, 99) << refusal.what;
    EXPECT_NE(r.stdoutBytes.find("\a\a\r\nUSERS.SYS "), std::string::npos) << refusal.what;
    EXPECT_TRUE(r.stdoutBytes.ends_with("NOTHING WAS WRITTEN BACK\r\n")) << r.stdoutBytes;
    ExpectHostFilesUntouched();
  }
}

TEST_F(DoorCycle, OldUsersSysNeverReachesTheDoor) {
  Build();
  // Both spellings are planted because they are two files where names are case-sensitive. Neither
  // may survive, even though the run fails before it can build a new one.
  node.Write("users.sys", "an earlier caller's file");
  node.Write("USERS.SYS", "and another one");
  std::string users = node.Read("PCB/USERS");
  // Just user 1's record is left. The read of user 2's at 400 therefore gets 0 of 400 bytes, the
  // N=0, B=400 and P=400 of the message.
  users.resize(400);  // the caller's record is gone
  node.Write("PCB/USERS", users);
  RunResult r = Run("MYDOOR");
  EXPECT_EQ(r.exitCode, 99);
  EXPECT_FALSE(node.Exists("users.sys"));
  EXPECT_FALSE(node.Exists("USERS.SYS"));
  EXPECT_TRUE(r.stdoutBytes.ends_with("READ FAILURE, FN=C:\\PCB\\USERS B=400 N=0 P=400\r\n"))
      << r.stdoutBytes;
}

// A DOS file size is unsigned 32-bit: an EXTUSER file of more than 2 GiB
// (many users with many conferences) still has its slots.
TEST_F(DoorCycle, ExtUserFileBeyondTwoGiB) {
  Build();
  // 2 GiB plus 4096 does not fit in a signed 32-bit number, and would turn negative there. Growing
  // the file leaves the records already in it where they are.
  std::filesystem::resize_file(node.Path() + "/PCB/EXTUSER", (uint64_t{1} << 31) + 4096);
  RunResult r = Run("MYDOOR");
  EXPECT_EQ(r.exitCode, 0) << r.stdoutBytes;
}

// A USERS file of 2 GiB and more: its size is unsigned 32-bit, so the
// caller's record is still found and the door cycle completes.
TEST_F(DoorCycle, UsersFileBeyondTwoGiB) {
  Build();
  std::filesystem::resize_file(node.Path() + "/PCB/USERS", (uint64_t{1} << 31) + 4096);
  RunResult r = Run("MYDOOR");
  EXPECT_EQ(r.exitCode, 0) << r.stdoutBytes;
  std::string sys = node.Read("USERS.SYS");
  sys[39] = 1;
  node.Write("USERS.SYS", sys);
  r = Run("/R");
  EXPECT_EQ(r.exitCode, 0) << r.stdoutBytes;
  EXPECT_TRUE(r.stdoutBytes.ends_with("Updating: USERS.INF file record.........\r\n")) << r.stdoutBytes;
}

// TPA names are matched as unsigned bytes: a code-page letter (84h is a
// lower-case a with dots) is kept as typed, never upper-cased, and matches
// only the very same byte.
TEST_F(DoorCycle, CodePageTpaNamesMatchByteForByte) {
  // Fourteen letters and the code-page byte fill all 15 places of the name field, so no NUL ends
  // this name.
  const std::string fullLength = "ABCDEFGHIJKLMN\x9A";  // a code-page byte in the last place
  // The literals are split because D is a hex digit and would otherwise be read as part of the \x
  // escape. The first two names differ only in 8Eh and 84h, so upper-casing the typed 84h would
  // pick the wrong one of the pair.
  NodeShape nodeShape{.usersInf = {.extraConfs = 0,
                                   .apps = {{.name = "M\x8E" "DOOR", .staticSize = 4},
                                            {.name = "M\x84" "DOOR", .staticSize = 4},
                                            {.name = fullLength, .staticSize = 4}},
                                   .records = 4}};
  const std::pair<std::string, size_t> cases[] = {{"m\x84" "door", 1}, {"abcdefghijklmn\x9A", 2}};
  for (const auto& [param, app] : cases) {
    Build(nodeShape);
    RunResult r = Run(param);
    ASSERT_EQ(r.exitCode, 0) << r.stdoutBytes;
    std::string sys = node.Read("USERS.SYS");
    std::string name = shape.usersInf.apps[app].name;
    name.resize(15, '\0');
    EXPECT_EQ(sys.substr(14, 15), name);
    size_t section = InfRecordStart(shape.caller) + shape.usersInf.apps[app].offset;
    EXPECT_EQ(sys.substr(Layout().Tpa(), 4), before["PCB/USERS.INF"].substr(section, 4)) << param;
  }
}

// After the door, a plain stop before the write-back drops every change the
// door made: when USERS.SYS is marked updated it rings the bell and exits 99,
// so the batch file cannot take it for a completed write-back; unmarked, there
// was nothing to lose and it ends as before, with 0. Nothing is written.
TEST_F(DoorCycle, PlainStopsAfterTheDoorTellLostChanges) {
  struct HostFault {
    const char* what;
    void (*edit)(std::string& users, std::string& ext, std::string& inf);
    std::string step;  // the status line the stop follows
    std::string message;
  };
  const HostFault faults[] = {
      {"blank EXTUSER record number",
       [](std::string& u, std::string&, std::string&) { u.replace(400 + 390, 2, "  "); },
       "Reading: EXTUSER file record............\r\n", "Missing EXTUSER record!\r\n"},
      {"EXTUSER record of another name",
       [](std::string&, std::string& e, std::string&) { e[2 * ExtUserRecordSize(60) + 5] = 'u'; },
       "Reading: EXTUSER file record............\r\n", "Invalid EXTUSER record!\r\n"},
      {"TPA gone from the directory",
       [](std::string&, std::string&, std::string& i) { i[16 + 34] = 'X'; },
       "Reading: USERS.INF file record..........\r\n",
       "TPA MYDOOR\0\0\0\0\0\0\0\0\0 Not Found!\r\n"s},
  };
  for (const HostFault& fault : faults) {
    for (bool updated : {true, false}) {
      // Built anew for every combination, since the fault damages the host files and the next pass
      // needs sound ones for its first run.
      Build();
      ASSERT_EQ(Run("MYDOOR").exitCode, 0);
      std::string sys = node.Read("USERS.SYS");
      sys.replace(40 + 26, 9, "NEW CITY\0"s);
      sys[39] = updated ? 1 : 0;
      node.Write("USERS.SYS", sys);
      std::string users = node.Read("PCB/USERS"), ext = node.Read("PCB/EXTUSER"),
                  inf = node.Read("PCB/USERS.INF");
      // The fault comes after the first run, so USERS.SYS is made from sound files and only /R
      // meets the damage.
      fault.edit(users, ext, inf);
      node.Write("PCB/USERS", users);
      node.Write("PCB/EXTUSER", ext);
      node.Write("PCB/USERS.INF", inf);
      // Taken after the fault and with the door's USERS.SYS in it, so the final comparison covers
      // every file, that one included.
      std::map<std::string, std::string> faulty = node.Snapshot();

      RunResult r = Run("/R");
      EXPECT_EQ(r.exitCode, updated ? 99 : 0) << fault.what;
      // The bell comes between the status line and the message, and only when changes are lost.
      std::string ending = fault.step + (updated ? "\a\a\r\n" : "") + fault.message;
      EXPECT_TRUE(r.stdoutBytes.ends_with(ending)) << fault.what << "\n" << r.stdoutBytes;
      EXPECT_EQ(node.Snapshot(), faulty) << fault.what;
    }
  }
}

struct ExtStop {
  const char* what;
  void (*edit)(std::string& users, std::string& ext);
  std::string message;
};

TEST_F(DoorCycle, ExtUserStops) {
  const ExtStop stops[] = {
      {"no file", [](std::string&, std::string&) {}, "\a\a\r\n[104] Can't open: C:\\PCB\\EXTUSER\r\n"},
      {"blank record number", [](std::string& u, std::string&) { u.replace(400 + 390, 2, "  "); },
       "Missing EXTUSER record!\r\n"},
      {"record 0", [](std::string& u, std::string&) { u.replace(400 + 390, 2, "\0\0"s); },
       "Missing EXTUSER record!\r\n"},
      {"beyond the last slot", [](std::string& u, std::string&) { u.replace(400 + 390, 2, "\x05\0"s); },
       "Missing EXTUSER record!\r\n"},
      {"name in other letter case",
       [](std::string&, std::string& e) { e[2 * ExtUserRecordSize(60) + 5] = 'u'; },
       "Invalid EXTUSER record!\r\n"},
      {"count's second byte 32 or more",  // c = 60 alone, so the slots move
       [](std::string&, std::string& e) { e[1] = 0x41; e[0] = 0x3D; },
       "Invalid EXTUSER record!\r\n"},
  };
  for (const ExtStop& stop : stops) {
    Build();
    std::string users = node.Read("PCB/USERS"), ext = node.Read("PCB/EXTUSER");
    stop.edit(users, ext);
    node.Write("PCB/USERS", users);
    // The edits change contents only, so this case is picked out by its text and deletes the file
    // instead. Renaming the case in the table means changing this string too.
    if (std::string(stop.what) == "no file")
      std::filesystem::remove(node.Path() + "/PCB/EXTUSER");
    else
      node.Write("PCB/EXTUSER", ext);
    RunResult r = Run("MYDOOR");
    // The expected exit code follows from the message: the failed open rings the bell and gives
    // 99. The plain stops give 0 here, as no door has run yet and no changes can be lost.
    EXPECT_EQ(r.exitCode, stop.message.starts_with("\a") ? 99 : 0) << stop.what;
    EXPECT_TRUE(r.stdoutBytes.ends_with("Reading: EXTUSER file record............\r\n" + stop.message))
        << stop.what << "\n" << r.stdoutBytes;
  }
}

}  // namespace
}  // namespace zibrel::test
