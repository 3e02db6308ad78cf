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

uint32_t Crc32c(std::string_view bytes);
// Eight lower-case hexadecimal digits, most significant first.
std::string Crc32cHex(std::string_view bytes);

}  // namespace zibrel
