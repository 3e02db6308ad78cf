// One JSON object on one line, written field by field: the few lines the
// program appends to its journal. Texts are byte strings from the host's
// files; a byte from 0x80 up is written as the code point of the same
// number (\u0080 to \u00FF), so a reader gets every byte back. Bytes that
// nothing reads as text go as hexadecimal digits.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.h"

namespace zibrel {

class JsonLine {
 public:
  JsonLine& Text(std::string_view key, std::string_view bytes);
  JsonLine& Number(std::string_view key, int64_t value);
  JsonLine& Unsigned(std::string_view key, uint64_t value);
  // Two lower-case hexadecimal digits a byte.
  JsonLine& Hex(std::string_view key, ConstBytes bytes);
  JsonLine& TextList(std::string_view key, const std::vector<std::string>& texts);
  JsonLine& Objects(std::string_view key, const std::vector<JsonLine>& objects);
  JsonLine& Member(std::string_view key, const JsonLine& object);

  // "{...}"
  std::string Object() const { return "{" + body_ + "}"; }
  // The object and its line end.
  std::string Line() const { return Object() + "\n"; }

 private:
  void Key(std::string_view key);
  std::string body_;
};

// A JSON string for the bytes, quotes included.
std::string JsonString(std::string_view bytes);

}  // namespace zibrel
