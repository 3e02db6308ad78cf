// A request that the DOS side (ZIBREL.COM) leaves in a node's spool
// directory, and the answer the bridge writes back beside it.
//
// Everything inside the emulator can write the spool, so a request is
// hostile input: it is read whole or not at all, every line is checked
// against its bound, and all the bridge ever takes from it is one argument
// for zibrel and the values of EXTUSER and RETRY_COUNT.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zibrel::bridge {

// The largest request the DOS side writes is well below this; a bigger file
// is refused unread.
inline constexpr size_t MaxRequestBytes = 1024;
// The longest value of a line: a DOS command tail and an environment value
// hold at most 127 bytes.
inline constexpr size_t MaxValueBytes = 127;
// A DOS directory: the drive, its colon and backslash, and 64 bytes of path.
inline constexpr size_t MaxDirectoryBytes = 3 + 64;
inline constexpr size_t IdDigits = 16;

// The file names, 8.3 as DOS writes them: R and seven hexadecimal digits.
inline constexpr std::string_view RequestSuffix = ".REQ";
inline constexpr std::string_view AnswerSuffix = ".ANS";

struct Request {
  std::string id;         // 16 hexadecimal digits, unique per run
  std::string directory;  // the DOS drive and directory the batch file ran in
  std::string argument;   // the first word of the command tail; empty when none
  std::string extuser;    // empty when unset
  std::string retryCount; // empty when unset
};

enum class RequestState {
  Whole,       // parsed; `request` holds it
  Unfinished,  // no END line yet: the DOS side may still be writing it
  Refused,     // never to be run; `problem` says why
};

struct RequestReading {
  RequestState state = RequestState::Refused;
  // When Refused or Unfinished, the ID alone may be there: the request's
  // own, when it was written whole and well-formed.
  Request request;
  std::string problem;
};

// Reads the bytes of a request file. A file cut short before its END line
// is Unfinished only while it could still be the start of a request.
RequestReading ReadRequest(std::string_view bytes);

// Whether `name` is the name of a request file ("R1234ABC.REQ"); on true,
// `answer` is the name of its answer ("R1234ABC.ANS").
bool IsRequestName(std::string_view name, std::string& answer);
bool IsAnswerName(std::string_view name);

// The answer: a header of "ZA", the request's ID and CR LF, then frames of
// a type byte, a length byte and that many bytes: console bytes, a sign of
// life while zibrel is quiet, and the exit code last (with its complement,
// so a damaged byte is told).
inline constexpr char FrameConsole = 'C';
inline constexpr char FrameAlive = 'K';
inline constexpr char FrameExit = 'X';
inline constexpr size_t MaxFrameBytes = 255;

std::string AnswerHeader(std::string_view id);
// Console bytes as frames of at most MaxFrameBytes each.
std::string ConsoleFrames(std::string_view bytes);
std::string AliveFrame();
std::string ExitFrame(uint8_t code);

// Whether an answer's bytes end in its exit frame, every frame before it
// whole: an answer that does not was cut off part way.
bool AnswerIsFinished(std::string_view bytes);

}  // namespace zibrel::bridge
