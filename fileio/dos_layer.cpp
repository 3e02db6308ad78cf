/*
 * Wraps the DOS calls on file handles and keeps what callers and reports need in one shared
 * LayerState: the retry count, the last prepared path, the names of open files and the outcome of
 * the last write and seek. DosLayerInit clears all of it and must run before the other calls.
 * ShortWrite, DosPosition and DosSeekFailed speak only of the latest write or seek, so they are to
 * be asked before the next one. Opens and reads may be repeated, while writes and seeks are tried
 * once.
 */
#include "fileio/dos_layer.h"

#include <algorithm>
#include <array>
#include <limits>

#include "console/console.h"

namespace zibrel {

namespace {

// Indexed by the value of DosOp, so the order here must match that enum.
constexpr std::array<std::string_view, 10> DosOpNames = {
    "OPEN", "CREAT", "CLOSE", "TIMES", "READ", "WRITE", "RSEEK", "LSEEK", "LOCK", "UNLCK"};
constexpr uint8_t FirstSharingVersion = 3;
constexpr int32_t UnknownPosition = -1;

struct LayerState {
  int16_t retryCount = DefaultRetryCount;
  std::string pathBuffer;
  // One slot per named handle, counted from FirstNamedHandle: handle 5 uses slot 3.
  std::array<std::string, LastNamedHandle - FirstNamedHandle + 1> handleNames;
  bool shortWrite = false;
  int32_t position = 0;
  bool seekFailed = false;
};
LayerState layer;

bool IsNamedHandle(DosHandle handle) {
  return handle >= FirstNamedHandle && handle <= LastNamedHandle;
}

uint8_t AccessByte(uint8_t accessMode) {
  // DOS versions before 3 have no sharing modes, so they get the plain access mode.
  bool sharing = Dos().DosMajorVersion() >= FirstSharingVersion;
  return static_cast<uint8_t>(accessMode | (sharing ? ShareDenyNone : 0));
}

bool ParseDigits(std::string_view digits, int base, int64_t& value) {
  if (digits.empty()) return false;
  constexpr int64_t Ceiling = int64_t{1} << 40;  // far above any 16-bit value
  value = 0;
  for (char c : digits) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else return false;
    // Held at the ceiling after each digit, so a long number cannot overflow, while the remaining
    // characters are still checked and a bad one still rejects the whole text.
    value = std::min(value * base + d, Ceiling);
  }
  return true;
}

}  // namespace

int16_t ParseRetryCount(std::string_view text) {
  size_t pos = text.find_first_not_of(' ');
  if (pos == std::string_view::npos) return 0;
  text.remove_prefix(pos);
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // The dollar sign is looked for after the sign, so "-$1F" gives -31; a sign or a dollar with no
  // digits after it gives 0.
  int base = 10;
  if (!text.empty() && text.front() == '$') {
    base = 16;
    text.remove_prefix(1);
  }
  int64_t value;
  if (!ParseDigits(text, base, value)) return 0;
  if (negative) value = -value;
  // The sign is applied before the limits, so "40000" becomes 32767 and "-40000" becomes -32768.
  value = std::clamp<int64_t>(value, std::numeric_limits<int16_t>::min(),
                              std::numeric_limits<int16_t>::max());
  return static_cast<int16_t>(value);
}

void DosLayerInit() {
  layer = LayerState{};
  int16_t count = ParseRetryCount(Dos().Environment("RETRY_COUNT").value_or(""));
  layer.retryCount = count == 0 ? DefaultRetryCount : count;
}

int16_t RetryCount() { return layer.retryCount; }

std::string PrepareDosName(std::string_view name) {
  // Cut first and trimmed after, so blanks at the cut are dropped too. The unsigned cast below
  // keeps code-page letters above 127, which as signed characters would compare as less than a
  // blank.
  name = name.substr(0, PathLimit);
  while (!name.empty() && static_cast<unsigned char>(name.back()) <= ' ') name.remove_suffix(1);
  return std::string(name);
}

std::string PreparePath(std::string_view name) {
  layer.pathBuffer = PrepareDosName(name);
  return layer.pathBuffer;
}

const std::string& PathBuffer() { return layer.pathBuffer; }

DosHandle DosOpen(std::string_view name, uint8_t accessMode) {
  for (int attempt = 1; attempt <= layer.retryCount; ++attempt) {
    uint8_t access = AccessByte(accessMode);
    if (PreparePath(name).empty()) return NoHandle;
    DosHandle handle = NoHandle;
    uint16_t error = Dos().OpenFile(layer.pathBuffer, access, handle);
    if (error == dos_error::None) {
      if (IsNamedHandle(handle)) layer.handleNames[handle - FirstNamedHandle] = layer.pathBuffer;
      return handle;
    }
    // A missing file is an ordinary answer and returns without a report. A missing directory is
    // reported but not retried; other errors are reported and retried, and the pause in each
    // report spaces the attempts, at least 15 seconds for five failures.
    if (error == dos_error::FileNotFound) return NoHandle;
    ReportDosError(DosOp::Open, error);
    if (error == dos_error::PathNotFound) return NoHandle;
  }
  return NoHandle;
}

int32_t DosRead(DosHandle handle, void* buffer, uint16_t count) {
  for (int attempt = 1; attempt <= layer.retryCount; ++attempt) {
    uint16_t bytesRead = 0;
    uint16_t error = Dos().ReadFile(handle, buffer, count, bytesRead);
    if (error == dos_error::None) return bytesRead;
    ReportDosError(DosOp::Read, error);
    if (error != dos_error::AccessDenied) return -1;
  }
  return -1;
}

int32_t DosWrite(DosHandle handle, const void* buffer, uint16_t count) {
  uint16_t bytesWritten = 0;
  uint16_t error = Dos().WriteFile(handle, buffer, count, bytesWritten);
  int32_t result = bytesWritten;
  if (error != dos_error::None) {
    ReportDosError(DosOp::Write, error);
    result = -1;
  }
  // A failed write counts as short as well, since -1 never equals the count. A full disk shows up
  // here too: DOS then writes fewer bytes without giving an error.
  layer.shortWrite = result != count;
  return result;
}

bool ShortWrite() { return layer.shortWrite; }

namespace {

void SeekAndReport(DosHandle handle, int32_t offset, uint8_t method, DosOp op) {
  uint32_t newPosition = 0;
  uint16_t error = Dos().MoveFilePointer(handle, offset, method, newPosition);
  // Kept apart from the position because offsets from 2 GiB up turn negative when stored there, so
  // a negative position alone does not prove a failed seek.
  layer.seekFailed = error != dos_error::None;
  layer.position = layer.seekFailed ? UnknownPosition : static_cast<int32_t>(newPosition);
  if (layer.seekFailed) ReportDosError(op, error);
}

}  // namespace

void DosSeek(DosHandle handle, int32_t offset, uint8_t method) {
  SeekAndReport(handle, offset, method, DosOp::LSeek);
}

void DosSeekRecord(DosHandle handle, uint16_t recordNo, uint16_t recordSize, uint8_t method) {
  // Widened before multiplying: two 16-bit values would be multiplied as int, and 65535 times
  // 65535 does not fit there but does fit in 32 unsigned bits.
  uint32_t offset = static_cast<uint32_t>(recordNo) * recordSize;
  SeekAndReport(handle, static_cast<int32_t>(offset), method, DosOp::RSeek);
}

int32_t DosPosition() { return layer.position; }

bool DosSeekFailed() { return layer.seekFailed; }

void DosClose(DosHandle handle) { Dos().CloseFile(handle); }

bool DosExists(std::string_view name) {
  if (PreparePath(name).empty()) return false;
  return Dos().FindFirst(layer.pathBuffer, AttributeAnyEntry) == dos_error::None;
}

std::string HandleName(DosHandle handle) {
  return IsNamedHandle(handle) ? layer.handleNames[handle - FirstNamedHandle] : std::string();
}

std::string DosErrorText(uint16_t error) {
  switch (error) {
    case dos_error::FileNotFound: return "FILE NOT FOUND";
    case dos_error::PathNotFound: return "DIR NOT FOUND";
    case dos_error::AccessDenied: return "ACCESS DENIED";
    default: return std::to_string(error);
  }
}

void ReportDosError(DosOp op, uint16_t error) {
  if (error == dos_error::None) return;
  std::string line = " DOS error [" + DosErrorText(error) + "] on file [" + layer.pathBuffer +
                     "] during [" + std::string(DosOpNames[static_cast<size_t>(op)]) + "]";
  ConsoleLine(line);
  // Flushed before the pause, so the message can be read during the wait.
  Dos().ConsoleFlush();
  PauseMs(ErrorPauseMs);
}

int32_t TickMs() { return static_cast<int32_t>(Dos().BiosTickCount() * MsPerTick); }

void PauseMs(int32_t ms) {
  // Held in 64 bits so that adding ms cannot overflow. The clock must go past the end, not just
  // reach it: from 5500 with 3000 ms the wait ends at 8525, the first tick beyond 8500, and a
  // pause of 0 still lasts until the next tick.
  const int64_t start = TickMs();
  for (;;) {
    int64_t now = TickMs();
    if (now > start + ms || now < start) return;
    // Sleep up to one tick at a time, so the midnight restart is seen as
    // soon as a polling loop would see it.
    int64_t remaining = start + ms - now + 1;
    Dos().Sleep(static_cast<uint32_t>(std::min<int64_t>(remaining, MsPerTick)));
  }
}

}  // namespace zibrel
