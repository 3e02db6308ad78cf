#include "tools/inspect/code_page.h"

#include <array>

namespace zibrel::inspect {

namespace {

// Bytes 00h to 7Fh are ASCII; the rest are the accented letters, symbols,
// box drawing and Greek letters of the IBM PC character set.
constexpr std::array<char32_t, 256> CodePoints = [] {
  std::array<char32_t, 256> table{};
  for (char32_t c = 0; c < 0x80; ++c) table[c] = c;
  constexpr char32_t High[128] = {
      0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80h
      0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
      0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90h
      0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
      0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0h
      0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
      0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0h
      0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
      0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0h
      0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
      0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0h
      0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
      0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0h
      0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
      0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0h
      0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
  };
  for (size_t i = 0; i < 128; ++i) table[0x80 + i] = High[i];
  return table;
}();

// Small accented letters and their capitals, where the code page has both.
constexpr std::array<std::pair<Byte, Byte>, 8> AccentedPairs = {{
    {0x87, 0x80},  // c cedilla
    {0x81, 0x9A},  // u diaeresis
    {0x82, 0x90},  // e acute
    {0x84, 0x8E},  // a diaeresis
    {0x86, 0x8F},  // a ring
    {0x91, 0x92},  // ae
    {0x94, 0x99},  // o diaeresis
    {0xA4, 0xA5},  // n tilde
}};

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The next character of a UTF-8 text, or nothing when the bytes are no UTF-8.
std::optional<char32_t> NextUtf8(std::string_view text, size_t& at) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(at);
  size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
  if (length == 0 || at + length > text.size()) return std::nullopt;
  char32_t c = length == 1 ? lead : lead & (0xFF >> (length + 1));
  for (size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return std::nullopt;
    c = c << 6 | (byte(at + i) & 0x3F);
  }
  at += length;
  return c;
}

}  // namespace

char32_t Cp437CodePoint(Byte b) { return CodePoints[b]; }

std::string Cp437ToUtf8(Byte b) {
  std::string out;
  AppendUtf8(out, CodePoints[b]);
  return out;
}

std::optional<std::string> Utf8ToCp437(std::string_view utf8) {
  std::string out;
  for (size_t at = 0; at < utf8.size();) {
    std::optional<char32_t> c = NextUtf8(utf8, at);
    if (!c) return std::nullopt;
    size_t b = 0;
    while (b < CodePoints.size() && CodePoints[b] != *c) ++b;
    if (b == CodePoints.size()) return std::nullopt;
    out += static_cast<char>(b);
  }
  return out;
}

Byte Cp437Capital(Byte b) {
  if (b >= 'a' && b <= 'z') return static_cast<Byte>(b - 'a' + 'A');
  for (const auto& [small, capital] : AccentedPairs)
    if (b == small) return capital;
  return b;
}

}  // namespace zibrel::inspect
