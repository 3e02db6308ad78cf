// The parts of zibrel-inspect on their own: decoded values against the
// program's encodings, the naming of changed bytes, and the services that
// keep a run's writes in memory.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "common/encodings.h"
#include "hostrecords/extuser.h"
#include "hostrecords/users.h"
#include "platform/native_dos.h"
#include "support/host_files.h"
#include "support/node_dir.h"
#include "tools/inspect/layouts.h"
#include "tools/inspect/overlay_dos.h"
#include "tools/inspect/preview.h"
#include "tools/inspect/values.h"

namespace zibrel::test {
namespace {

using namespace std::string_literals;
using inspect::ShownField;
using inspect::Kind;

TEST(InspectDates, EveryDayTheProgramCountsReadsBackAsItsDate) {
  const std::string LastDay = "2079-06-05";
  const int monthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  for (int year = 1980; year <= 2079; ++year)
    for (int month = 1; month <= 12; ++month) {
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
  EXPECT_EQ(inspect::DayNumberDate(0), std::nullopt);
}

struct RealCase {
  std::vector<Byte> bytes;
  std::string text;
};

TEST(InspectReals, MbfValuesAsNumbers) {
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
    EXPECT_EQ(shown.text.substr(0, c.text.size()), c.text);
  }
}

TEST(InspectFields, ShortRecordsShowWhatIsThere) {
  std::vector<Byte> record(30, ' ');
  ShownField city{"city", "City", users_field::City, Kind::Text};
  ShownField level{"level", "Level", users_field::SecurityLevel, Kind::U8};
  ShownField bits{"bits", "Bits", users_field::ConfBits1, Kind::ConfBits, 0, 40};
  EXPECT_FALSE(inspect::Show(city, record, {}).whole);
  EXPECT_EQ(inspect::Show(city, record, {}).json, nullptr);
  EXPECT_EQ(inspect::Show(level, record, {}).text, "(missing: the record ends before it)");
  std::vector<Byte> partBits(users_field::ConfBits1.offset + 2, 0xFF);
  inspect::Shown shown = inspect::Show(bits, partBits, {});
  EXPECT_FALSE(shown.whole);
  EXPECT_EQ(shown.json.size(), 16u);  // the two bytes that are there
}

std::vector<std::string> FieldsNamed(const std::vector<inspect::Change>& changes) {
  std::vector<std::string> names;
  for (const inspect::Change& c : changes) names.push_back(c.region + " " + c.field.key);
  return names;
}

TEST(InspectChanges, EachChangedByteIsNamedByItsField) {
  ByteVector before = UsersFile(3), after = before;
  PutText(after, Field{UsersRecordSize + users_field::City.offset, users_field::City.width}, "ELSEWHERE");
  after[UsersRecordSize + LastReadSingle(5).offset + 3] = 0x81;
  after[2 * UsersRecordSize + users_field::Reserved.offset] ^= 0xFF;
  std::vector<inspect::Change> changes = inspect::ChangesIn(inspect::HostFile::Users, before, after);
  EXPECT_EQ(FieldsNamed(changes),
            (std::vector<std::string>{"record 2 city", "record 2 lastRead.5", "record 3 reserved"}));
  EXPECT_EQ(changes[0].offset, UsersRecordSize + users_field::City.offset);
  EXPECT_EQ(changes[0].after.json, "ELSEWHERE");
  EXPECT_EQ(changes[1].after.json, 1);

  ByteVector ext = ExtUserFile(4, 2), extAfter = ext;
  size_t entries = 2 * ExtUserRecordSize(4) + ExtFixedSize;
  extAfter[entries + 5] ^= 0x80;                 // conference 41's flags
  extAfter[2 * ExtUserRecordSize(4) + 1] ^= 1;  // an uninterpreted byte
  EXPECT_EQ(FieldsNamed(inspect::ChangesIn(inspect::HostFile::ExtUser, ext, extAfter)),
            (std::vector<std::string>{"record 2 bytes 1", "record 2 conference.41.flags"}));

  ByteVector grown = before;
  grown.resize(grown.size() + 2, 'X');
  std::vector<inspect::Change> added = inspect::ChangesIn(inspect::HostFile::Users, before, grown);
  ASSERT_EQ(FieldsNamed(added), (std::vector<std::string>{"record 4 name"}));
  EXPECT_EQ(added[0].before.json, nullptr);
}

TEST(InspectOverlay, WritesStayInMemory) {
  NodeDir dir;
  dir.Write("DATA", "abcdef");
  std::filesystem::path here = std::filesystem::current_path();
  std::filesystem::current_path(dir.Path());
  NativeDos disk;
  inspect::OverlayDos overlay(disk);
  DosHandle h = NoHandle;
  ASSERT_EQ(overlay.OpenFile("data", AccessReadWrite | ShareDenyNone, h), 0);
  uint32_t position = 0;
  uint16_t n = 0;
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
  EXPECT_EQ(overlay.FindFirst("NEW", AttributeAnyEntry), 0);
  EXPECT_EQ(overlay.DeleteFile("DATA"), 0);
  EXPECT_EQ(overlay.OpenFile("DATA", AccessReadOnly, h), dos_error::FileNotFound);

  EXPECT_EQ(dir.Read("DATA"), "abcdef");
  EXPECT_FALSE(dir.Exists("NEW"));
  inspect::RunOutcome outcome = overlay.Outcome(7);
  std::optional<inspect::RunOutcome> sent = inspect::DecodeOutcome(inspect::EncodeOutcome(outcome));
  std::filesystem::current_path(here);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->exitCode, 7);
  EXPECT_EQ(sent->writtenTo, std::vector<std::string>{"data"});
  ASSERT_EQ(sent->changed.size(), 2u);
  EXPECT_EQ(sent->changed[0].name, "data");
  EXPECT_TRUE(sent->changed[0].existedBefore);
  EXPECT_FALSE(sent->changed[0].existsAfter);
  EXPECT_EQ(sent->changed[1].name, "NEW");
  EXPECT_FALSE(sent->changed[1].existedBefore);
  EXPECT_TRUE(sent->changed[1].existsAfter);
  EXPECT_FALSE(inspect::DecodeOutcome(inspect::EncodeOutcome(outcome).substr(0, 30)));
}

}  // namespace
}  // namespace zibrel::test
