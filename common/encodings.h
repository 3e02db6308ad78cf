// The value encodings that the host files and USERS.SYS use for the same
// values: six-character date texts, day numbers, DOS file dates, and
// Microsoft Binary Format reals against 32-bit integers. Pure conversions:
// no state, no I/O, no errors.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "common/bytes.h"

namespace zibrel {

using MbfSingle = std::array<Byte, 4>;
using MbfDouble = std::array<Byte, 8>;
// Days since 1 January 1900, counting 1900 as a leap year.
using DayNumber = uint16_t;

// A two-character number: leading blanks, then a sign and decimal digits or
// "$" and hex digits, nothing after; 0 when the text is not such a number.
int32_t ReadPairNumber(std::string_view pair);
// YYMMDD; year pairs 80..99 are 1980..1999, 00..79 are 2000..2079.
DayNumber DateTextToDayNumber(std::string_view dateText);
uint16_t DateTextToDosDate(std::string_view dateText);

int32_t MbfDoubleToInt32(const MbfDouble& value);
MbfDouble Int32ToMbfDouble(int32_t value);
int32_t MbfSingleToInt32(const MbfSingle& value);
MbfSingle Int32ToMbfSingle(int32_t value);

}  // namespace zibrel
