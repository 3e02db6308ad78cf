// The parts of zibrel-inspect on their own: decoded values against the
// program's encodings, the naming of changed bytes, and the services that
// keep a run's writes in memory over the files on the disk.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "common/door_permissions.h"
#include "common/encodings.h"
#include "hostrecords/extuser.h"
#include "hostrecords/users.h"
#ifdef _WIN32
#include "platform/win32_dos.h"
#else
#include "platform/posix_dos.h"
#endif
#include "support/host_files.h"
#include "support/node_dir.h"
#include "tools/inspect/file_versions.h"
#include "tools/inspect/layouts.h"
#include "tools/inspect/overlay_dos.h"
#include "tools/inspect/preview.h"
#include "tools/inspect/shown.h"

namespace zibrel::test {
namespace {

// The services of the host the tests run on.
#ifdef _WIN32
using HostDos = Win32Dos;
#else
using HostDos = PosixDos;
#endif

using namespace std::string_literals;
using inspect::ShownField;
using inspect::Kind;

// Dates are passed in as text with a two-digit year, so the hundred years from 1980 to 2079 use
// each pair of digits once: 80 to 99, then 00 to 79.
TEST(InspectDates, EveryDayTheProgramCountsReadsBackAsItsDate) {
  // Both sides of the later comparison are written year, month, day with leading zeros, so
  // comparing them as strings orders them as dates.
  const std::string LastDay = "2079-06-05";
  const int monthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  for (int year = 1980; year <= 2079; ++year)
    for (int month = 1; month <= 12; ++month) {
      // Divisibility by 4 is the whole leap year rule within these years: 2000 is a leap year, and
      // 2100 lies beyond the loop.
      int days = monthDays[month - 1] + (month == 2 && year % 4 == 0 ? 1 : 0);
      for (int day = 1; day <= days; ++day) {
        char text[40], date[40];
        std::snprintf(text, sizeof text, "%02d%02d%02d", year % 100, month, day);
        std::snprintf(date, sizeof date, "%04d-%02d-%02d", year, month, day);
        // Day numbers end on 5 June 2079; the program holds later dates there.
        std::string expected = std::string(date) > LastDay ? LastDay : date;
        ASSERT_EQ(inspect::DayNumberDate(DateTextToDayNumber(text)), expected) << text;
      }
    }
  // Day number 0 stands for no date, so it must give an empty optional and not the first day of
  // the count.
  EXPECT_EQ(inspect::DayNumberDate(0), std::nullopt);
}

// One encoded number and the text it must be shown as. The count of bytes, 4 or 8, also chooses
// between single and double.
struct RealCase {
  std::vector<Byte> bytes;
  std::string text;
};

TEST(InspectReals, MbfValuesAsNumbers) {
  // The last byte is the exponent, biased by 0x80. The byte before it holds the sign in its top
  // bit, where the mantissa's leading 1 is implied. For 1.5, 0x40 becomes 0xC0, or 0.75, times 2
  // to the power 0x81 - 0x80. For 1000, 0x7A becomes 0xFA, or 250/256, times 1024.
  const RealCase cases[] = {
      {{0x00, 0x00, 0x40, 0x81}, "1.5"},
      {{0x00, 0x00, 0xC0, 0x81}, "-1.5"},
      {{0x00, 0x00, 0x7A, 0x8A}, "1000"},
      {{0x00, 0x50, 0x43, 0x91}, "100000"},
      {{0xFF, 0xFF, 0x7F, 0x9F}, "2147483520"},
      {{0x12, 0x34, 0x56, 0x00}, "0"},  // exponent 0: zero whatever the rest
      {{0, 0, 0, 0, 0, 0, 0x7A, 0x8A}, "1000"},
      {{0, 0, 0, 0, 0, 0, 0x40, 0x81}, "1.5"},
      {{0, 0, 0, 0, 0, 0, 0x20, 0x80}, "0.625"},
  };
  for (const RealCase& c : cases) {
    ShownField view{"v", "v", Field{0, c.bytes.size()}, c.bytes.size() == 4 ? Kind::MbfSingle : Kind::MbfDouble};
    inspect::Shown shown = inspect::Show(view, c.bytes, {});
    // Only the beginning of the text is compared, so whatever is shown after the number plays no
    // part here.
    EXPECT_EQ(shown.text.substr(0, c.text.size()), c.text);
  }
}

TEST(InspectFields, ShortRecordsShowWhatIsThere) {
  // Thirty bytes are too few for the whole city and end before the security level starts, which
  // gives both a field that is not whole and one reported as missing.
  std::vector<Byte> record(30, ' ');
  ShownField city{"city", "City", users_field::City, Kind::Text};
  ShownField level{"level", "Level", users_field::SecurityLevel, Kind::U8};
  ShownField bits{"bits", "Bits", users_field::ConfBits1, Kind::ConfBits, 0, 40};
  EXPECT_FALSE(inspect::Show(city, record, {}).whole);
  EXPECT_EQ(inspect::Show(city, record, {}).json, nullptr);
  EXPECT_EQ(inspect::Show(level, record, {}).text, "(missing: the record ends before it)");
  // The record stops two bytes into the bit set. Both bytes are 0xFF, so 2 * 8 = 16 conferences
  // have their bit set and the JSON has 16 elements, though the field is not whole.
  std::vector<Byte> partBits(users_field::ConfBits1.offset + 2, 0xFF);
  inspect::Shown shown = inspect::Show(bits, partBits, {});
  EXPECT_FALSE(shown.whole);
  EXPECT_EQ(shown.json.size(), 16u);  // the two bytes that are there
}

// A door permissions file names the fields as zibrel-inspect shows them:
// every name zibrel takes is the label of the same place of USERS.SYS.
TEST(InspectFields, DoorPermissionNamesAreTheLabelsOfTheSamePlaces) {
  std::vector<ShownField> record = inspect::UsersSysRecordFields();
  // The loop below indexes both lists by the same unit number, so a differing length has to end
  // the test here.
  ASSERT_EQ(record.size(), UsersSysRecordFieldCount);
  for (size_t unit = 0; unit < UsersSysRecordFieldCount; ++unit) {
    EXPECT_EQ(record[unit].label, DoorUnitName(unit));
    EXPECT_EQ(record[unit].field.offset, UsersSysRecordNames[unit].field.offset);
    EXPECT_EQ(record[unit].field.width, UsersSysRecordNames[unit].field.width);
  }
  std::vector<uint8_t> header(UsersSysHeaderSize, 0);
  header[6] = UsersSysRecordSize;  // a TPA door's file of 40 conferences
  header[8] = 40;
  // One bit for each of 40 conferences takes 5 bytes, so this value has to change along with the
  // conference count. Both are low bytes; their high bytes stay zero from the fill.
  header[12] = 5;
  std::vector<ShownField> tables = inspect::UsersSysTableFields(header);
  // The tables come in a fixed order: the last-read table, then each bit set, then the TPA
  // section. The indexes below rely on it.
  ASSERT_EQ(tables.size(), 1 + BitSetCount + 1);
  EXPECT_EQ(tables[0].label, DoorUnitName(LastReadUnit));
  for (size_t n = 0; n < BitSetCount; ++n) EXPECT_EQ(tables[1 + n].label, DoorUnitName(FirstBitSetUnit + n));
  EXPECT_EQ(tables.back().label, DoorUnitName(TpaSectionUnit));
}

TEST(InspectHexDump, LinesAreThoseOfHexdumpWithRepeatsSqueezed) {
  // 52 bytes make three full lines of 16 and one of 4. The second and third lines are both all
  // zero, so the third, at 0x215, is squeezed to an asterisk. The closing address is 0x1F5 + 52 =
  // 0x229.
  std::vector<Byte> bytes(52, 0);
  for (Byte i = 0; i < 10; ++i) bytes[i] = static_cast<Byte>('A' + i);
  // This byte and the 0x7F at the end are not printable ASCII, so the right-hand column must show
  // each as a dot.
  bytes[10] = 0x81;
  bytes[51] = 0x7F;
  EXPECT_EQ(inspect::HexDump(bytes, 0x1F5),
            (std::vector<std::string>{
                "000001f5  41 42 43 44 45 46 47 48  49 4a 81 00 00 00 00 00  |ABCDEFGHIJ......|",
                "00000205  00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00  |................|",
                "*",
                "00000225  00 00 00 7f                                       |....|",
                "00000229",
            }));
  // Even with no bytes to dump, the closing line with the end address is still given.
  EXPECT_EQ(inspect::HexDump({}, 7), std::vector<std::string>{"00000007"});
}

// Reduces each change to its region and key in the order reported, so that comparing whole lists
// also catches a surplus, missing or misplaced change.
std::vector<std::string> FieldsNamed(const std::vector<inspect::Change>& changes) {
  std::vector<std::string> names;
  for (const inspect::Change& c : changes) names.push_back(c.region + " " + c.field.key);
  return names;
}

TEST(InspectChanges, EachChangedByteIsNamedByItsField) {
  // Records of USERS are numbered from 1, so an offset of one record size falls in record 2, and
  // two record sizes in record 3.
  ByteVector before = UsersFile(3), after = before;
  PutText(after, Field{UsersRecordSize + users_field::City.offset, users_field::City.width}, "ELSEWHERE");
  // This is the exponent byte of a four-byte MBF single. With a zero mantissa, 0x81 means 0.5 * 2,
  // which is why the decoded value below is 1.
  after[UsersRecordSize + LastReadSingle(5).offset + 3] = 0x81;
  // Flipping every bit changes the byte whatever it held before, so the test needs no knowledge of
  // the file's contents.
  after[2 * UsersRecordSize + users_field::Reserved.offset] ^= 0xFF;
  std::vector<inspect::Change> changes = inspect::ChangesIn(inspect::HostFile::Users, before, after);
  EXPECT_EQ(FieldsNamed(changes),
            (std::vector<std::string>{"record 2 city", "record 2 lastRead.5", "record 3 reserved"}));
  EXPECT_EQ(changes[0].offset, UsersRecordSize + users_field::City.offset);
  EXPECT_EQ(changes[0].after.json, "ELSEWHERE");
  EXPECT_EQ(changes[1].after.json, 1);

  ByteVector ext = ExtUserFile(4, 2), extAfter = ext;
  // EXTUSER records are numbered from 0, unlike those of USERS: two record sizes into the file is
  // record 2.
  size_t entries = 2 * ExtUserRecordSize(4) + ExtFixedSize;
  extAfter[entries + 5] ^= 0x80;                 // conference 41's flags
  extAfter[2 * ExtUserRecordSize(4) + 1] ^= 1;  // an uninterpreted byte
  // The changes are expected in file order, not in the order they were made above: byte 1 lies
  // before the conference entries.
  EXPECT_EQ(FieldsNamed(inspect::ChangesIn(inspect::HostFile::ExtUser, ext, extAfter)),
            (std::vector<std::string>{"record 2 byte1", "record 2 conference.41.flags"}));

  ByteVector grown = before;
  // Two bytes after three whole records begin a fourth that is cut short within its name. That
  // record did not exist before, so the old value must be null, not empty text.
  grown.resize(grown.size() + 2, 'X');
  std::vector<inspect::Change> added = inspect::ChangesIn(inspect::HostFile::Users, before, grown);
  ASSERT_EQ(FieldsNamed(added), (std::vector<std::string>{"record 4 name"}));
  EXPECT_EQ(added[0].before.json, nullptr);
}

// A USERS file of 60,000 records that is never held whole: its bytes come
// from a function, which notes every part asked for.
TEST(InspectChanges, OnlyTheRecordAroundTheWrittenBytesIsRead) {
  constexpr uint64_t Records = 60000, Written = 42000;
  const uint64_t recordStart = (Written - 1) * UsersRecordSize;
  std::vector<std::pair<uint64_t, uint64_t>> asked;
  // Stands in for the disk: returns blanks for any range and notes the range, so the test can
  // check afterwards how far the reading went.
  auto blanks = [&](uint64_t offset, uint64_t length) {
    asked.emplace_back(offset, length);
    return std::vector<Byte>(length, ' ');
  };
  std::string city = "ELSEWHERE";
  // The file exists before and after at an unchanged size, and its one patch holds the nine bytes
  // of the new city.
  inspect::ChangedFile file{"USERS", true, true, Records * UsersRecordSize, Records * UsersRecordSize,
                            Records * UsersRecordSize,
                            {{recordStart + users_field::City.offset, std::vector<uint8_t>(city.begin(), city.end())}}};
  std::vector<inspect::Change> changes = inspect::ChangesIn(inspect::HostFile::Users, inspect::FileVersions(file, blanks));
  ASSERT_EQ(FieldsNamed(changes), std::vector<std::string>{"record 42000 city"});
  EXPECT_EQ(changes[0].after.json, "ELSEWHERE");
  EXPECT_EQ(changes[0].before.json, "");
  // Without this, a run that never asked for any bytes would pass the loop below with nothing
  // checked.
  ASSERT_FALSE(asked.empty());
  for (auto [offset, length] : asked) {
    EXPECT_GE(offset, recordStart);
    EXPECT_LE(offset + length, recordStart + UsersRecordSize);
  }
}

// Splitting only where the changes are gives the units that splitting
// everything gives, less those that hold no change.
TEST(InspectChanges, SplittingAtTheChangesKeepsTheUnitsThatHoldThem) {
  ShownField lastRead{"lastRead", "Last read", Field{0, 40}, Kind::I32Table, 40};
  ShownField entries{"entries", "Entries", Field{40, 20}, Kind::ExtEntries, 40};
  // The widths must agree with the layout numbers: 3 + 5 * 2 = 13 here, and 0 + 5 * 2 = 10 for the
  // next section. The five fields lie end to end over bytes 0 to 83.
  ShownField section{"section.A", "Section of A", Field{60, 13}, Kind::Section, 0, 5, 3, 2};
  ShownField noStatic{"section.B", "Section of B", Field{73, 10}, Kind::Section, 0, 5, 0, 2};
  ShownField level{"level", "Level", Field{83, 1}, Kind::U8};
  const inspect::Fields fields = {lastRead, entries, section, noStatic, level};
  // Each list must be in ascending order, as the binary search below requires. Together they touch
  // first and last bytes of fields, several bytes in one field, and no byte at all.
  const std::vector<std::vector<uint64_t>> cases = {
      {}, {0}, {3, 4, 39}, {40, 44, 45, 59}, {60, 62, 63, 72}, {73, 74, 82}, {83}, {1, 41, 61, 65, 75, 83}};
  for (const std::vector<uint64_t>& offsets : cases) {
    std::vector<std::string> expected, got;
    for (const ShownField& f : inspect::ForChanges(fields)) {
      // Finds the first changed offset at or after the unit's start; the unit holds a change if
      // that offset is before its end. For the level at 83, offset 83 is found and is below 84.
      auto at = std::lower_bound(offsets.begin(), offsets.end(), f.field.offset);
      if (at != offsets.end() && *at < f.field.End()) expected.push_back(f.key + "@" + std::to_string(f.field.offset));
    }
    for (const ShownField& f : inspect::ForChangesAt(fields, offsets))
      got.push_back(f.key + "@" + std::to_string(f.field.offset));
    EXPECT_EQ(got, expected) << ::testing::PrintToString(offsets);
  }
}

struct WriteAt {
  uint32_t at;
  std::string bytes;
};

// Writes that touch, overlap, bridge and pass the end of a file on the
// disk, held against a model of the file; the disk's file stays as it was.
TEST(InspectOverlay, ReadsGiveTheDiskBytesUnderWhatTheRunWrote) {
  NodeDir dir;
  std::string disk;
  for (int i = 0; i < 1000; ++i) disk.push_back(static_cast<char>('a' + i % 26));
  dir.Write("DATA", disk);
  const WriteAt writes[] = {
      {100, "AAAA"},                 // a patch of its own
      {104, "BB"},                   // touches its end
      {98, "CCC"},                   // overlaps its start
      {200, "D"},                    // apart
      {150, std::string(60, 'E')},   // reaches over the patch at 200
      {1004, "FF"},                  // past the end: zero bytes fill the gap
  };
  std::string model = disk;
  for (const WriteAt& w : writes) {
    // The model must grow before the replace. The write at 1004 takes it from 1000 to 1006 bytes,
    // leaving zeros at 1000 to 1003.
    if (model.size() < w.at + w.bytes.size()) model.resize(w.at + w.bytes.size(), '\0');
    model.replace(w.at, w.bytes.size(), w.bytes);
  }
  std::filesystem::path here = std::filesystem::current_path();
  // The services are given bare file names, which are looked up in the current directory, so the
  // process works from the node's directory until the outcome is taken.
  std::filesystem::current_path(dir.Path());
  HostDos host;
  inspect::OverlayDos overlay(host);
  DosHandle h = NoHandle;
  ASSERT_EQ(overlay.OpenFile("DATA", AccessReadWrite, h), 0);
  uint32_t position = 0;
  uint16_t n = 0;
  for (const WriteAt& w : writes) {
    overlay.MoveFilePointer(h, static_cast<int32_t>(w.at), SeekFromStart, position);
    ASSERT_EQ(overlay.WriteFile(h, w.bytes.data(), static_cast<uint16_t>(w.bytes.size()), n), 0);
  }
  overlay.CloseFile(h);
  // Read back through a read-only handle, in pieces that cut across the patches.
  ASSERT_EQ(overlay.OpenFile("data", AccessReadOnly, h), 0);
  std::string back;
  // Seven does not divide 1006, so the pieces fall across patch edges and the last one has 5
  // bytes. A read of 0 bytes then ends the loop.
  char piece[7];
  while (overlay.ReadFile(h, piece, sizeof piece, n) == 0 && n > 0) back.append(piece, n);
  // Moving by 0 from the end yields the file's size, which must include the bytes added only in
  // memory.
  overlay.MoveFilePointer(h, 0, SeekFromEnd, position);
  overlay.CloseFile(h);
  inspect::RunOutcome outcome = overlay.Outcome(0);
  std::filesystem::current_path(here);
  EXPECT_EQ(back, model);
  EXPECT_EQ(position, model.size());
  EXPECT_EQ(dir.Read("DATA"), disk);

  // Opening the file as DATA and then as data must still count as one file.
  ASSERT_EQ(outcome.changed.size(), 1u);
  const inspect::ChangedFile& data = outcome.changed[0];
  EXPECT_EQ(data.sizeBefore, 1000u);
  EXPECT_EQ(data.keptBefore, 1000u);
  EXPECT_EQ(data.sizeAfter, model.size());
  // Only what was written is held: three patches, 70 bytes of the file's 1006.
  std::vector<std::pair<uint64_t, size_t>> patches;
  for (const inspect::Patch& p : data.patches) patches.emplace_back(p.offset, p.bytes.size());
  // The writes at 100, 104 and 98 join into bytes 98 to 105. The 60 bytes from 150 swallow the
  // single byte at 200. The write past the end keeps its own offset, without the gap.
  EXPECT_EQ(patches, (std::vector<std::pair<uint64_t, size_t>>{{98, 8}, {150, 60}, {1004, 2}}));

  const std::vector<Byte> diskBytes(disk.begin(), disk.end());
  // Supplies the old bytes and cuts a request off at the disk file's 1000 bytes. A request has to
  // start at or before 1000 for the range to be valid.
  inspect::FileVersions versions(data, [&](uint64_t offset, uint64_t length) {
    return std::vector<Byte>(diskBytes.begin() + static_cast<std::ptrdiff_t>(offset),
                             diskBytes.begin() + static_cast<std::ptrdiff_t>(std::min(offset + length, uint64_t{1000})));
  });
  // Asking for more than the file holds must give just its 1006 bytes.
  std::vector<Byte> after = versions.After(0, 2000);
  EXPECT_EQ(std::string(after.begin(), after.end()), model);
  // Spans are pairs of start and end, the end excluded. The last starts at 1000, not at the
  // patch's 1004, because the zeros filling the gap are new bytes too.
  EXPECT_EQ(versions.Spans(), (std::vector<std::pair<uint64_t, uint64_t>>{{98, 106}, {150, 210}, {1000, 1006}}));
}

TEST(InspectOverlay, WritesStayInMemory) {
  NodeDir dir;
  dir.Write("DATA", "abcdef");
  dir.Write("OLD", "old contents");
  std::filesystem::path here = std::filesystem::current_path();
  std::filesystem::current_path(dir.Path());
  HostDos host;
  inspect::OverlayDos overlay(host);
  DosHandle h = NoHandle;
  // Created anew, a file shows none of its bytes on the disk.
  ASSERT_EQ(overlay.CreateFile("OLD", h), 0);
  uint16_t written = 0;
  overlay.WriteFile(h, "new", 3, written);
  overlay.CloseFile(h);
  ASSERT_EQ(overlay.OpenFile("OLD", AccessReadOnly, h), 0);
  char old[16] = {};
  uint16_t oldRead = 0;
  overlay.ReadFile(h, old, sizeof old, oldRead);
  overlay.CloseFile(h);
  EXPECT_EQ(std::string(old, oldRead), "new");
  ASSERT_EQ(overlay.OpenFile("data", AccessReadWrite | ShareDenyNone, h), 0);
  uint32_t position = 0;
  uint16_t n = 0;
  // Position 8 is two bytes past the end of the six-byte file, so the write must leave two zero
  // bytes between the old contents and XY.
  overlay.MoveFilePointer(h, 8, SeekFromStart, position);
  EXPECT_EQ(overlay.WriteFile(h, "XY", 2, n), 0);
  overlay.CloseFile(h);
  ASSERT_EQ(overlay.OpenFile("DATA", AccessReadOnly, h), 0);
  char back[16] = {};
  overlay.ReadFile(h, back, sizeof back, n);
  overlay.CloseFile(h);
  EXPECT_EQ(std::string(back, n), "abcdef\0\0XY"s);
  EXPECT_EQ(overlay.CreateNewFile("NEW", "", h), 0);
  overlay.CloseFile(h);
  // A search must also find a file that exists only in memory.
  EXPECT_EQ(overlay.FindFirst("NEW", AttributeAnyEntry), 0);
  // The deletion hides the file from later opens in this run, while the checks below find it
  // unchanged on the disk.
  EXPECT_EQ(overlay.DeleteFile("DATA"), 0);
  EXPECT_EQ(overlay.OpenFile("DATA", AccessReadOnly, h), dos_error::FileNotFound);

  EXPECT_EQ(dir.Read("DATA"), "abcdef");
  EXPECT_EQ(dir.Read("OLD"), "old contents");
  EXPECT_FALSE(dir.Exists("NEW"));
  inspect::RunOutcome outcome = overlay.Outcome(7);
  // The checks below look at the decoded copy, so they cover the encoding as well as what the
  // overlay recorded.
  std::optional<inspect::RunOutcome> sent = inspect::DecodeOutcome(inspect::EncodeOutcome(outcome));
  std::filesystem::current_path(here);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->exitCode, 7);
  // NEW is absent because it was created but no bytes were written to it. The file data stays
  // listed although it was deleted later.
  EXPECT_EQ(sent->writtenTo, (std::vector<std::string>{"OLD", "data"}));
  ASSERT_EQ(sent->changed.size(), 3u);
  const inspect::ChangedFile& replaced = sent->changed[2];
  EXPECT_EQ(replaced.name, "OLD");
  EXPECT_EQ(replaced.sizeBefore, 12u);
  // Creating the file anew discarded all 12 old bytes, so none are kept and the three new ones
  // make up the whole file.
  EXPECT_EQ(replaced.keptBefore, 0u);
  EXPECT_EQ(replaced.sizeAfter, 3u);
  ASSERT_EQ(replaced.patches.size(), 1u);
  EXPECT_EQ(std::string(replaced.patches[0].bytes.begin(), replaced.patches[0].bytes.end()), "new");
  EXPECT_EQ(sent->changed[0].name, "data");
  EXPECT_TRUE(sent->changed[0].existedBefore);
  EXPECT_FALSE(sent->changed[0].existsAfter);
  EXPECT_EQ(sent->changed[0].sizeBefore, 6u);
  EXPECT_EQ(sent->changed[0].sizeAfter, 0u);
  EXPECT_EQ(sent->changed[1].name, "NEW");
  EXPECT_FALSE(sent->changed[1].existedBefore);
  EXPECT_TRUE(sent->changed[1].existsAfter);
  // An encoding cut off after 30 characters must give no outcome at all, not a partial one.
  EXPECT_FALSE(inspect::DecodeOutcome(inspect::EncodeOutcome(outcome).substr(0, 30)));
}

}  // namespace
}  // namespace zibrel::test
