#include "common/encodings.h"

#include <optional>

namespace zibrel {
namespace {

// ---------------------------------------------------------------------------
// Date texts

bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }

// The value of a hexadecimal digit of either case, or -1.
int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Days before each month of a year of 365 days, January to December.
constexpr std::array<int32_t, 12> kMonthStartDays = {0,   31,  59,  90,  120, 151,
                                                     181, 212, 243, 273, 304, 334};

struct DatePairs {
  int32_t yy;
  int32_t mm;
  int32_t dd;
};

// Pairs are characters 1-2, 3-4 and 5-6 of the text. A character missing
// from a short text counts as a blank; characters after the sixth are not
// part of the date.
DatePairs ReadDatePairs(std::string_view text) {
  auto pair = [text](size_t at) {
    char chars[2] = {' ', ' '};
    for (size_t i = 0; i < 2; ++i) {
      if (at + i < text.size()) chars[i] = text[at + i];
    }
    return ReadPairNumber(std::string_view(chars, 2));
  };
  return {pair(0), pair(2), pair(4)};
}

// Years since 1900 of a two-digit year pair: 80..99 are 1980..1999, 00..79
// are 2000..2079. A negative pair has no year. A pair above 99 cannot be
// written in two characters; should one ever arrive it is no two-digit year
// either, so it has none.
std::optional<int32_t> YearsSince1900(int32_t yy) {
  if (yy < 0 || yy > 99) return std::nullopt;
  return yy >= 80 ? yy : yy + 100;
}

// ---------------------------------------------------------------------------
// Reals

// The 6-byte real every numeric conversion passes through. Byte 0 is the
// exponent (bias 129, 0 means the value 0); bytes 1 to 5 hold 39 stored
// mantissa bits, low to high, below an implied leading 1; bit 7 of byte 5 is
// the sign.
using Real48 = std::array<Byte, 6>;

constexpr int kExponentBias = 129;
constexpr int kReal48MantissaBits = 39;

Real48 ToReal48(const MbfSingle& b) { return {b[3], 0, 0, b[0], b[1], b[2]}; }
MbfSingle ToMbfSingle(const Real48& r) { return {r[3], r[4], r[5], r[0]}; }
// Bytes 0 and 1 of an MbfDouble hold the 16 lowest mantissa bits; they are
// dropped on the way in and zero on the way out.
Real48 ToReal48(const MbfDouble& b) { return {b[7], b[2], b[3], b[4], b[5], b[6]}; }
MbfDouble ToMbfDouble(const Real48& r) { return {0, 0, r[1], r[2], r[3], r[4], r[5], r[0]}; }

// An integer is held exactly: 31 bits below the highest set bit fit the 39.
Real48 Int32ToReal48(int32_t value) {
  if (value == 0) return {};
  const bool negative = value < 0;
  // Unsigned negation gives |value| for every value, INT32_MIN included.
  const uint32_t magnitude = negative ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  int top = 31;
  while ((magnitude >> top) == 0) --top;
  const uint64_t below = magnitude & ((uint32_t{1} << top) - 1u);  // top <= 31: shift in range
  const uint64_t mantissa = below << (kReal48MantissaBits - top);  // 8..39 bits up, < 2^39
  Real48 r{};
  r[0] = static_cast<Byte>(kExponentBias + top);
  for (int i = 0; i < 5; ++i) r[1 + i] = static_cast<Byte>(mantissa >> (8 * i));
  if (negative) r[5] = static_cast<Byte>(r[5] | 0x80);
  return r;
}

// The whole-number part of a real, cut toward zero. The magnitude is exact
// below 2^32; every larger one is reported as kAtLeast2To32.
constexpr uint64_t kAtLeast2To32 = uint64_t{1} << 32;

struct Truncated {
  bool negative;
  uint64_t magnitude;
};

Truncated TruncateReal48(const Real48& r) {
  const int exponent = r[0];
  if (exponent == 0) return {false, 0};
  const bool negative = (r[5] & 0x80) != 0;
  // A value of at least 2^32 has an unbiased exponent of 32 or more.
  if (exponent - kExponentBias >= 32) return {negative, kAtLeast2To32};
  uint64_t mantissa = uint64_t{1} << kReal48MantissaBits;  // the implied leading 1
  mantissa |= static_cast<uint64_t>(r[5] & 0x7F) << 32;
  for (int i = 0; i < 4; ++i) mantissa |= static_cast<uint64_t>(r[1 + i]) << (8 * i);
  // value = mantissa x 2^(exponent - 129 - 39); here exponent <= 160, so the
  // shift is a right shift of at least 8 places.
  const int drop = kExponentBias + kReal48MantissaBits - exponent;
  if (drop > kReal48MantissaBits) return {negative, 0};  // below 1
  return {negative, mantissa >> drop};
}

// The signed value of a magnitude already known to fit the range asked for.
int32_t Signed(bool negative, uint64_t magnitude) {
  const uint32_t bits = static_cast<uint32_t>(magnitude);
  // Unsigned negation then a modular conversion: no signed overflow, and
  // 2^31 negated is INT32_MIN.
  return static_cast<int32_t>(negative ? 0u - bits : bits);
}

constexpr uint64_t kInt32Max = 2147483647;

}  // namespace

int32_t ReadPairNumber(std::string_view pair) {
  // Only a pair: longer texts are no pair number (and so can never
  // overflow: two characters hold -9 to 99).
  if (pair.size() > 2) return 0;
  size_t at = 0;
  while (at < pair.size() && pair[at] == ' ') ++at;
  const std::string_view rest = pair.substr(at);
  if (rest.empty()) return 0;

  int32_t value = 0;
  if (rest[0] == '$') {
    if (rest.size() < 2) return 0;
    for (char c : rest.substr(1)) {
      const int digit = HexDigitValue(c);
      if (digit < 0) return 0;
      value = value * 16 + digit;
    }
    return value;
  }
  const bool negative = rest[0] == '-';
  const std::string_view digits = (rest[0] == '+' || negative) ? rest.substr(1) : rest;
  if (digits.empty()) return 0;
  for (char c : digits) {
    if (!IsDecimalDigit(c)) return 0;
    value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

DayNumber DateTextToDayNumber(std::string_view dateText) {
  const DatePairs d = ReadDatePairs(dateText);
  const std::optional<int32_t> years = YearsSince1900(d.yy);
  if (!years || d.mm < 1 || d.mm > 12) return 0;
  const int32_t y = *years;
  // Every fourth year counts as leap, 1900 and 2000 included; January and
  // February of a leap year come before its leap day.
  const int32_t leapDayNotYetPassed = (y % 4 == 0 && d.mm < 3) ? 1 : 0;
  // At most 365 x 179 + 44 + 334 + 99: far inside 32 bits. The day is not
  // checked against the month (30 February is 2 March); the smallest day
  // pair, -9, still leaves the count positive since the year is 1980 or later.
  const int32_t count = 365 * y + y / 4 + kMonthStartDays[static_cast<size_t>(d.mm - 1)] + d.dd -
                        leapDayNotYetPassed;
  if (count < 0) return 0;
  // A date after 5 June 2079 does not fit 16 bits: held at the last day.
  if (count > 65535) return 65535;
  return static_cast<DayNumber>(count);
}

uint16_t DateTextToDosDate(std::string_view dateText) {
  const DatePairs d = ReadDatePairs(dateText);
  const std::optional<int32_t> years = YearsSince1900(d.yy);
  if (!years) return 0;
  // DOS years count from 1980, so 1980..2079 is 0..99: inside the 7-bit field.
  const uint16_t yearField = static_cast<uint16_t>(*years - 80);
  // Month and day go in as written, each cut to its field from its 16-bit
  // two's-complement value (a month pair of -3 gives the month field 13).
  const uint16_t monthField = static_cast<uint16_t>(d.mm) & 15u;
  const uint16_t dayField = static_cast<uint16_t>(d.dd) & 31u;
  return static_cast<uint16_t>((yearField & 127u) << 9 | monthField << 5 | dayField);
}

int32_t MbfDoubleToInt32(const MbfDouble& value) {
  const Truncated t = TruncateReal48(ToReal48(value));
  // A counter beyond the 32-bit field is held at the field's limit.
  if (t.negative) return t.magnitude >= kInt32Max + 1 ? INT32_MIN : Signed(true, t.magnitude);
  return t.magnitude > kInt32Max ? INT32_MAX : Signed(false, t.magnitude);
}

MbfDouble Int32ToMbfDouble(int32_t value) { return ToMbfDouble(Int32ToReal48(value)); }

int32_t MbfSingleToInt32(const MbfSingle& value) {
  const Truncated t = TruncateReal48(ToReal48(value));
  // Out of range reads as 0; the lower limit is -2,147,483,646, so a stored
  // -2^31 reads as 0 too.
  const uint64_t limit = t.negative ? kInt32Max - 1 : kInt32Max;
  if (t.magnitude > limit) return 0;
  return Signed(t.negative, t.magnitude);
}

// Through the Real48, whose two lowest mantissa bytes are dropped: the
// magnitude is cut toward zero to 24 significant bits.
MbfSingle Int32ToMbfSingle(int32_t value) { return ToMbfSingle(Int32ToReal48(value)); }

}  // namespace zibrel
