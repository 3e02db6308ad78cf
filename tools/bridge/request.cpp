#include "tools/bridge/request.h"

#include <array>

namespace zibrel::bridge {

namespace {

constexpr std::string_view FirstLine = "ZIBREL REQUEST 1";
constexpr std::string_view LastLine = "END";
constexpr std::string_view LineEnd = "\r\n";
constexpr std::string_view HeaderStart = "ZA";
constexpr size_t NameDigits = 7;

struct Field {
  std::string_view key;
  size_t maxBytes;
  std::string Request::*value;
};

// The lines between the first and END, in the order the DOS side writes them.
constexpr std::array<Field, 5> Fields{{
    {"ID", IdDigits, &Request::id},
    {"DIR", MaxDirectoryBytes, &Request::directory},
    {"ARGS", MaxValueBytes, &Request::argument},
    {"EXTUSER", MaxValueBytes, &Request::extuser},
    {"RETRY_COUNT", MaxValueBytes, &Request::retryCount},
}};

bool IsUpperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

bool AllUpperHex(std::string_view text) {
  for (char c : text)
    if (!IsUpperHex(c)) return false;
  return true;
}

// DOS text: any byte but the control characters (code page 437's upper
// half included).
bool IsDosText(std::string_view text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The first word of a DOS command tail: the one parameter zibrel looks at.
std::string FirstWord(std::string_view tail) {
  size_t start = 0;
  while (start < tail.size() && IsBlank(tail[start])) ++start;
  size_t end = start;
  while (end < tail.size() && !IsBlank(tail[end])) ++end;
  return std::string(tail.substr(start, end - start));
}

// Takes the next line (without its CR LF) off `rest`; false when no whole
// line is left.
bool NextLine(std::string_view& rest, std::string_view& line) {
  const size_t end = rest.find(LineEnd);
  if (end == std::string_view::npos) return false;
  line = rest.substr(0, end);
  rest.remove_prefix(end + LineEnd.size());
  return true;
}

}  // namespace

RequestReading ReadRequest(std::string_view bytes) {
  if (bytes.size() > MaxRequestBytes)
    return {RequestState::Refused, {}, "larger than " + std::to_string(MaxRequestBytes) + " bytes"};
  // The DOS side publishes a request by closing it; until its END line is
  // there it may still be being written.
  const std::string ending = std::string(LineEnd) + std::string(LastLine) + std::string(LineEnd);
  if (bytes.size() < ending.size() || bytes.substr(bytes.size() - ending.size()) != ending) {
    // Its ID, when that much was written, so that a refusal reaches it.
    RequestReading unfinished{RequestState::Unfinished, {}, "no END line"};
    const std::string idLine = std::string(FirstLine) + std::string(LineEnd) + "ID ";
    if (bytes.size() >= idLine.size() + IdDigits + LineEnd.size() && bytes.substr(0, idLine.size()) == idLine &&
        AllUpperHex(bytes.substr(idLine.size(), IdDigits)) &&
        bytes.substr(idLine.size() + IdDigits, LineEnd.size()) == LineEnd)
      unfinished.request.id = std::string(bytes.substr(idLine.size(), IdDigits));
    return unfinished;
  }
  std::string_view rest = bytes, line;
  RequestReading reading;
  // What was read before a refusal stays in `request`, so the refusal can
  // still be addressed to the ID.
  auto Refuse = [&reading](std::string problem) {
    reading.state = RequestState::Refused;
    reading.problem = std::move(problem);
    // Only an ID the DOS side can have written addresses the refusal.
    if (reading.request.id.size() != IdDigits || !AllUpperHex(reading.request.id)) reading.request.id.clear();
    return reading;
  };
  if (!NextLine(rest, line) || line != FirstLine) return Refuse("not a request");
  for (const Field& field : Fields) {
    if (!NextLine(rest, line) || line.size() < field.key.size() + 1 ||
        line.substr(0, field.key.size()) != field.key || line[field.key.size()] != ' ')
      return Refuse("line " + std::string(field.key) + " expected");
    const std::string_view value = line.substr(field.key.size() + 1);
    if (value.size() > field.maxBytes)
      return Refuse(std::string(field.key) + " longer than " + std::to_string(field.maxBytes) + " bytes");
    if (!IsDosText(value)) return Refuse(std::string(field.key) + " holds a control character");
    reading.request.*field.value = std::string(value);
  }
  if (!NextLine(rest, line) || line != LastLine || !rest.empty())
    return Refuse("END expected after RETRY_COUNT");

  Request& r = reading.request;
  if (r.id.size() != IdDigits || !AllUpperHex(r.id)) return Refuse("ID is not 16 hexadecimal digits");
  if (r.directory.size() < 3 || r.directory[1] != ':' || r.directory[2] != '\\')
    return Refuse("DIR is not a DOS drive and directory");
  r.argument = FirstWord(r.argument);
  reading.state = RequestState::Whole;
  return reading;
}

namespace {

bool IsSpoolName(std::string_view name, std::string_view suffix) {
  return name.size() == 1 + NameDigits + suffix.size() && name[0] == 'R' &&
         AllUpperHex(name.substr(1, NameDigits)) && name.substr(1 + NameDigits) == suffix;
}

}  // namespace

bool IsRequestName(std::string_view name, std::string& answer) {
  if (!IsSpoolName(name, RequestSuffix)) return false;
  answer = std::string(name.substr(0, 1 + NameDigits)) + std::string(AnswerSuffix);
  return true;
}

bool IsAnswerName(std::string_view name) { return IsSpoolName(name, AnswerSuffix); }

std::string AnswerHeader(std::string_view id) {
  return std::string(HeaderStart) + std::string(id) + std::string(LineEnd);
}

std::string ConsoleFrames(std::string_view bytes) {
  std::string frames;
  while (!bytes.empty()) {
    const size_t n = std::min(bytes.size(), MaxFrameBytes);
    frames += FrameConsole;
    frames += static_cast<char>(n);
    frames.append(bytes.substr(0, n));
    bytes.remove_prefix(n);
  }
  return frames;
}

std::string AliveFrame() { return std::string{FrameAlive, '\0'}; }

std::string ExitFrame(uint8_t code) {
  return std::string{FrameExit, '\2', static_cast<char>(code), static_cast<char>(~code)};
}

bool AnswerIsFinished(std::string_view bytes) {
  const size_t headerBytes = HeaderStart.size() + IdDigits + LineEnd.size();
  if (bytes.size() < headerBytes) return false;
  size_t at = headerBytes;
  while (at + 2 <= bytes.size()) {
    const size_t length = static_cast<unsigned char>(bytes[at + 1]);
    if (at + 2 + length > bytes.size()) return false;
    if (bytes[at] == FrameExit) return at + 2 + length == bytes.size();
    at += 2 + length;
  }
  return false;
}

}  // namespace zibrel::bridge
