/*
 * Builds a JSON object's members as text in body_, in call order. Each adding method first calls
 * Key for the separator and the name, then appends one complete value; keys and texts both go
 * through JsonString for escaping. Braces are added only by Object, so nesting a JsonLine copies
 * its text as it stands then. A key used twice is written twice.
 */
#include "common/json_line.h"

namespace zibrel {

namespace {
constexpr char HexDigits[] = "0123456789abcdef";
}

std::string JsonString(std::string_view bytes) {
  std::string out = "\"";
  for (char c : bytes) {
    // Unsigned first: where char is signed, 0xE9 would be negative and its shift would index
    // before HexDigits.
    const auto b = static_cast<unsigned char>(c);
    if (b == '"' || b == '\\') {
      out += '\\';
      out += c;
    } else if (b >= 0x20 && b < 0x7F) {
      out += c;
    } else {
      out += "\\u00";
      out += HexDigits[b >> 4];
      out += HexDigits[b & 15];
    }
  }
  return out + "\"";
}

void JsonLine::Key(std::string_view key) {
  // An empty body_ marks the first member, which takes no comma.
  if (!body_.empty()) body_ += ',';
  body_ += JsonString(key);
  body_ += ':';
}

JsonLine& JsonLine::Text(std::string_view key, std::string_view bytes) {
  Key(key);
  body_ += JsonString(bytes);
  return *this;
}

JsonLine& JsonLine::Number(std::string_view key, int64_t value) {
  Key(key);
  body_ += std::to_string(value);
  return *this;
}

JsonLine& JsonLine::Unsigned(std::string_view key, uint64_t value) {
  Key(key);
  body_ += std::to_string(value);
  return *this;
}

JsonLine& JsonLine::Hex(std::string_view key, ConstBytes bytes) {
  Key(key);
  body_ += '"';
  for (Byte b : bytes) {
    body_ += HexDigits[b >> 4];
    body_ += HexDigits[b & 15];
  }
  body_ += '"';
  return *this;
}

JsonLine& JsonLine::TextList(std::string_view key, const std::vector<std::string>& texts) {
  Key(key);
  body_ += '[';
  for (size_t i = 0; i < texts.size(); ++i) body_ += (i ? "," : "") + JsonString(texts[i]);
  body_ += ']';
  return *this;
}

JsonLine& JsonLine::Objects(std::string_view key, const std::vector<JsonLine>& objects) {
  Key(key);
  body_ += '[';
  for (size_t i = 0; i < objects.size(); ++i) body_ += (i ? "," : "") + objects[i].Object();
  body_ += ']';
  return *this;
}

JsonLine& JsonLine::Member(std::string_view key, const JsonLine& object) {
  Key(key);
  body_ += object.Object();
  return *this;
}

}  // namespace zibrel
