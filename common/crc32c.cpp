#include "common/crc32c.h"

#include <array>

namespace zibrel {

namespace {

constexpr uint32_t Polynomial = 0x82F63B78;  // 0x1EDC6F41 reflected

// Eight tables of 256: the first is the CRC of each byte value; table k
// carries a byte's CRC k bytes further on, so that eight bytes are folded
// in with eight look-ups that do not wait on each other.
using Tables = std::array<std::array<uint32_t, 256>, 8>;

constexpr Tables MakeTables() {
  Tables t{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? (c >> 1) ^ Polynomial : c >> 1;
    t[0][n] = c;
  }
  for (size_t k = 1; k < t.size(); ++k)
    for (uint32_t n = 0; n < 256; ++n) t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFF];
  return t;
}

constexpr Tables Table = MakeTables();

uint32_t ByteAt(const unsigned char* p, size_t i) { return p[i]; }

}  // namespace

void Crc32cSum::Add(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t n = bytes.size();
  uint32_t crc = state_;
  // Eight bytes at a time, read byte by byte so that neither the machine's
  // byte order nor the alignment of the text matters.
  for (; n >= 8; p += 8, n -= 8) {
    const uint32_t low = crc ^ (ByteAt(p, 0) | ByteAt(p, 1) << 8 | ByteAt(p, 2) << 16 | ByteAt(p, 3) << 24);
    crc = Table[7][low & 0xFF] ^ Table[6][(low >> 8) & 0xFF] ^ Table[5][(low >> 16) & 0xFF] ^
          Table[4][low >> 24] ^ Table[3][p[4]] ^ Table[2][p[5]] ^ Table[1][p[6]] ^ Table[0][p[7]];
  }
  for (; n > 0; ++p, --n) crc = Table[0][(crc ^ *p) & 0xFF] ^ (crc >> 8);
  state_ = crc;
}

uint32_t Crc32c(std::string_view bytes) {
  Crc32cSum sum;
  sum.Add(bytes);
  return sum.Value();
}

std::string Crc32cHex(uint32_t crc) {
  constexpr char Digits[] = "0123456789abcdef";
  std::string hex(8, '0');
  for (int i = 0; i < 8; ++i) hex[7 - i] = Digits[(crc >> (4 * i)) & 15];
  return hex;
}

std::string Crc32cHex(std::string_view bytes) { return Crc32cHex(Crc32c(bytes)); }

}  // namespace zibrel
