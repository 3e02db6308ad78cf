// Code page 437, the character set of the host's texts: each byte is one
// character of a fixed table of 256 code points, shown here as UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/bytes.h"

namespace zibrel::inspect {

// The Unicode code point of a code page 437 byte.
char32_t Cp437CodePoint(Byte b);
// The byte as UTF-8.
std::string Cp437ToUtf8(Byte b);
// A UTF-8 text in code page 437; nothing when a character has no byte there
// or the text is no UTF-8.
std::optional<std::string> Utf8ToCp437(std::string_view utf8);
// The byte with letter case set aside: small letters, ASCII and accented
// alike, become their capitals where code page 437 has one.
Byte Cp437Capital(Byte b);

}  // namespace zibrel::inspect
