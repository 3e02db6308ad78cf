// A journal's lines read back for the tests: each line as a JSON object
// with the offset it starts at, and the hexadecimal bytes of a record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zibrel::test {

struct JournalLine {
  uint64_t offset = 0;
  nlohmann::json json;  // discarded (is_discarded()) when the line is no JSON
};

// Every line of the text; a last line without its line end counts too.
std::vector<JournalLine> JournalLines(const std::string& text);
// The entries of one type ("write-back", "restore", "outcome").
std::vector<JournalLine> LinesOfType(const std::vector<JournalLine>& lines, const std::string& type);
std::string FromHex(const std::string& hex);

}  // namespace zibrel::test
