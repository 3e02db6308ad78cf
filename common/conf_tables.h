// The caller's conference tables over all conferences, and their bit sets.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "common/bytes.h"

namespace zibrel {

// Conferences 0..39 live in the USERS record; the rest in USERS.INF and
// EXTUSER.
inline constexpr uint16_t BaseConfs = 40;
inline constexpr uint16_t MinBitSetSize = 5;
inline constexpr size_t BitSetCount = 7;

struct ConfTables {
  bool created = false;
  std::vector<int32_t> lastRead;                    // one per conference
  std::array<std::vector<Byte>, BitSetCount> bitmap;  // Bitmap1..Bitmap7 at 0..6
  std::vector<Byte> tpaData;                        // TPA door only

  std::vector<Byte>& Bitmap(int number) { return bitmap[static_cast<size_t>(number - 1)]; }
  const std::vector<Byte>& Bitmap(int number) const {
    return bitmap[static_cast<size_t>(number - 1)];
  }
};

// One byte per eight conferences, rounded up, and never below 5.
uint16_t BitSetSizeFor(uint16_t confCount);

// Every table zero-filled at its full length; Bitmap6 holds conference 0.
void CreateConfTables(ConfTables& tables, uint16_t confCount, uint16_t bitSetSize,
                      size_t tpaDataSize);

// Conference n is bit n mod 8 of byte n div 8. Numbers at or above
// confCount (or beyond the set) read as clear and are never set.
bool GetConfBit(const std::vector<Byte>& set, uint32_t n, uint16_t confCount);
void SetConfBit(std::vector<Byte>& set, uint32_t n, uint16_t confCount, bool value);

}  // namespace zibrel
