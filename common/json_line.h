// One JSON object on one line, written member by member into one buffer:
// the few lines the program appends to its journal. Texts are byte strings
// from the host's files; a byte from 0x80 up is written as the code point
// of the same number (\u0080 to \u00FF), so a reader gets every byte back.
// Bytes that nothing reads as text go as hexadecimal digits. Arrays and
// objects within the line are written in place, and the line's checksum is
// summed as its bytes are written: a record's bytes are turned into digits,
// escaped and checksummed once, where they stay.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.h"
#include "common/crc32c.h"

namespace zibrel {

class JsonLine {
 public:
  JsonLine();

  // Room for a line of about this many bytes, made once.
  JsonLine& Reserve(size_t bytes);

  JsonLine& Text(std::string_view key, std::string_view bytes);
  JsonLine& Number(std::string_view key, int64_t value);
  JsonLine& Unsigned(std::string_view key, uint64_t value);
  // Two lower-case hexadecimal digits a byte.
  JsonLine& Hex(std::string_view key, ConstBytes bytes);
  JsonLine& TextList(std::string_view key, const std::vector<std::string>& texts);
  // An array member: its objects follow, each opened with OpenObject() and
  // ended with Close(), and a last Close() ends the array.
  JsonLine& OpenArray(std::string_view key);
  // An object, as the next element of the open array.
  JsonLine& OpenObject();
  // An object member.
  JsonLine& OpenObject(std::string_view key);
  // Ends the innermost open array or object.
  JsonLine& Close();

  // "{...}", every array and object closed.
  std::string Object() const { return out_ + "}"; }
  // The object and its line end.
  std::string Line() const { return Object() + "\n"; }
  // The line with a last member that holds the CRC-32C of all the line's
  // bytes before it, from the opening brace on, as eight lower-case
  // hexadecimal digits: `checksumKey` (the comma, the key and the opening
  // quote), the digits, the closing quote and brace, the line end.
  std::string Sealed(std::string_view checksumKey) &&;

 private:
  void Key(std::string_view key);
  void Open(char opening, char closing);
  // The bytes written since the last call go into the checksum.
  void Sum();

  // Each object or array open, the line's own first: the bracket that ends
  // it, and whether it has a member or element yet.
  struct Level {
    char closing;
    bool started;
  };
  std::string out_;
  std::vector<Level> levels_;
  Crc32cSum sum_;
  size_t summed_ = 0;
};

// A JSON string for the bytes, quotes included.
std::string JsonString(std::string_view bytes);

}  // namespace zibrel
