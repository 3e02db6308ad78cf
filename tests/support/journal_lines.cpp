/*
 * Splits a journal's text at its newlines and parses each piece on its own, so that one broken
 * line leaves the others readable.
 */
#include "support/journal_lines.h"

namespace zibrel::test {

std::vector<JournalLine> JournalLines(const std::string& text) {
  std::vector<JournalLine> lines;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back({at, nlohmann::json::parse(text.substr(at, end - at), nullptr, false)});
    // Steps over the newline: "{}\n{}" gives offsets 0 and 3, and a newline at the very end starts
    // no further line.
    at = end + 1;
  }
  return lines;
}

std::vector<JournalLine> LinesOfType(const std::vector<JournalLine>& lines, const std::string& type) {
  std::vector<JournalLine> out;
  // The object check comes first because value() throws on JSON of another kind, discarded lines
  // included.
  for (const JournalLine& l : lines)
    if (l.json.is_object() && l.json.value("type", "") == type) out.push_back(l);
  return out;
}

std::string FromHex(const std::string& hex) {
  std::string bytes;
  // Two digits make one byte, so "0aff" gives 0x0A and 0xFF; a single digit left at the end is
  // dropped.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += char(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

}  // namespace zibrel::test
