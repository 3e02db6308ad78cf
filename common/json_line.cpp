#include "common/json_line.h"

#include <array>
#include <charconv>
#include <cstring>

namespace zibrel {

namespace {

constexpr char HexDigits[] = "0123456789abcdef";

// The two lower-case hexadecimal digits of every byte value, one after the
// other: a byte becomes its digits with one look-up.
constexpr std::array<char, 512> MakeHexPairs() {
  std::array<char, 512> pairs{};
  for (size_t b = 0; b < 256; ++b) {
    pairs[2 * b] = HexDigits[b >> 4];
    pairs[2 * b + 1] = HexDigits[b & 15];
  }
  return pairs;
}

constexpr std::array<char, 512> HexPairs = MakeHexPairs();

// A byte that goes into a JSON string as itself.
constexpr bool Plain(unsigned char b) { return b >= 0x20 && b < 0x7F && b != '"' && b != '\\'; }

// The JSON string of the bytes, quotes included, added to `out`: each run of
// plain bytes copied whole, every other byte escaped.
void AppendJsonString(std::string& out, std::string_view bytes) {
  out += '"';
  size_t i = 0;
  while (i < bytes.size()) {
    size_t plain = i;
    while (plain < bytes.size() && Plain(static_cast<unsigned char>(bytes[plain]))) ++plain;
    out.append(bytes.data() + i, plain - i);
    if (plain == bytes.size()) break;
    const auto b = static_cast<unsigned char>(bytes[plain]);
    if (b == '"' || b == '\\') {
      const char escape[] = {'\\', static_cast<char>(b)};
      out.append(escape, sizeof escape);
    } else {
      const char escape[] = {'\\', 'u', '0', '0', HexPairs[2 * b], HexPairs[2 * b + 1]};
      out.append(escape, sizeof escape);
    }
    i = plain + 1;
  }
  out += '"';
}

template <typename Integer>
void AppendNumber(std::string& out, Integer value) {
  char digits[24];
  const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, end.ptr);
}

}  // namespace

std::string JsonString(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + 2);
  AppendJsonString(out, bytes);
  return out;
}

JsonLine::JsonLine() : out_("{"), levels_{{'}', false}} {}

JsonLine& JsonLine::Reserve(size_t bytes) {
  out_.reserve(bytes);
  return *this;
}

void JsonLine::Key(std::string_view key) {
  if (levels_.back().started) out_ += ',';
  levels_.back().started = true;
  AppendJsonString(out_, key);
  out_ += ':';
}

void JsonLine::Sum() {
  sum_.Add(std::string_view(out_).substr(summed_));
  summed_ = out_.size();
}

JsonLine& JsonLine::Text(std::string_view key, std::string_view bytes) {
  Key(key);
  AppendJsonString(out_, bytes);
  Sum();
  return *this;
}

JsonLine& JsonLine::Number(std::string_view key, int64_t value) {
  Key(key);
  AppendNumber(out_, value);
  Sum();
  return *this;
}

JsonLine& JsonLine::Unsigned(std::string_view key, uint64_t value) {
  Key(key);
  AppendNumber(out_, value);
  Sum();
  return *this;
}

JsonLine& JsonLine::Hex(std::string_view key, ConstBytes bytes) {
  Key(key);
  out_ += '"';
  const size_t at = out_.size();
  out_.resize(at + 2 * bytes.size());
  char* digits = out_.data() + at;
  for (Byte b : bytes) {
    std::memcpy(digits, &HexPairs[2 * size_t{b}], 2);
    digits += 2;
  }
  out_ += '"';
  Sum();
  return *this;
}

JsonLine& JsonLine::TextList(std::string_view key, const std::vector<std::string>& texts) {
  Key(key);
  out_ += '[';
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out_ += ',';
    AppendJsonString(out_, texts[i]);
  }
  out_ += ']';
  Sum();
  return *this;
}

void JsonLine::Open(char opening, char closing) {
  out_ += opening;
  levels_.push_back({closing, false});
  Sum();
}

JsonLine& JsonLine::OpenArray(std::string_view key) {
  Key(key);
  Open('[', ']');
  return *this;
}

JsonLine& JsonLine::OpenObject() {
  if (levels_.back().started) out_ += ',';
  levels_.back().started = true;
  Open('{', '}');
  return *this;
}

JsonLine& JsonLine::OpenObject(std::string_view key) {
  Key(key);
  Open('{', '}');
  return *this;
}

JsonLine& JsonLine::Close() {
  out_ += levels_.back().closing;
  levels_.pop_back();
  Sum();
  return *this;
}

std::string JsonLine::Sealed(std::string_view checksumKey) && {
  Sum();
  const uint32_t crc = sum_.Value();
  out_ += checksumKey;
  out_ += Crc32cHex(crc);
  out_ += "\"}\n";
  return std::move(out_);
}

}  // namespace zibrel
