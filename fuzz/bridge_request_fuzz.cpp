// A request in a node's spool, any bytes, as the bridge reads it. Its
// reading never crashes; a file over the size limit is refused; a file is
// left to its writer only while it lacks its END line; a request that is
// taken holds the bounds the bridge promises (an ID of 16 hexadecimal
// digits, a DOS drive and directory, one word of argument, values without
// control characters) and reads the same when written out again. The same
// bytes as console output come back whole out of the answer's frames.
#include <string>

#include "fuzz_support.h"
#include "tools/bridge/request.h"

namespace {

std::string RequestText(const zibrel::bridge::Request& r) {
  return "ZIBREL REQUEST 1\r\nID " + r.id + "\r\nDIR " + r.directory + "\r\nARGS " + r.argument + "\r\nEXTUSER " +
         r.extuser + "\r\nRETRY_COUNT " + r.retryCount + "\r\nEND\r\n";
}

// The console frames' bytes of an answer, read as the DOS side reads them.
std::string ConsoleOf(const std::string& answer, size_t headerBytes) {
  std::string console;
  for (size_t at = headerBytes; at + 2 <= answer.size();) {
    const size_t length = static_cast<unsigned char>(answer[at + 1]);
    if (answer[at] == zibrel::bridge::FrameConsole) console += answer.substr(at + 2, length);
    at += 2 + length;
  }
  return console;
}

bool NoControl(const std::string& text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zibrel::bridge;
  using zibrel::fuzz::Require;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const RequestReading reading = ReadRequest(bytes);
  const bool ended = bytes.size() >= 7 && bytes.compare(bytes.size() - 7, 7, "\r\nEND\r\n") == 0;
  if (bytes.size() > MaxRequestBytes) Require(reading.state == RequestState::Refused, "an oversized request taken");
  else Require((reading.state == RequestState::Unfinished) == !ended, "unfinished other than by its END line");
  if (reading.state != RequestState::Refused) Require(reading.problem.empty() == (reading.state == RequestState::Whole),
                                                      "a problem given with a request taken");
  const Request& r = reading.request;
  if (!r.id.empty()) {
    Require(r.id.size() == IdDigits && r.id.find_first_not_of("0123456789ABCDEF") == std::string::npos,
            "an ID that is not 16 hexadecimal digits");
  }
  if (reading.state == RequestState::Whole) {
    Require(r.directory.size() >= 3 && r.directory.size() <= MaxDirectoryBytes && r.directory[1] == ':' &&
                r.directory[2] == '\\',
            "a directory that is no DOS drive and directory");
    Require(r.argument.size() <= MaxValueBytes && r.argument.find_first_of(" \t") == std::string::npos,
            "an argument of more than one word");
    Require(r.extuser.size() <= MaxValueBytes && r.retryCount.size() <= MaxValueBytes, "a value beyond its bound");
    Require(NoControl(r.directory) && NoControl(r.argument) && NoControl(r.extuser) && NoControl(r.retryCount),
            "a control character taken");
    const RequestReading again = ReadRequest(RequestText(r));
    Require(again.state == RequestState::Whole && again.request.argument == r.argument &&
                again.request.directory == r.directory && again.request.extuser == r.extuser &&
                again.request.retryCount == r.retryCount && again.request.id == r.id,
            "a request that reads otherwise when written out again");
  }
  const std::string answer = AnswerHeader("0123456789ABCDEF") + ConsoleFrames(bytes) + ExitFrame(uint8_t(size));
  const std::string header = AnswerHeader("0123456789ABCDEF");
  Require(ConsoleOf(answer, header.size()) == bytes && answer.substr(answer.size() - 4) == ExitFrame(uint8_t(size)),
          "console bytes that do not come back out of the frames");
  Require(AnswerIsFinished(answer) && (bytes.empty() || !AnswerIsFinished(answer.substr(0, answer.size() - 1))),
          "an answer told finished otherwise");
  return 0;
}
