/*
 * Sizes and fills the per-conference tables and reads and writes their bits. Both bit functions go
 * through InSet, so a number past either confCount or the set's real length touches no memory.
 */
#include "common/conf_tables.h"

#include <algorithm>

namespace zibrel {

namespace {
constexpr int Bitmap6 = 6;

bool InSet(const std::vector<Byte>& set, uint32_t n, uint16_t confCount) {
  return n < confCount && n / 8 < set.size();
}
}  // namespace

uint16_t BitSetSizeFor(uint16_t confCount) {
  // 41 conferences give 41 / 8 = 5 plus 1 for the remainder, so 6 bytes; 0 conferences still give
  // 5.
  uint16_t bytes = static_cast<uint16_t>(confCount / 8 + (confCount % 8 != 0 ? 1 : 0));
  return std::max(bytes, MinBitSetSize);
}

void CreateConfTables(ConfTables& tables, uint16_t confCount, uint16_t bitSetSize,
                      size_t tpaDataSize) {
  tables.lastRead.assign(confCount, 0);
  for (std::vector<Byte>& set : tables.bitmap) set.assign(bitSetSize, 0);
  tables.tpaData.assign(tpaDataSize, 0);
  // Must follow the sizing above, since a bit beyond a set's length is ignored.
  SetConfBit(tables.Bitmap(Bitmap6), 0, confCount, true);
  tables.created = true;
}

bool GetConfBit(const std::vector<Byte>& set, uint32_t n, uint16_t confCount) {
  return InSet(set, n, confCount) && (set[n / 8] >> (n % 8)) & 1;
}

void SetConfBit(std::vector<Byte>& set, uint32_t n, uint16_t confCount, bool value) {
  if (!InSet(set, n, confCount)) return;
  Byte mask = static_cast<Byte>(1u << (n % 8));
  set[n / 8] = static_cast<Byte>(value ? set[n / 8] | mask : set[n / 8] & ~mask);
}

}  // namespace zibrel
