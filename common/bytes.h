// Fields of fixed-layout records and the little-endian readers and writers
// that every record format uses. A record is a byte array; a Field names one
// place in it, so an offset and a width are written down exactly once.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zibrel {

using Byte = uint8_t;
using Bytes = std::span<Byte>;
using ConstBytes = std::span<const Byte>;

struct Field {
  size_t offset;
  size_t width;
  constexpr size_t End() const { return offset + width; }
};

inline uint8_t ReadU8(ConstBytes record, Field f) { return record[f.offset]; }
inline void WriteU8(Bytes record, Field f, uint8_t value) { record[f.offset] = value; }

inline uint16_t ReadU16(ConstBytes record, Field f) {
  return static_cast<uint16_t>(record[f.offset] | (record[f.offset + 1] << 8));
}
inline void WriteU16(Bytes record, Field f, uint16_t value) {
  record[f.offset] = static_cast<Byte>(value);
  record[f.offset + 1] = static_cast<Byte>(value >> 8);
}

inline uint32_t ReadU32(ConstBytes record, Field f) {
  return static_cast<uint32_t>(record[f.offset]) |
         static_cast<uint32_t>(record[f.offset + 1]) << 8 |
         static_cast<uint32_t>(record[f.offset + 2]) << 16 |
         static_cast<uint32_t>(record[f.offset + 3]) << 24;
}
inline void WriteU32(Bytes record, Field f, uint32_t value) {
  for (size_t i = 0; i < 4; ++i) record[f.offset + i] = static_cast<Byte>(value >> (8 * i));
}

inline int16_t ReadI16(ConstBytes record, Field f) { return static_cast<int16_t>(ReadU16(record, f)); }
inline int32_t ReadI32(ConstBytes record, Field f) { return static_cast<int32_t>(ReadU32(record, f)); }
inline void WriteI32(Bytes record, Field f, int32_t value) {
  WriteU32(record, f, static_cast<uint32_t>(value));
}

// The bytes of a field, as stored.
inline ConstBytes FieldBytes(ConstBytes record, Field f) { return record.subspan(f.offset, f.width); }
inline Bytes FieldBytes(Bytes record, Field f) { return record.subspan(f.offset, f.width); }

// The bytes of a text, each taken as the unsigned byte it is in a file: a
// code-page letter such as 84h compares equal to the same byte of a record,
// where a signed char would be negative.
inline ConstBytes TextBytes(std::string_view text) {
  return ConstBytes(reinterpret_cast<const Byte*>(text.data()), text.size());
}

// A field's bytes as a text of exactly its width (blanks and NULs kept).
inline std::string ReadText(ConstBytes record, Field f) {
  return std::string(reinterpret_cast<const char*>(record.data() + f.offset), f.width);
}

// A field of N bytes as an array, and back.
template <size_t N>
std::array<Byte, N> ReadArray(ConstBytes record, Field f) {
  std::array<Byte, N> value{};
  std::copy_n(record.begin() + static_cast<std::ptrdiff_t>(f.offset), N, value.begin());
  return value;
}
template <size_t N>
void WriteArray(Bytes record, Field f, const std::array<Byte, N>& value) {
  std::copy_n(value.begin(), N, record.begin() + static_cast<std::ptrdiff_t>(f.offset));
}

}  // namespace zibrel
