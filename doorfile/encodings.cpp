/*
 * Gives a zero result for every conversion, whatever the argument: 0 for the integers, all-zero
 * bytes for the two MBF reals.
 */
#include "doorfile/encodings.h"

namespace zibrel {

// Not built yet.
int32_t ReadPairNumber(std::string_view) { return 0; }
DayNumber DateTextToDayNumber(std::string_view) { return 0; }
uint16_t DateTextToDosDate(std::string_view) { return 0; }
int32_t MbfDoubleToInt32(const MbfDouble&) { return 0; }
MbfDouble Int32ToMbfDouble(int32_t) { return {}; }
int32_t MbfSingleToInt32(const MbfSingle&) { return 0; }
MbfSingle Int32ToMbfSingle(int32_t) { return {}; }

}  // namespace zibrel
