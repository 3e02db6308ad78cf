/*
 * Builds a JSON object left to right in one string that only grows. Member writers call Key for
 * the comma and name, append the value, then call Sum to pass the new bytes to the running
 * checksum. A stack of open levels decides where commas go and which bracket Close writes. Sealed
 * comes last, since it moves the string out.
 */
#include "common/json_line.h"

#include <charconv>

namespace zibrel {

namespace {

constexpr char HexDigits[] = "0123456789abcdef";

// The JSON string of the bytes, quotes included, added to `out`.
void AppendJsonString(std::string& out, std::string_view bytes) {
  out += '"';
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b == '"' || b == '\\') {
      out += '\\';
      out += c;
    } else if (b >= 0x20 && b < 0x7F) {
      out += c;
    } else {
      const char escape[] = {'\\', 'u', '0', '0', HexDigits[b >> 4], HexDigits[b & 15]};
      out.append(escape, sizeof escape);
    }
  }
  out += '"';
}

template <typename Integer>
void AppendNumber(std::string& out, Integer value) {
  // The longest 64-bit values take 20 characters, sign included, so the conversion cannot run out
  // of room.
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

// Bytes before summed_ are already in the checksum and must not change afterwards.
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
  // Sized once, then filled in place: bytes 1F A0 become 1fa0.
  size_t at = out_.size();
  out_.resize(at + 2 * bytes.size());
  for (Byte b : bytes) {
    out_[at++] = HexDigits[b >> 4];
    out_[at++] = HexDigits[b & 15];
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
  // Marked before Open pushes the new level, while back() is still the enclosing one.
  levels_.back().started = true;
  Open('{', '}');
  return *this;
}

JsonLine& JsonLine::OpenObject(std::string_view key) {
  Key(key);
  Open('{', '}');
  return *this;
}

// Only for levels opened after construction; Object and Sealed write the line's own brace.
JsonLine& JsonLine::Close() {
  out_ += levels_.back().closing;
  levels_.pop_back();
  Sum();
  return *this;
}

std::string JsonLine::Sealed(std::string_view checksumKey) && {
  // Picks up the opening brace when no member was written.
  Sum();
  const uint32_t crc = sum_.Value();
  out_ += checksumKey;
  out_ += Crc32cHex(crc);
  out_ += "\"}\n";
  return std::move(out_);
}

}  // namespace zibrel
