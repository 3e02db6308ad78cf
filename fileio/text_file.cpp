/*
 * Reads lines from a DOS file through a small buffer, with the driver operations held as function
 * pointers in each TextFile. TextAssign comes first, TextReset opens the file and installs the
 * remaining operations, then ReadTextLine asks TextAtEnd and takes its text from ReadRawLine. They
 * share bufferPos and bufferEnd, where equal values mean no unread bytes, and readFailed, which
 * stops further reads until TextAssign or TextReset clears it.
 */
#include "fileio/text_file.h"

#include <algorithm>

#include "fileio/dos_layer.h"

namespace zibrel {

namespace {

constexpr Byte CarriageReturn = 0x0D;
constexpr Byte LineFeed = 0x0A;
constexpr uint16_t PcbDatBufferSize = 33;  // a 32-character text and its length
constexpr size_t PathLineLength = 32;      // gives at most 31 characters

void EmptyBuffer(TextFile& file) { file.bufferPos = file.bufferEnd = 0; }

void TakeReadCount(TextFile& file, int32_t count) {
  file.bufferPos = 0;
  if (count < 0) {
    file.bufferEnd = 0;
    file.readFailed = true;
  } else {
    file.bufferEnd = static_cast<uint16_t>(count);
  }
}

uint16_t DosFill(TextFile& file) {
  TakeReadCount(file, DosRead(file.handle, file.buffer, file.bufferSize));
  return file.readFailed ? dos_error::ReadFault : dos_error::None;
}

uint16_t EmptyFlush(TextFile&) { return dos_error::None; }

uint16_t DosCloseOp(TextFile& file) {
  DosClose(file.handle);
  EmptyBuffer(file);
  return dos_error::None;
}

uint16_t DosOpenOp(TextFile& file) {
  file.closeOp = DosCloseOp;
  file.flushOp = EmptyFlush;
  std::string_view name(file.name.data(), std::min(PathLimit, TextNameField));
  name = name.substr(0, name.find('\0'));
  file.handle = DosOpen(name, AccessReadOnly);
  file.inOutOp = DosFill;
  EmptyBuffer(file);
  if (file.handle != NoHandle) return dos_error::None;
  // DosOpen gives only a handle, so the reason is worked out afterwards: a file that exists but
  // did not open counts as access denied.
  return DosExists(name) ? dos_error::AccessDenied : dos_error::FileNotFound;
}

// One read straight from DOS, with no retry and no report.
void DirectRefill(TextFile& file) {
  if (file.readFailed) {
    EmptyBuffer(file);
    return;
  }
  uint16_t count = 0;
  uint16_t error = Dos().ReadFile(file.handle, file.buffer, file.bufferSize, count);
  TakeReadCount(file, error == dos_error::None ? count : -1);
}

}  // namespace

void TextAssign(TextFile& file, std::string_view name) {
  name = name.substr(0, PathLimit);
  file.handle = NoHandle;
  file.state = TextState::TextClosed;
  file.bufferSize = DefaultTextBufferSize;
  file.buffer = file.ownBuffer.data();
  file.openOp = DosOpenOp;
  file.readFailed = false;
  file.name.fill('\0');
  std::copy(name.begin(), name.end(), file.name.begin());
}

// Call it after TextAssign, which puts the own buffer back, and before reading, since unread bytes
// are dropped. The storage must outlive its use by the file.
void TextSetBuffer(TextFile& file, Byte* storage, uint16_t size) {
  file.buffer = storage;
  file.bufferSize = size;
  EmptyBuffer(file);
}

bool TextReset(TextFile& file) {
  if (file.state != TextState::TextClosed) TextClose(file);
  file.state = TextState::TextInput;
  file.readFailed = false;
  EmptyBuffer(file);
  if (file.openOp(file) != dos_error::None) {
    // Back to closed, so that the next TextReset does not close a file that never opened.
    file.state = TextState::TextClosed;
    return false;
  }
  return true;
}

bool TextAtEnd(TextFile& file) {
  if (file.bufferPos == file.bufferEnd && !file.readFailed) file.inOutOp(file);
  if (file.bufferPos == file.bufferEnd) return true;
  return file.buffer[file.bufferPos] == EndOfFileByte;
}

std::string ReadRawLine(TextFile& file) {
  std::string line;
  for (;;) {
    if (file.bufferPos == file.bufferEnd) {
      DirectRefill(file);
      if (file.bufferEnd == 0) break;
    }
    Byte b = file.buffer[file.bufferPos];
    if (b == CarriageReturn) {
      ++file.bufferPos;
      continue;
    }
    // Tested before the length limit, so a line of exactly 255 characters ends here with no empty
    // line after it.
    if (b == LineFeed) {
      ++file.bufferPos;
      return line;
    }
    if (b == EndOfFileByte) {
      ++file.bufferPos;
      break;
    }
    // A longer line goes on as a line of its own.
    if (line.size() == RawLineLimit) return line;
    line += static_cast<char>(b);
    ++file.bufferPos;
  }
  return line.empty() ? EndOfTextMark : line;
}

std::string ReadTextLine(TextFile& file, size_t maxLen) {
  if (TextAtEnd(file)) return EndOfTextMark;
  std::string line = ReadRawLine(file);
  if (line.empty()) return line;
  // Cut before trimming, so leading blanks use up the limit: maxLen 32 keeps 31 characters, blanks
  // included.
  line.resize(std::min(line.size(), maxLen > 0 ? maxLen - 1 : 0));
  // Must come before TrimLeading, which would erase the mark: 0x1A is below a blank.
  if (line == EndOfTextMark) return line;
  TrimLeading(line);
  if (size_t p = CharPosition(CommentChar, line); p > 0) {
    // p counts from 1: in "C:\PCB # x" it is 8, so 7 characters stay and trimming leaves "C:\PCB".
    line.resize(p - 1);
    TrimTrailing(line);
  }
  return line;
}

void TextClose(TextFile& file) {
  file.closeOp(file);
  file.state = TextState::TextClosed;
}

void PcbDatLine(int lineNo, std::string& dest) {
  TextFile file;
  std::array<Byte, PcbDatBufferSize> buffer{};
  TextAssign(file, PcbDatName);
  TextSetBuffer(file, buffer.data(), PcbDatBufferSize);
  if (!TextReset(file)) return;
  for (int skipped = 1; skipped < lineNo; ++skipped) ReadTextLine(file, RawLineLimit);
  dest = ReadTextLine(file, PathLineLength);
  TextClose(file);
}

// The unsigned cast keeps bytes from 0x80 up from comparing as negative and being trimmed as
// blanks.
void TrimLeading(std::string& text) {
  size_t n = 0;
  while (n < text.size() && static_cast<unsigned char>(text[n]) <= ' ') ++n;
  text.erase(0, n);
}

void TrimTrailing(std::string& text) {
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.pop_back();
}

size_t CharPosition(char c, std::string_view text) {
  size_t p = text.find(c);
  return p == std::string_view::npos ? 0 : p + 1;
}

}  // namespace zibrel

