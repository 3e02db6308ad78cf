// The user record mapping between the USERS record and the USERS.SYS user
// record: the build before a door, the apply after it, and the round trip.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "common/encodings.h"
#include "doorfile/user_mapping.h"
#include "doorfile/users_sys.h"
#include "hostrecords/users.h"
#include "hostrecords/users_inf.h"

namespace zibrel::test {
namespace {

using namespace std::string_literals;
namespace U = users_field;
namespace S = users_sys_field;

constexpr int32_t Int32Max = std::numeric_limits<int32_t>::max();
constexpr int32_t Int32Min = std::numeric_limits<int32_t>::min();

// MbfDouble bytes of a few values, as the host stores them.
const MbfDouble Mbf0{};
// The last byte is the exponent, and one step doubles the value: Mbf1000 with 0x8A and Mbf2000
// with 0x8B have the same bytes before it. The top bit of the byte before the exponent is the
// sign, which is all that sets MbfInt32Min apart from Mbf2To31.
const MbfDouble Mbf1{0, 0, 0, 0, 0, 0, 0x00, 0x81};
const MbfDouble Mbf1000{0, 0, 0, 0, 0, 0, 0x7A, 0x8A};
const MbfDouble Mbf1000Half{0, 0, 0, 0, 0, 0x20, 0x7A, 0x8A};  // 1000.5
const MbfDouble Mbf2000{0, 0, 0, 0, 0, 0, 0x7A, 0x8B};
const MbfDouble MbfInt32Max{0, 0, 0, 0xFE, 0xFF, 0xFF, 0x7F, 0x9F};
const MbfDouble MbfInt32Min{0, 0, 0, 0, 0, 0, 0x80, 0xA0};
const MbfDouble Mbf2To31{0, 0, 0, 0, 0, 0, 0x00, 0xA0};       // 2 GiB
const MbfDouble Mbf5GiB{0, 0, 0, 0, 0, 0, 0x20, 0xA1};
const MbfDouble MbfMinus2To32{0, 0, 0, 0, 0, 0, 0x80, 0xA1};

std::string Blanks(size_t n) { return std::string(n, ' '); }

// A text into a host field, blank-filled to the field's width.
void Put(Bytes record, Field f, const std::string& text) {
  // The text must be no longer than the field, since the count of blanks is an unsigned
  // difference. Filling to the full width also wipes what the field held before, which matters to
  // the tests that Put a shorter text over a realistic record.
  std::string padded = text + Blanks(f.width - text.size());
  std::copy(padded.begin(), padded.end(), record.begin() + static_cast<std::ptrdiff_t>(f.offset));
}
// Bytes as they are into a field (of a door record: NULs included).
void PutRaw(Bytes record, Field f, const std::string& bytes) {
  // A longer value would run into the next field. The assertion leaves only this helper, not the
  // test that called it. A shorter value is allowed and leaves the rest of the field as it was, so
  // old text can still stand behind a NUL.
  ASSERT_LE(bytes.size(), f.width);
  std::copy(bytes.begin(), bytes.end(), record.begin() + static_cast<std::ptrdiff_t>(f.offset));
}
// The full width comes back, blanks and NULs included, so a comparison also checks the padding.
std::string Text(ConstBytes record, Field f) { return ReadText(record, f); }
MbfDouble Real(ConstBytes record, Field f) { return ReadArray<8>(record, f); }

// A caller's record as the host keeps it: blank-padded texts, integral
// counters, a last conference below 255 with 0 in the wide field.
UsersRecord RealisticRecord(char deleteMark = 'N') {
  // With a delete mark of Y or N these values survive a build and an apply byte for byte, which
  // RecordLeftAsBuiltComesBackUnchanged needs: the totals have no fraction and fit in 32 bits, and
  // the wide conference field is 0 beside a byte below 255.
  UsersRecord r{};
  Put(r, U::Name, "JOHN DOE");
  Put(r, U::City, "SPRINGFIELD");
  Put(r, U::Password, "SECRET");
  Put(r, U::BusinessPhone, "555-123-4567");
  Put(r, U::HomePhone, "555-765-4321");
  Put(r, U::LastCallDate, "230514");
  Put(r, U::LastCallTime, "14:32");
  WriteU8(r, U::ExpertMode, 'Y');
  WriteU8(r, U::Protocol, 'Z');
  WriteU8(r, U::PackedFlags, 0x5A);
  Put(r, U::LastScanDate, "230501");
  WriteU8(r, U::SecurityLevel, 110);
  WriteU16(r, U::NumberOfCalls, 1234);
  WriteU8(r, U::PageLength, 23);
  WriteU16(r, U::FilesUploaded, 17);
  WriteU16(r, U::FilesDownloaded, 321);
  WriteArray(r, U::BytesToday, Mbf1000);
  Put(r, U::Comment1, "LIKES DOORS");
  Put(r, U::Comment2, "SYSOP NOTE");
  WriteU16(r, U::MinutesUsed, 45);
  Put(r, U::SubscriptionEnd, "241231");
  WriteU8(r, U::LaterSecurityLevel, 20);
  WriteU8(r, U::LastConference, 12);
  PutRaw(r, U::ConfBits1, "\x01\x02\x04\x08\x10");
  // The s suffix makes a std::string of the full length; without it the text would end at the
  // first 0x00 and only the 0x80 would be written.
  PutRaw(r, U::ConfBits2, "\x80\x00\x00\x00\x81"s);
  PutRaw(r, U::ConfBits3, "\xFF\x00\xFF\x00\x0F"s);
  WriteArray(r, U::TotalDownloaded, Mbf1);
  WriteArray(r, U::TotalUploaded, Mbf1000);
  WriteU8(r, U::DeleteMark, static_cast<Byte>(deleteMark));
  for (size_t n = 0; n < UsersRecordConfs; ++n)
    WriteArray(r, LastReadSingle(n), Int32ToMbfSingle(static_cast<int32_t>(10 * n)));
  WriteI32(r, U::UsersInfRecNo, 7);
  WriteU8(r, U::Reserved, 0xA5);
  WriteU16(r, U::ExtUserRecNo, 3);
  PutRaw(r, U::Carried4, "\x01\x02\x03\x04");
  PutRaw(r, U::Carried2, "\x05\x06");
  WriteU16(r, U::LastConferenceWide, 0);
  return r;
}

// What a run holds after the host records were read: the USERS record, the
// USERS.INF base part with its two message counters, 40 conferences.
RunState StateFor(const UsersRecord& record) {
  RunState s;
  s.usersRecord = record;
  s.usersInfRecNo = ReadI32(record, U::UsersInfRecNo);
  // The base part needs its size first, as the two writes below go into it. The build takes
  // MessagesRead and MessagesLeft from here, not from the USERS record.
  s.usersInf.base.assign(MinBaseBytes, 0);
  WriteI32(s.usersInf.base, users_inf_base_field::MessagesRead, 4321);
  WriteI32(s.usersInf.base, users_inf_base_field::MessagesLeft, 99);
  s.confCount = BaseConfs;
  s.bitSetSize = MinBitSetSize;
  CreateConfTables(s.confTables, s.confCount, s.bitSetSize, 0);
  return s;
}

// The build step of a run before a door: tables and user record.
RunState Built(const UsersRecord& record) {
  // The apply copies the conference tables back over the caller's bits and last-read numbers, so
  // for a record to come back unchanged the tables must be filled here, not just created as in
  // StateFor.
  RunState s = StateFor(record);
  BuildUsersSys(s);
  BuildUsersSysRecord(s);
  return s;
}

// ---------------------------------------------------------------------------
// Texts into NUL-terminated door fields

TEST(NulTextTest, TrimEndsTheTextAfterItsLastNonBlank) {
  struct Case {
    std::string source;
    std::string expected;  // n + 1 bytes
  };
  // The destination is one byte longer than the source. A NUL takes the place of the first
  // trailing blank, the other blanks are copied, and the extra last byte is a NUL too. Thus 8
  // characters and 17 blanks become the text, a NUL, the 16 blanks left over and the closing NUL:
  // 26 bytes.
  const Case cases[] = {
      {"JOHN DOE" + Blanks(17), "JOHN DOE\0"s + Blanks(16) + "\0"s},
      {"ABCDEFGHIJKLMNOPQRSTUVWXY", "ABCDEFGHIJKLMNOPQRSTUVWXY\0"s},
      {Blanks(24), "\0"s + Blanks(23) + "\0"s},
      {"J" + Blanks(24), "J\0"s + Blanks(23) + "\0"s},
      {"A B" + Blanks(2), "A B\0 \0"s},          // an inner blank is text
      {"AB\t" + Blanks(2), "AB\t\0 \0"s},        // so is a control character
      {"AB\0\0"s, "AB\0\0\0"s},                  // a NUL is no blank: nothing cut
  };
  for (const Case& c : cases) {
    std::vector<Byte> source(c.source.begin(), c.source.end());
    const std::vector<Byte> before = source;
    std::vector<Byte> destination(c.source.size() + 1, 0xEE);
    TrimToNulText(source, destination);
    EXPECT_EQ(std::string(destination.begin(), destination.end()), c.expected) << c.source;
    EXPECT_EQ(source, before);
  }
}

TEST(NulTextTest, CopyKeepsTrailingBlanks) {
  // Unlike the trim, the copy adds a NUL only in the extra last byte: 5 letters and 25 blanks fill
  // 30 bytes and the NUL is the 31st.
  const std::string source = "HELLO" + Blanks(25);
  std::vector<Byte> destination(31, 0xEE);
  CopyToNulText(std::vector<Byte>(source.begin(), source.end()), destination);
  EXPECT_EQ(std::string(destination.begin(), destination.end()), source + "\0"s);
}

// ---------------------------------------------------------------------------
// Build

TEST(BuildUsersSysRecordTest, MapsEveryField) {
  for (char mark : {'Y', 'N'}) {
    const RunState s = Built(RealisticRecord(mark));
    ConstBytes r(s.usersSysRecord);
    // Name and city go over trimmed, so a NUL follows the last letter. The password, the phone
    // numbers and the comments keep their trailing blanks: a phone number of 12 characters in a
    // 13-byte field is followed by one blank and then the NUL.
    EXPECT_EQ(Text(r, S::Name), "JOHN DOE\0"s + Blanks(16) + "\0"s);
    EXPECT_EQ(Text(r, S::City), "SPRINGFIELD\0"s + Blanks(12) + "\0"s);
    EXPECT_EQ(Text(r, S::Password), "SECRET" + Blanks(6) + "\0"s);
    EXPECT_EQ(Text(r, S::BusinessPhone), "555-123-4567 \0"s);
    EXPECT_EQ(Text(r, S::HomePhone), "555-765-4321 \0"s);
    EXPECT_EQ(ReadU16(r, S::LastCallDate), DateTextToDayNumber("230514"));
    EXPECT_EQ(Text(r, S::LastCallTime), "14:32\0"s);
    EXPECT_EQ(ReadU8(r, S::ExpertMode), 1);
    EXPECT_EQ(ReadU8(r, S::Protocol), 'Z');
    EXPECT_EQ(ReadU8(r, S::PackedFlags), 0x5A);
    // The year counted from 1980 starts at bit 9, the month at bit 5, and the day has the low five
    // bits: 43 * 512 + 5 * 32 + 1 = 22177. Last call and subscription end become day numbers
    // instead, so the date fields are not interchangeable.
    EXPECT_EQ(ReadU16(r, S::LastScanDate), (2023 - 1980) << 9 | 5 << 5 | 1);
    EXPECT_EQ(ReadU16(r, S::SecurityLevel), 110);
    EXPECT_EQ(ReadU16(r, S::NumberOfCalls), 1234);
    EXPECT_EQ(ReadU8(r, S::PageLength), 23);
    EXPECT_EQ(ReadU16(r, S::FilesUploaded), 17);
    EXPECT_EQ(ReadU16(r, S::FilesDownloaded), 321);
    EXPECT_EQ(ReadI32(r, S::BytesToday), 1000);
    EXPECT_EQ(Text(r, S::Comment1), "LIKES DOORS" + Blanks(19) + "\0"s);
    EXPECT_EQ(Text(r, S::Comment2), "SYSOP NOTE" + Blanks(20) + "\0"s);
    EXPECT_EQ(ReadU16(r, S::MinutesUsed), 45);
    EXPECT_EQ(ReadU16(r, S::SubscriptionEnd), DateTextToDayNumber("241231"));
    EXPECT_EQ(ReadU16(r, S::LaterSecurityLevel), 20);
    EXPECT_EQ(ReadU16(r, S::LastConference), 12);
    EXPECT_EQ(ReadI32(r, S::TotalDownloaded), 1);
    EXPECT_EQ(ReadI32(r, S::TotalUploaded), 1000);
    EXPECT_EQ(ReadU8(r, S::DeleteMark), mark == 'Y' ? 1 : 0);
    EXPECT_EQ(ReadI32(r, S::UsersInfRecNo), 7);
    EXPECT_EQ(ReadU8(r, S::AlwaysZero), 0);
    EXPECT_EQ(ReadU16(r, S::ExtUserRecNo), 3);
    EXPECT_EQ(Text(r, S::Carried4), "\x01\x02\x03\x04");
    EXPECT_EQ(Text(r, S::Carried2), "\x05\x06");
    EXPECT_EQ(ReadI32(r, S::MessagesRead), 4321);
    EXPECT_EQ(ReadI32(r, S::MessagesLeft), 99);
  }
}

TEST(BuildUsersSysRecordTest, FullLengthNameAndBlankCity) {
  UsersRecord u = RealisticRecord();
  Put(u, U::Name, "ABCDEFGHIJKLMNOPQRSTUVWXY");
  Put(u, U::City, "");
  const RunState s = Built(u);
  EXPECT_EQ(Text(s.usersSysRecord, S::Name), "ABCDEFGHIJKLMNOPQRSTUVWXY\0"s);
  EXPECT_EQ(Text(s.usersSysRecord, S::City), "\0"s + Blanks(23) + "\0"s);
}

// The password goes over as its 12 bytes; the byte after it and byte 201
// are never written, so they stay as the image held them.
TEST(BuildUsersSysRecordTest, BlankPasswordAndTheBytesItLeaves) {
  UsersRecord u = RealisticRecord();
  Put(u, U::Password, "");
  RunState fresh = Built(u);
  EXPECT_EQ(Text(fresh.usersSysRecord, S::Password), Blanks(12) + "\0"s);
  EXPECT_EQ(fresh.usersSysRecord[S::AlwaysZero.offset], 0);

  RunState used = StateFor(u);
  // This state skips BuildUsersSys and starts from an image of 0xEE, so the bytes that the record
  // step leaves out can be told from bytes it sets to 0. In the fresh state above both look alike.
  used.usersSysRecord.fill(0xEE);
  BuildUsersSysRecord(used);
  EXPECT_EQ(used.usersSysRecord[S::Password.End() - 1], 0xEE);
  EXPECT_EQ(used.usersSysRecord[S::AlwaysZero.offset], 0xEE);
}

TEST(BuildUsersSysRecordTest, MarksAndLastConference) {
  struct Case {
    Byte expert, deleteMark, lastConference;
    uint16_t wide;
    uint8_t sysExpert, sysDelete;
    uint16_t sysLastConference;
  };
  // A 255 in the byte sends the build to the wide field, whatever that holds: 255 with 300 gives
  // 300, and 255 with 0 gives 0, not 255. At 254 the byte still counts and the 7 beside it is
  // ignored.
  const Case cases[] = {
      {'Y', 'Y', 12, 300, 1, 1, 12},  // below 255 the wide field is not looked at
      {'y', 'y', 255, 0, 0, 0, 0},    // only an upper-case Y is on
      {'N', 'N', 255, 300, 0, 0, 300},
      {' ', 'X', 254, 7, 0, 0, 254},
  };
  for (const Case& c : cases) {
    UsersRecord u = RealisticRecord();
    WriteU8(u, U::ExpertMode, c.expert);
    WriteU8(u, U::DeleteMark, c.deleteMark);
    WriteU8(u, U::LastConference, c.lastConference);
    WriteU16(u, U::LastConferenceWide, c.wide);
    const RunState s = Built(u);
    EXPECT_EQ(ReadU8(s.usersSysRecord, S::ExpertMode), c.sysExpert) << c.expert;
    EXPECT_EQ(ReadU8(s.usersSysRecord, S::DeleteMark), c.sysDelete) << c.deleteMark;
    EXPECT_EQ(ReadU16(s.usersSysRecord, S::LastConference), c.sysLastConference)
        << int{c.lastConference} << "/" << c.wide;
  }
}

// ---------------------------------------------------------------------------
// Apply

TEST(ApplyUsersSysRecordTest, TakesTheDoorsChangesBack) {
  RunState s = Built(RealisticRecord());
  Bytes r(s.usersSysRecord);
  PutRaw(r, S::City, "AB\0STALE"s);              // shortened: no old tail, no NUL
  PutRaw(r, S::Password, "NEWPW\0XXXXXXX"s);
  PutRaw(r, S::BusinessPhone, "1234567890123\0"s);  // the whole width
  // Only the first byte is written, so the rest of the old number still stands behind the NUL. The
  // apply stops at the NUL and fills with blanks; the 13 blanks expected below show that none of
  // the old number comes back.
  PutRaw(r, S::HomePhone, "\0"s);                // emptied
  WriteU8(r, S::Protocol, 'X');
  WriteU8(r, S::PackedFlags, 0xA5);
  WriteU16(r, S::NumberOfCalls, 1235);
  WriteU8(r, S::PageLength, 24);
  WriteU16(r, S::FilesUploaded, 18);
  WriteU16(r, S::FilesDownloaded, 322);
  WriteI32(r, S::BytesToday, 1);
  PutRaw(r, S::Comment1, "NEW\0ZZZZZZZZ"s);
  PutRaw(r, S::Comment2, std::string(31, 'Q'));  // no NUL at all: the width counts
  WriteU16(r, S::MinutesUsed, 50);
  WriteI32(r, S::TotalDownloaded, 2000);
  WriteI32(r, S::TotalUploaded, 0);
  PutRaw(r, S::Carried4, "\x09\x08\x07\x06");
  PutRaw(r, S::Carried2, "\x05\x04");
  ApplyUsersSysRecord(s);

  ConstBytes u(s.usersRecord);
  EXPECT_EQ(Text(u, U::City), "AB" + Blanks(22));
  EXPECT_EQ(Text(u, U::Password), "NEWPW" + Blanks(7));
  EXPECT_EQ(Text(u, U::BusinessPhone), "1234567890123");
  EXPECT_EQ(Text(u, U::HomePhone), Blanks(13));
  EXPECT_EQ(ReadU8(u, U::Protocol), 'X');
  EXPECT_EQ(ReadU8(u, U::PackedFlags), 0xA5);
  EXPECT_EQ(ReadU16(u, U::NumberOfCalls), 1235);
  EXPECT_EQ(ReadU8(u, U::PageLength), 24);
  EXPECT_EQ(ReadU16(u, U::FilesUploaded), 18);
  EXPECT_EQ(ReadU16(u, U::FilesDownloaded), 322);
  EXPECT_EQ(Real(u, U::BytesToday), Mbf1);
  EXPECT_EQ(Text(u, U::Comment1), "NEW" + Blanks(27));
  EXPECT_EQ(Text(u, U::Comment2), std::string(30, 'Q'));
  EXPECT_EQ(ReadU16(u, U::MinutesUsed), 50);
  EXPECT_EQ(Real(u, U::TotalDownloaded), Mbf2000);
  EXPECT_EQ(Real(u, U::TotalUploaded), Mbf0);
  EXPECT_EQ(Text(u, U::Carried4), "\x09\x08\x07\x06");
  EXPECT_EQ(Text(u, U::Carried2), "\x05\x04");
}

TEST(ApplyUsersSysRecordTest, PasswordIsTakenOnlyWhenItsFirstByteIsSet) {
  struct Case {
    std::string sysPassword;
    std::string expected;
  };
  // A NUL as the first byte leaves the host's password as it is, whereas an emptied phone number
  // does blank the host's field. Blanks count as a password and are taken.
  const Case cases[] = {
      {"\0NEWPASSWORD\0"s, "SECRET" + Blanks(6)},  // cleared: the host's stays
      {Blanks(12) + "\0"s, Blanks(12)},
      {"ABCDEFGHIJKLM"s, "ABCDEFGHIJKL"},           // the 13th byte is never text
  };
  for (const Case& c : cases) {
    RunState s = Built(RealisticRecord());
    PutRaw(s.usersSysRecord, S::Password, c.sysPassword);
    ApplyUsersSysRecord(s);
    EXPECT_EQ(Text(s.usersRecord, U::Password), c.expected);
  }
}

TEST(ApplyUsersSysRecordTest, SecurityLevelsKeepTheirLowByte) {
  // USERS has one byte for a level and the door's record two, so the upper byte is dropped: 300 =
  // 256 + 44 gives 44, and 256 gives 0.
  const std::pair<uint16_t, uint8_t> cases[] = {{300, 44}, {255, 255}, {256, 0}, {5, 5}};
  for (auto [level, expected] : cases) {
    RunState s = Built(RealisticRecord());
    WriteU16(s.usersSysRecord, S::SecurityLevel, level);
    WriteU16(s.usersSysRecord, S::LaterSecurityLevel, level);
    ApplyUsersSysRecord(s);
    EXPECT_EQ(ReadU8(s.usersRecord, U::SecurityLevel), expected) << level;
    EXPECT_EQ(ReadU8(s.usersRecord, U::LaterSecurityLevel), expected) << level;
  }
}

TEST(ApplyUsersSysRecordTest, LastConferenceAndDeleteMark) {
  // The reverse of the build's choice: up to 254 the number goes in the byte and the wide field is
  // set to 0; from 255 on the byte is 255 and the wide field has the number. So 255 itself is
  // stored in both.
  const struct {
    uint16_t sysConference;
    uint8_t byte192;
    uint16_t wide;
  } conferences[] = {{0, 0, 0}, {254, 254, 0}, {255, 255, 255}, {300, 255, 300}, {65535, 255, 65535}};
  for (const auto& c : conferences) {
    UsersRecord u = RealisticRecord();
    // Starting from 255 and 1000 shows that both fields are rewritten: a door that chose
    // conference 0 must not leave the old 1000 behind.
    WriteU8(u, U::LastConference, 255);
    WriteU16(u, U::LastConferenceWide, 1000);
    RunState s = Built(u);
    WriteU16(s.usersSysRecord, S::LastConference, c.sysConference);
    ApplyUsersSysRecord(s);
    EXPECT_EQ(ReadU8(s.usersRecord, U::LastConference), c.byte192) << c.sysConference;
    EXPECT_EQ(ReadU16(s.usersRecord, U::LastConferenceWide), c.wide) << c.sysConference;
  }

  const std::pair<uint8_t, Byte> marks[] = {{0, 'N'}, {1, 'Y'}, {7, 'Y'}, {255, 'Y'}};
  for (auto [sysMark, expected] : marks) {
    // Any door value but 0 counts as deleted. The record starts with the opposite mark, so a mark
    // that the apply failed to write would differ from the expected one.
    RunState s = Built(RealisticRecord(sysMark == 0 ? 'Y' : 'N'));
    WriteU8(s.usersSysRecord, S::DeleteMark, sysMark);
    ApplyUsersSysRecord(s);
    EXPECT_EQ(ReadU8(s.usersRecord, U::DeleteMark), expected) << int{sysMark};
  }
}

TEST(ApplyUsersSysRecordTest, TakesTheFirst40ConferencesBack) {
  RunState s = Built(RealisticRecord());
  // The conference changes go into the tables, not into the user record. At one bit each, 40
  // conferences fill the 5 bytes, and index 39 is the last of the 40.
  s.confTables.Bitmap(2) = {0x11, 0x22, 0x33, 0x44, 0x55};
  s.confTables.lastRead[39] = 777;
  ApplyUsersSysRecord(s);
  EXPECT_EQ(Text(s.usersRecord, U::ConfBits2), "\x11\x22\x33\x44\x55");
  EXPECT_EQ(ReadArray<4>(s.usersRecord, LastReadSingle(39)), Int32ToMbfSingle(777));
}

// Whatever the door wrote, the USERS bytes that no field taken back covers
// keep their values: the name, the dates and time, expert mode, the record
// numbers, the reserved byte.
TEST(ApplyUsersSysRecordTest, BytesItDoesNotOwnSurvive) {
  UsersRecord pattern{};
  // An odd factor gives any 256 bytes in a row different values, and the door's record below gets
  // another series, so a byte copied by mistake is unlikely to match what was there.
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<Byte>(7 * i + 3);
  RunState s = StateFor(pattern);
  for (size_t i = 0; i < s.usersSysRecord.size(); ++i)
    s.usersSysRecord[i] = static_cast<Byte>(13 * i + 5);
  ApplyUsersSysRecord(s);

  // A field that the apply starts to write has to be added here, and the count at the end changed
  // with it. That count also catches a list that excuses too many bytes.
  const Field owned[] = {
      U::City, U::Password, U::BusinessPhone, U::HomePhone, U::Protocol, U::PackedFlags,
      U::SecurityLevel, U::NumberOfCalls, U::PageLength, U::FilesUploaded, U::FilesDownloaded,
      U::BytesToday, U::Comment1, U::Comment2, U::MinutesUsed, U::LaterSecurityLevel,
      U::LastConference, U::ConfBits1, U::ConfBits2, U::ConfBits3, U::TotalDownloaded,
      U::TotalUploaded, U::DeleteMark, U::LastReadSingles, U::Carried4, U::Carried2,
      U::LastConferenceWide};
  size_t kept = 0;
  for (size_t i = 0; i < pattern.size(); ++i) {
    bool isOwned = false;
    for (Field f : owned) isOwned = isOwned || (i >= f.offset && i < f.End());
    if (isOwned) continue;
    EXPECT_EQ(s.usersRecord[i], pattern[i]) << "USERS byte " << i;
    ++kept;
  }
  // Name 25, last call date and time 11, expert mode 1, last scan 6,
  // subscription end 6, USERS.INF record 4, reserved 1, EXTUSER record 2.
  EXPECT_EQ(kept, 56u);
}

// ---------------------------------------------------------------------------
// Build, then apply what the door left

TEST(UserMappingRoundTripTest, RecordLeftAsBuiltComesBackUnchanged) {
  struct Case {
    char deleteMark;
    std::string city;
    uint8_t lastConference;
    uint16_t wide;
  };
  // The conference pairs are ones that the apply itself would write: 0 in the wide field below
  // 255, and the number beside a 255. Other pairs do not come back as they were and belong in
  // DocumentedChanges.
  const Case cases[] = {
      {'N', "SPRINGFIELD", 12, 0},
      {'Y', "SPRINGFIELD", 0, 0},
      {'N', "", 255, 300},                         // an all-blank city
      {'Y', "ABCDEFGHIJKLMNOPQRSTUVWX", 255, 255}, // a full-width city
  };
  for (const Case& c : cases) {
    UsersRecord original = RealisticRecord(c.deleteMark);
    Put(original, U::City, c.city);
    WriteU8(original, U::LastConference, c.lastConference);
    WriteU16(original, U::LastConferenceWide, c.wide);
    RunState s = Built(original);
    ApplyUsersSysRecord(s);
    for (size_t i = 0; i < original.size(); ++i)
      EXPECT_EQ(s.usersRecord[i], original[i]) << "USERS byte " << i << ", city '" << c.city << "'";
  }
}

// Where the door's record cannot say what the host held, the round trip
// changes exactly the field concerned.
TEST(UserMappingRoundTripTest, DocumentedChanges) {
  struct Case {
    const char* what;
    void (*before)(Bytes);
    void (*after)(Bytes);
  };
  // The first function sets what the host held, the second what the round trip makes of it. With
  // 255 and 0 stored the door sees conference 0, so the apply writes 0 into both fields; with 12
  // and 300 the 300 does not reach the door and is replaced by 0. A total of 1000.5 reaches the
  // door as 1000 and goes back as 1000.
  const Case cases[] = {
      {"delete mark other than Y", [](Bytes u) { WriteU8(u, U::DeleteMark, 'X'); },
       [](Bytes u) { WriteU8(u, U::DeleteMark, 'N'); }},
      {"lower-case y delete mark", [](Bytes u) { WriteU8(u, U::DeleteMark, 'y'); },
       [](Bytes u) { WriteU8(u, U::DeleteMark, 'N'); }},
      {"wide field beside a byte below 255",
       [](Bytes u) {
         WriteU8(u, U::LastConference, 12);
         WriteU16(u, U::LastConferenceWide, 300);
       },
       [](Bytes u) {
         WriteU8(u, U::LastConference, 12);
         WriteU16(u, U::LastConferenceWide, 0);
       }},
      {"byte 255 with 0 in the wide field",
       [](Bytes u) {
         WriteU8(u, U::LastConference, 255);
         WriteU16(u, U::LastConferenceWide, 0);
       },
       [](Bytes u) {
         WriteU8(u, U::LastConference, 0);
         WriteU16(u, U::LastConferenceWide, 0);
       }},
      {"fraction of a counter", [](Bytes u) { WriteArray(u, U::BytesToday, Mbf1000Half); },
       [](Bytes u) { WriteArray(u, U::BytesToday, Mbf1000); }},
  };
  for (const Case& c : cases) {
    UsersRecord original = RealisticRecord();
    c.before(original);
    // The copy is taken after the first change, so the expected record differs from the original
    // only in what the second change sets, and any other altered byte fails the test.
    UsersRecord expected = original;
    c.after(expected);
    RunState s = Built(original);
    ApplyUsersSysRecord(s);
    for (size_t i = 0; i < original.size(); ++i)
      EXPECT_EQ(s.usersRecord[i], expected[i]) << c.what << ", USERS byte " << i;
  }
}

// The build holds a total beyond the signed 32-bit range at its limit; the
// apply keeps the host's 8 bytes while the door leaves that limit alone.
TEST(UserMappingRoundTripTest, CountersBeyond32Bits) {
  struct Case {
    MbfDouble stored;
    int32_t built;
  };
  const Case cases[] = {{Mbf5GiB, Int32Max}, {Mbf2To31, Int32Max}, {MbfMinus2To32, Int32Min}};
  const std::pair<Field, Field> counters[] = {{U::BytesToday, S::BytesToday},
                                              {U::TotalDownloaded, S::TotalDownloaded},
                                              {U::TotalUploaded, S::TotalUploaded}};
  for (auto [usersField, sysField] : counters) {
    for (const Case& c : cases) {
      UsersRecord original = RealisticRecord();
      WriteArray(original, usersField, c.stored);

      // A stored 5 GiB reaches the door as Int32Max. Finding that same value again, the apply
      // keeps the 8 bytes, so the total does not shrink to 2 GiB. This holds at the limits only:
      // in DocumentedChanges 1000.5 is rewritten although the door left its 1000 alone.
      RunState unchanged = Built(original);
      EXPECT_EQ(ReadI32(unchanged.usersSysRecord, sysField), c.built) << sysField.offset;
      ApplyUsersSysRecord(unchanged);
      EXPECT_EQ(Real(unchanged.usersRecord, usersField), c.stored) << sysField.offset;

      RunState changed = Built(original);
      WriteI32(changed.usersSysRecord, sysField, 1000);
      ApplyUsersSysRecord(changed);
      EXPECT_EQ(Real(changed.usersRecord, usersField), Mbf1000) << sysField.offset;

      // The stored bytes are kept only for the limit on their own side: Int32Min over a stored 5
      // GiB is a new value from the door and is written. Keeping them at either limit would lose
      // that change.
      RunState otherLimit = Built(original);
      WriteI32(otherLimit.usersSysRecord, sysField, c.built == Int32Max ? Int32Min : Int32Max);
      ApplyUsersSysRecord(otherLimit);
      EXPECT_EQ(Real(otherLimit.usersRecord, usersField),
                c.built == Int32Max ? MbfInt32Min : MbfInt32Max)
          << sysField.offset;
    }
    // A door that raises an ordinary total to the limit has it written.
    RunState raised = Built(RealisticRecord());
    // The stored total fits in 32 bits here, so Int32Max can't be its clamped form. To tell this
    // from the unchanged case above, the apply has to go by the host's bytes as well as the door's
    // number.
    WriteI32(raised.usersSysRecord, sysField, Int32Max);
    ApplyUsersSysRecord(raised);
    EXPECT_EQ(Real(raised.usersRecord, usersField), MbfInt32Max) << sysField.offset;
  }
}

}  // namespace
}  // namespace zibrel::test
