// PCBOARD.DAT on arbitrary bytes: the line reader through buffers of every
// size, and the lookup of a line, against the line rules written out plainly
// over the whole file; with a read that fails, the results must still be
// lines the program can use.
//
// Input: line number (16 bits), buffer size, line length, failing read,
// then the file.
#include <algorithm>
#include <string>

#include "fileio/text_file.h"
#include "fuzz_support.h"

namespace zibrel::fuzz {
namespace {

constexpr char DatName[] = "PCBOARD.DAT";
constexpr size_t PathLineLength = 32;

// The line rules over the file's bytes at once, with no buffer at all.
class LineModel {
 public:
  explicit LineModel(const ByteVector& bytes) : bytes_(bytes) {}

  std::string Next(size_t maxLen) {
    if (pos_ == bytes_.size() || bytes_[pos_] == EndOfFileByte) return EndOfTextMark;
    std::string raw = NextRaw();
    if (raw.empty()) return raw;
    raw.resize(std::min(raw.size(), maxLen > 0 ? maxLen - 1 : 0));
    if (raw == EndOfTextMark) return raw;
    TrimLeading(raw);
    if (size_t hash = raw.find(CommentChar); hash != std::string::npos) {
      raw.resize(hash);
      TrimTrailing(raw);
    }
    return raw;
  }

 private:
  std::string NextRaw() {
    std::string line;
    while (pos_ < bytes_.size()) {
      uint8_t b = bytes_[pos_];
      if (b == '\r') {
        ++pos_;
      } else if (b == '\n') {
        ++pos_;
        return line;
      } else if (b == EndOfFileByte) {
        ++pos_;
        break;
      } else if (line.size() == RawLineLimit) {
        return line;
      } else {
        line += static_cast<char>(b);
        ++pos_;
      }
    }
    return line.empty() ? EndOfTextMark : line;
  }

  const ByteVector& bytes_;
  size_t pos_ = 0;
};

std::string ModelLine(const ByteVector& bytes, int lineNo) {
  LineModel model(bytes);
  for (int skipped = 1; skipped < lineNo; ++skipped) model.Next(RawLineLimit);
  return model.Next(PathLineLength);
}

// A line the program can take as a path: short enough, and no line end in it.
bool UsableLine(const std::string& line, size_t maxLen) {
  if (line == EndOfTextMark) return true;
  return line.size() < std::max<size_t>(maxLen, 1) &&
         line.find_first_of(std::string("\r\n\x1A", 3)) == std::string::npos;
}

// Every line of the file through a buffer of exactly `size` bytes, so that a
// byte taken beyond what a read filled is an error the sanitizer sees.
void ReadAllLines(const ByteVector& bytes, uint16_t size, size_t maxLen, bool compare) {
  TextFile file;
  ByteVector buffer(size);
  TextAssign(file, DatName);
  TextSetBuffer(file, buffer.data(), size);
  if (!TextReset(file)) return;
  LineModel model(bytes);
  for (size_t lines = 0;; ++lines) {
    std::string line = ReadTextLine(file, maxLen);
    Require(UsableLine(line, maxLen), "a line with a line end or beyond its length");
    if (compare) Require(line == model.Next(maxLen), "a line differs from the line rules");
    if (line == EndOfTextMark) break;
    // Each line but the end mark takes at least one byte of the file.
    Require(lines <= bytes.size(), "the reader stopped moving through the file");
  }
  TextClose(file);
}

}  // namespace
}  // namespace zibrel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zibrel;
  using namespace zibrel::fuzz;
  InputParts in(data, size);
  int lineNo = 1 + in.U16() % 400;
  uint16_t bufferSize = static_cast<uint16_t>(1 + in.Byte());
  size_t maxLen = in.Byte();
  uint8_t failure = in.Byte();
  ByteVector bytes = in.Rest();

  test::FakeDos fake;
  fake.AddFile(DatName, bytes);
  // A failing read: after (failure / 4) good reads, the next read or reads
  // are refused with access denied (tried again) or a read fault (not).
  bool failing = failure != 0;
  if (failing) {
    fake.Fail(test::Call::Read, dos_error::None, failure / 4, DatName);
    fake.Fail(test::Call::Read, failure & 1 ? dos_error::AccessDenied : dos_error::ReadFault,
              failure & 2 ? -1 : 1, DatName);
  }
  FuzzDos dos(fake);
  StartLayers(dos);
  Require(RunToEnd([&] {
            for (int n : {29, 180, lineNo}) {
              std::string line = "unchanged";
              PcbDatLine(n, line);
              Require(UsableLine(line, PathLineLength), "a looked-up line that is no path");
              if (!failing) Require(line == ModelLine(bytes, n), "a looked-up line differs");
            }
            ReadAllLines(bytes, bufferSize, maxLen, !failing);
          }) == NoExit,
          "reading PCBOARD.DAT ended the run");
  Require(fake.FileBytes(DatName) == bytes, "PCBOARD.DAT was changed");
  return 0;
}
