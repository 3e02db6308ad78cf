// The value encodings: pair numbers, date texts to day numbers and DOS
// dates, and MBF reals against 32-bit integers.
#include "common/encodings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace zibrel::test {
namespace {

std::string Hex(const Byte* bytes, size_t n) {
  std::string s;
  char buf[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", bytes[i]);
    s += buf;
  }
  return s;
}
template <size_t N>
std::string Hex(const std::array<Byte, N>& bytes) {
  return Hex(bytes.data(), N);
}

// ---------------------------------------------------------------------------
// Pair numbers

TEST(ReadPairNumberTest, ReadsOnlyACompleteNumber) {
  const struct {
    const char* pair;
    int32_t expected;
  } cases[] = {
      {" 9", 9},  {"09", 9},  {"9 ", 0},  {"  ", 0},  {" 3", 3},  {"3 ", 0},
      {"99", 99}, {"00", 0},  {"$A", 10}, {"$f", 15}, {"$0", 0},  {"$", 0},
      {" $", 0},  {"$G", 0},  {"$ ", 0},  {"+5", 5},  {"-3", -3}, {"-9", -9},
      {" -", 0},  {"+", 0},   {"-", 0},   {"+ ", 0},  {"-$", 0},  {"a1", 0},
      {"1a", 0},  {"A1", 0},  {"", 0},    {" ", 0},   {"7", 7},   {"\t9", 0},
      {"123", 0},  // not a pair
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReadPairNumber(c.pair), c.expected) << "pair \"" << c.pair << "\"";
  }
}

TEST(ReadPairNumberTest, EveryTwoByteTextReadsInsideTheRangeOfAPair) {
  // No two characters can spell more than 99 or less than -9.
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      const char chars[2] = {static_cast<char>(a), static_cast<char>(b)};
      const int32_t v = ReadPairNumber(std::string_view(chars, 2));
      ASSERT_GE(v, -9) << a << "," << b;
      ASSERT_LE(v, 99) << a << "," << b;
    }
  }
}

// ---------------------------------------------------------------------------
// Date texts

// Days from 1 January 1900 on the proleptic Gregorian calendar, plus the
// leap day the encoding gives 1900 for every date from 1 March 1900 on.
int64_t CalendarDayNumber(int y, unsigned m, unsigned d) {
  using namespace std::chrono;
  const year_month_day date{year{y}, month{m}, day{d}};
  const sys_days start = year{1900} / January / 1;
  const int64_t days = (sys_days{date} - start).count();
  return date >= year{1900} / March / 1 ? days + 1 : days;
}

// A DOS directory date: years from 1980, month, day.
uint16_t DosFields(int y, unsigned m, unsigned d) {
  return static_cast<uint16_t>((y - 1980) << 9 | m << 5 | d);
}

struct CalendarDate {
  const char* text;
  int year;
  unsigned month;
  unsigned day;
};

// Texts that name real dates, across both halves of the year-pair window.
const CalendarDate kCalendarDates[] = {
    {"930902", 1993, 9, 2},   {"921231", 1992, 12, 31}, {"930101", 1993, 1, 1},
    {"920229", 1992, 2, 29},  {"920301", 1992, 3, 1},   {"920228", 1992, 2, 28},
    {"800101", 1980, 1, 1},   {"991231", 1999, 12, 31}, {"000101", 2000, 1, 1},
    {"000229", 2000, 2, 29},  {"000301", 2000, 3, 1},   {"050315", 2005, 3, 15},
    {"210101", 2021, 1, 1},   {"261221", 2026, 12, 21}, {"790601", 2079, 6, 1},
    {"790605", 2079, 6, 5},   {"790101", 2079, 1, 1},   {"8001 1", 1980, 1, 1},
    {" 9 9 2", 2009, 9, 2},   {"93$C01", 1993, 12, 1},  {"$A+2+3", 2010, 2, 3},
};

TEST(DateTextToDayNumberTest, CalendarDatesCountFromTheFirstOf1900) {
  for (const auto& c : kCalendarDates) {
    EXPECT_EQ(DateTextToDayNumber(c.text), CalendarDayNumber(c.year, c.month, c.day))
        << "date text \"" << c.text << "\"";
  }
}

TEST(DateTextToDosDateTest, CalendarDatesFillTheDirectoryFields) {
  for (const auto& c : kCalendarDates) {
    EXPECT_EQ(DateTextToDosDate(c.text), DosFields(c.year, c.month, c.day))
        << "date text \"" << c.text << "\"";
  }
}

TEST(DateTextToDayNumberTest, WorkedValues) {
  EXPECT_EQ(DateTextToDayNumber("930902"), 365 * 93 + 23 + 243 + 2);
  EXPECT_EQ(DateTextToDayNumber("930101") - DateTextToDayNumber("921231"), 1);
  EXPECT_EQ(DateTextToDayNumber("920301") - DateTextToDayNumber("920229"), 1);
  // 1 January 2021 in the window, no longer 1921.
  EXPECT_EQ(DateTextToDayNumber("210101"), 365 * 121 + 30 + 1);
  // 5 June 2079 is the last day 16 bits hold.
  EXPECT_EQ(DateTextToDayNumber("790605"), 65535);
}

TEST(DateTextToDayNumberTest, TextsThatNameNoStorableDay) {
  const struct {
    const char* text;
    DayNumber expected;
  } cases[] = {
      {"930002", 0},      // month 0
      {"931302", 0},      // month 13
      {"939902", 0},      // month 99
      {"93-102", 0},      // negative month
      {"93 A02", 0},      // month not a number, reads 0
      {"      ", 0},      // all blank
      {"000000", 0},      // all zero
      {"-10101", 0},      // negative year pair
      {"-90101", 0},      //
      {"", 0},            // nothing: every pair reads as blanks
      {"790606", 65535},  // the day after 5 June 2079
      {"791231", 65535},  // last day of the window
      {"790599", 65535},  // a day past the month's end pushing past the limit
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DateTextToDayNumber(c.text), c.expected) << "date text \"" << c.text << "\"";
  }
}

TEST(DateTextToDayNumberTest, DaysAreNotCheckedAgainstTheMonth) {
  const struct {
    const char* text;
    const char* sameAs;
  } cases[] = {
      {"930230", "930302"},  // 30 February 1993 is 2 March
      {"930300", "930228"},  // day 0 is the day before the 1st
      {"920300", "920229"},  // ...in a leap year too
      {"9301-1", "921230"},  // a negative day counts back
      {"931232", "940101"},  // a day past December runs into the next year
      {"991232", "000101"},  // ...across the window's turn to 2000
      {"9303 1", "930301"},  // a blank before the digit is skipped
      {"9309", "930900"},    // a short text: the missing day pair reads as blanks
      {"930900", "930831"},  //
      {"930901x", "930901"}, // characters after the sixth are not read
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DateTextToDayNumber(c.text), DateTextToDayNumber(c.sameAs))
        << c.text << " against " << c.sameAs;
  }
}

TEST(DateTextToDayNumberTest, OnlyTextsWithAMonthGiveADay) {
  // Every combination of some awkward pairs, so each branch meets each
  // other; the sanitizers watch the arithmetic and the month table.
  const std::vector<std::string> pairs = {"  ", " 0", "00", "01", " 1", "1 ", "02", "03", "12",
                                          "13", "99", "-9", "-1", "+9", "$0", "$1", "$C", "$D",
                                          "$F", "$f", "$ ", "+ ", " -", "a1", "79", "80"};
  for (const auto& y : pairs) {
    for (const auto& m : pairs) {
      for (const auto& d : pairs) {
        const std::string text = y + m + d;
        const int32_t month = ReadPairNumber(m);
        const int32_t yearPair = ReadPairNumber(y);
        const DayNumber n = DateTextToDayNumber(text);
        if (month < 1 || month > 12 || yearPair < 0) {
          ASSERT_EQ(n, 0) << "\"" << text << "\"";
        } else {
          // Day -9 of January 1980, ten days before the 1st, is the earliest
          // a window year can give.
          ASSERT_GE(n, CalendarDayNumber(1980, 1, 1) - 10) << "\"" << text << "\"";
        }
        const uint16_t dos = DateTextToDosDate(text);
        if (yearPair < 0) {
          ASSERT_EQ(dos, 0) << "\"" << text << "\"";
        } else {
          ASSERT_LE(dos >> 9, 99) << "\"" << text << "\"";  // 1980..2079
        }
      }
    }
  }
}

TEST(DateTextToDosDateTest, FieldsAsWritten) {
  const struct {
    const char* text;
    uint16_t expected;
  } cases[] = {
      {"930902", 13 * 512 + 9 * 32 + 2},
      {"800101", 1 * 32 + 1},
      {"991231", 19 * 512 + 12 * 32 + 31},
      {"790101", 99 * 512 + 1 * 32 + 1},  // 2079: the year field 99
      {"000101", 20 * 512 + 1 * 32 + 1},  // 2000
      {"210101", 41 * 512 + 1 * 32 + 1},  // 2021
      {"      ", 20 * 512},               // year 2000, month and day 0 as written
      {"000000", 20 * 512},
      {"931302", 13 * 512 + 13 * 32 + 2},   // month 13 fits the 4-bit field
      {"93-302", 13 * 512 + 13 * 32 + 2},   // -3 is FFFD: AND 15 gives 13
      {"93-1-1", 13 * 512 + 15 * 32 + 31},  // -1 is FFFF
      {"939999", 13 * 512 + 3 * 32 + 3},    // 99 AND 15 is 3, 99 AND 31 is 3
      {"-10101", 0},                        // negative year pair
      {"-91231", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DateTextToDosDate(c.text), c.expected) << "date text \"" << c.text << "\"";
  }
}

// ---------------------------------------------------------------------------
// MBF reals

// An integer, its encoding, and the integer the encoding reads back as.
struct SingleCase {
  int32_t value;
  MbfSingle bytes;
  int32_t readBack;
};

TEST(MbfSingleTest, IntegersEncodeAndReadBack) {
  const SingleCase cases[] = {
      {0, {0x00, 0x00, 0x00, 0x00}, 0},
      {1, {0x00, 0x00, 0x00, 0x81}, 1},
      {-1, {0x00, 0x00, 0x80, 0x81}, -1},
      {1000, {0x00, 0x00, 0x7A, 0x8A}, 1000},
      {-1000, {0x00, 0x00, 0xFA, 0x8A}, -1000},
      {100000, {0x00, 0x50, 0x43, 0x91}, 100000},
      {16777215, {0xFF, 0xFF, 0x7F, 0x98}, 16777215},
      {16777216, {0x00, 0x00, 0x00, 0x99}, 16777216},
      {16777217, {0x00, 0x00, 0x00, 0x99}, 16777216},  // the low bit is cut
      {16777219, {0x01, 0x00, 0x00, 0x99}, 16777218},  // cut, not rounded up
      {123456789, {0xA2, 0x79, 0x6B, 0x9B}, 123456784},
      {-123456789, {0xA2, 0x79, 0xEB, 0x9B}, -123456784},
      {INT32_MAX, {0xFF, 0xFF, 0x7F, 0x9F}, 2147483520},
      {-INT32_MAX, {0xFF, 0xFF, 0xFF, 0x9F}, -2147483520},
      {INT32_MIN, {0x00, 0x00, 0x80, 0xA0}, 0},  // a stored -2^31 reads as 0
  };
  for (const auto& c : cases) {
    const MbfSingle bytes = Int32ToMbfSingle(c.value);
    EXPECT_EQ(Hex(bytes), Hex(c.bytes)) << "value " << c.value;
    EXPECT_EQ(MbfSingleToInt32(c.bytes), c.readBack) << "bytes " << Hex(c.bytes);
  }
}

TEST(MbfSingleTest, StoredValuesReadAsWholeNumbers) {
  const struct {
    MbfSingle bytes;
    int32_t expected;
  } cases[] = {
      {{0x00, 0x00, 0x40, 0x81}, 1},           // 1.5
      {{0x00, 0x00, 0xC0, 0x81}, -1},          // -1.5
      {{0x00, 0x00, 0x00, 0x80}, 0},           // 0.5
      {{0x00, 0x00, 0x80, 0x80}, 0},           // -0.5
      {{0xFF, 0xFF, 0x7F, 0x80}, 0},           // just below 1
      {{0xFF, 0xFF, 0x7F, 0x81}, 1},           // just below 2
      {{0x00, 0x00, 0x00, 0x01}, 0},           // the smallest exponent
      {{0x00, 0x00, 0x00, 0xA0}, 0},           // 2^31
      {{0x00, 0x00, 0x80, 0xA0}, 0},           // -2^31
      {{0x00, 0x00, 0x00, 0xFF}, 0},           // far out of range
      {{0xFF, 0xFF, 0xFF, 0xFF}, 0},           //
      {{0xFF, 0xFF, 0x7F, 0x00}, 0},           // exponent 0: the value is 0
      {{0x12, 0x34, 0xD6, 0x00}, 0},           //
      {{0x00, 0x00, 0x00, 0x99}, 16777216},    //
      {{0xFF, 0xFF, 0x7F, 0x9F}, 2147483520},  // the largest in range
      {{0xFF, 0xFF, 0xFF, 0x9F}, -2147483520}, // the most negative in range
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MbfSingleToInt32(c.bytes), c.expected) << "bytes " << Hex(c.bytes);
  }
}

TEST(MbfDoubleTest, IntegersEncodeExactly) {
  const struct {
    int32_t value;
    MbfDouble bytes;
  } cases[] = {
      {0, {0, 0, 0, 0, 0, 0, 0x00, 0x00}},
      {1, {0, 0, 0, 0, 0, 0, 0x00, 0x81}},
      {-1, {0, 0, 0, 0, 0, 0, 0x80, 0x81}},
      {1000, {0, 0, 0, 0, 0, 0, 0x7A, 0x8A}},
      {100000, {0, 0, 0, 0, 0, 0x50, 0x43, 0x91}},
      {123456789, {0, 0, 0, 0xA0, 0xA2, 0x79, 0x6B, 0x9B}},
      {INT32_MAX, {0, 0, 0, 0xFE, 0xFF, 0xFF, 0x7F, 0x9F}},
      {INT32_MIN, {0, 0, 0, 0, 0, 0, 0x80, 0xA0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Hex(Int32ToMbfDouble(c.value)), Hex(c.bytes)) << "value " << c.value;
    EXPECT_EQ(MbfDoubleToInt32(c.bytes), c.value) << "bytes " << Hex(c.bytes);
  }
}

TEST(MbfDoubleTest, StoredValuesReadAsWholeNumbers) {
  const struct {
    MbfDouble bytes;
    int32_t expected;
  } cases[] = {
      {{0, 0, 0, 0, 0, 0, 0x40, 0x81}, 1},                     // 1.5
      {{0, 0, 0, 0, 0, 0, 0xC0, 0x81}, -1},                    // -1.5
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x80}, 0},   // just below 1
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x00}, 0},   // exponent 0: the value is 0
      {{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x87, 0x00}, 0},   //
      {{0xFF, 0xFF, 0, 0, 0, 0, 0x7A, 0x8A}, 1000},            // bytes 0 and 1 set
      {{0x12, 0x34, 0, 0, 0, 0, 0xFA, 0x8A}, -1000},           //
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x8A}, 1023},  // just below 1024
      {{0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F, 0x9F}, INT32_MAX},    // 2^31 - 0.5
      {{0, 0, 0x80, 0, 0, 0, 0x80, 0xA0}, INT32_MIN},          // -2^31 - 0.5
      // Outside the 32-bit range: held at its limits.
      {{0, 0, 0, 0, 0, 0, 0x00, 0xA0}, INT32_MAX},             // 2^31
      {{0, 0, 0, 0x01, 0, 0, 0x80, 0xA0}, INT32_MIN},          // -2^31 - 1
      {{0, 0, 0, 0, 0, 0, 0x00, 0xA1}, INT32_MAX},             // 2^32
      {{0, 0, 0, 0, 0, 0, 0x80, 0xA1}, INT32_MIN},             // -2^32
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF}, INT32_MAX},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, INT32_MIN},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MbfDoubleToInt32(c.bytes), c.expected) << "bytes " << Hex(c.bytes);
  }
}

TEST(MbfDoubleTest, LowBytesNeverChangeTheWholeNumber) {
  // For values of every size, setting bytes 0 and 1 leaves the result alone.
  const int32_t values[] = {1, -1, 3, 1000, -65535, 123456789, INT32_MAX, INT32_MIN + 1};
  for (int32_t v : values) {
    MbfDouble b = Int32ToMbfDouble(v);
    b[0] = 0xFF;
    b[1] = 0xFF;
    EXPECT_EQ(MbfDoubleToInt32(b), v) << "value " << v;
  }
}

// A spread of values: small ones, both sides of every power of two, the ends.
std::vector<int32_t> SpreadOfValues() {
  std::vector<int32_t> values = {0, 1, -1, 2, -2, 3, 1000, -1000, 123456789, -123456789,
                                 INT32_MAX, INT32_MIN, INT32_MIN + 1};
  for (int bit = 1; bit < 31; ++bit) {
    const int32_t p = int32_t{1} << bit;
    for (int32_t v : {p - 1, p, p + 1}) {
      values.push_back(v);
      values.push_back(-v);
    }
  }
  return values;
}

TEST(MbfDoubleTest, EveryIntegerRoundTrips) {
  for (int32_t v : SpreadOfValues()) {
    EXPECT_EQ(MbfDoubleToInt32(Int32ToMbfDouble(v)), v) << "value " << v;
  }
}

TEST(MbfSingleTest, RoundTripIsExactBelow2To24AndCutTowardZeroAbove) {
  for (int32_t v : SpreadOfValues()) {
    if (v == INT32_MIN) continue;  // reads back as 0, checked in its table
    const int64_t magnitude = v < 0 ? -int64_t{v} : v;
    // The largest multiple of the single's step at this size not above |v|.
    int64_t step = 1;
    while (magnitude / step >= (int64_t{1} << 24)) step *= 2;
    const int64_t kept = magnitude / step * step;
    const int64_t expected = v < 0 ? -kept : kept;
    if (magnitude < (int64_t{1} << 24)) {
      ASSERT_EQ(expected, v);  // below 2^24 nothing is cut
    }
    EXPECT_EQ(MbfSingleToInt32(Int32ToMbfSingle(v)), expected) << "value " << v;
  }
}

TEST(MbfSingleTest, EveryExponentReadsInsideTheRange) {
  // Each exponent byte with both signs and a few mantissas: the result is 0
  // or carries the stored sign, and a fraction's result is 0.
  const Byte mantissas[][3] = {{0, 0, 0}, {0xFF, 0xFF, 0x7F}, {0x55, 0xAA, 0x2A}};
  for (int e = 0; e < 256; ++e) {
    for (const auto& m : mantissas) {
      for (Byte sign : {Byte{0}, Byte{0x80}}) {
        const MbfSingle s = {m[0], m[1], static_cast<Byte>(m[2] | sign), static_cast<Byte>(e)};
        const int32_t v = MbfSingleToInt32(s);
        if (sign) {
          ASSERT_LE(v, 0) << Hex(s);
        } else {
          ASSERT_GE(v, 0) << Hex(s);
        }
        if (e <= 128 || e >= 160) {
          ASSERT_EQ(v, 0) << Hex(s);  // a fraction, or out of range
        } else {
          ASSERT_NE(v, 0) << Hex(s);
        }

        MbfDouble d = {m[0], m[1], m[0], m[1], m[0], m[1], static_cast<Byte>(m[2] | sign),
                       static_cast<Byte>(e)};
        const int32_t dv = MbfDoubleToInt32(d);
        if (e <= 128) {
          ASSERT_EQ(dv, 0) << Hex(d);
        } else if (e >= 161) {
          ASSERT_EQ(dv, sign ? INT32_MIN : INT32_MAX) << Hex(d);
        } else {
          ASSERT_EQ(dv < 0, sign != 0) << Hex(d);
          ASSERT_NE(dv, 0) << Hex(d);
        }
      }
    }
  }
}

}  // namespace
}  // namespace zibrel::test
