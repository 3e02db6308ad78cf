/*
 * Computes the checksum one byte at a time through a 256-entry table built at compile time, and
 * writes it out as text.
 */
#include "common/crc32c.h"

#include <array>

namespace zibrel {

namespace {

constexpr uint32_t Polynomial = 0x82F63B78;  // 0x1EDC6F41 reflected

constexpr std::array<uint32_t, 256> MakeTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? (c >> 1) ^ Polynomial : c >> 1;
    table[n] = c;
  }
  return table;
}

constexpr std::array<uint32_t, 256> Table = MakeTable();

}  // namespace

uint32_t Crc32c(std::string_view bytes) {
  // Starting from all ones makes leading zero bytes count; an empty text gives 0.
  uint32_t crc = 0xFFFFFFFF;
  for (char c : bytes) crc = Table[(crc ^ static_cast<unsigned char>(c)) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFF;
}

std::string Crc32cHex(std::string_view bytes) {
  constexpr char Digits[] = "0123456789abcdef";
  const uint32_t crc = Crc32c(bytes);
  std::string hex(8, '0');
  // Digits are filled from the right, lowest four bits first, so leading zeros stay: 1 becomes
  // 00000001.
  for (int i = 0; i < 8; ++i) hex[7 - i] = Digits[(crc >> (4 * i)) & 15];
  return hex;
}

}  // namespace zibrel
