// Buffered input text files over the DOS file layer, the line reader, and
// the lookup of one line of PCBOARD.DAT.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/bytes.h"
#include "platform/dos_services.h"

namespace zibrel {

enum class TextState : uint8_t { TextClosed, TextInput };

struct TextFile;
// A driver operation; 0 for success, else a DOS error code.
using TextOp = uint16_t (*)(TextFile&);

inline constexpr uint16_t DefaultTextBufferSize = 128;
inline constexpr size_t TextNameField = 80;
inline constexpr size_t RawLineLimit = 255;
inline constexpr Byte EndOfFileByte = 0x1A;  // ^Z
inline constexpr char CommentChar = '#';

// The line reader's answer when the file has no more lines; no real line
// contains the ^Z byte.
inline const std::string EndOfTextMark(1, static_cast<char>(EndOfFileByte));

struct TextFile {
  DosHandle handle = NoHandle;
  TextState state = TextState::TextClosed;
  uint16_t bufferSize = DefaultTextBufferSize;
  uint16_t bufferPos = 0;
  uint16_t bufferEnd = 0;
  Byte* buffer = nullptr;  // the own buffer from TextAssign on, or the lent storage
  TextOp openOp = nullptr;
  TextOp inOutOp = nullptr;
  TextOp flushOp = nullptr;
  TextOp closeOp = nullptr;
  std::array<char, TextNameField> name{};
  std::array<Byte, DefaultTextBufferSize> ownBuffer{};
  // Set when a read of the file failed: the file then counts as ended, so
  // an unreadable file is not read again line after line.
  bool readFailed = false;

  TextFile() = default;
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;
};

void TextAssign(TextFile& file, std::string_view name);
void TextSetBuffer(TextFile& file, Byte* storage, uint16_t size);
bool TextReset(TextFile& file);
bool TextAtEnd(TextFile& file);
std::string ReadRawLine(TextFile& file);
std::string ReadTextLine(TextFile& file, size_t maxLen);
void TextClose(TextFile& file);

// Line lineNo (from 1) of PCBOARD.DAT in the current directory, at most 31
// characters; dest is left as it was when the file cannot be opened.
void PcbDatLine(int lineNo, std::string& dest);

inline constexpr std::string_view PcbDatName = "PCBOARD.DAT";
// The lines of PCBOARD.DAT that name the USERS file and USERS.INF.
inline constexpr int UsersPathLine = 29;
inline constexpr int UsersInfPathLine = 180;

void TrimLeading(std::string& text);
void TrimTrailing(std::string& text);
// Position from 1 of the first c in text; 0 when there is none.
size_t CharPosition(char c, std::string_view text);

}  // namespace zibrel
