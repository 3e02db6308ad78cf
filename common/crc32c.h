// CRC-32C (the Castagnoli polynomial, reflected, as iSCSI and ext4 use it):
// the checksum each journal line carries, so that a line changed after it
// was written, by hand or by a damaged disk, is told from one that was not.
// It finds every change within any four bytes of a line, and all but about
// one in four billion of the others; it is no seal against someone who
// recomputes it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zibrel {

// The CRC-32C of bytes given piece by piece, as they are written: the same
// as Crc32c of all the pieces one after the other.
class Crc32cSum {
 public:
  void Add(std::string_view bytes);
  uint32_t Value() const { return state_ ^ 0xFFFFFFFF; }

 private:
  uint32_t state_ = 0xFFFFFFFF;
};

uint32_t Crc32c(std::string_view bytes);
// Eight lower-case hexadecimal digits, most significant first.
std::string Crc32cHex(std::string_view bytes);
std::string Crc32cHex(uint32_t crc);

}  // namespace zibrel
