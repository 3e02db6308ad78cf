/*
 * Moves a buffer of any length through DOS calls whose count is 16 bits wide, and returns the
 * error and the bytes moved instead of reporting them.
 */
#include "fileio/direct_io.h"

#include <algorithm>

namespace zibrel {

namespace {
constexpr size_t PieceSize = 32768;

// For 70000 bytes the pieces are 32768, 32768 and 4464.
uint16_t Piece(size_t total, size_t done) {
  return static_cast<uint16_t>(std::min(PieceSize, total - done));
}
}  // namespace

Transfer DirectRead(DosHandle handle, Bytes destination) {
  Transfer t;
  while (t.done < destination.size()) {
    uint16_t want = Piece(destination.size(), t.done), got = 0;
    t.error = Dos().ReadFile(handle, destination.data() + t.done, want, got);
    if (t.error != dos_error::None) break;
    t.done += got;
    if (got < want) break;
  }
  return t;
}

Transfer DirectWrite(DosHandle handle, ConstBytes source) {
  Transfer t;
  while (t.done < source.size()) {
    uint16_t want = Piece(source.size(), t.done), put = 0;
    t.error = Dos().WriteFile(handle, source.data() + t.done, want, put);
    if (t.error != dos_error::None) break;
    t.done += put;
    if (put < want) break;
  }
  return t;
}

uint16_t CommitAndClose(DosHandle handle) {
  // The close is made even after a failed commit, so the handle is not left open; the commit's
  // error then takes precedence.
  uint16_t error = Dos().CommitFile(handle);
  uint16_t closeError = Dos().CloseFile(handle);
  return error != dos_error::None ? error : closeError;
}

}  // namespace zibrel
