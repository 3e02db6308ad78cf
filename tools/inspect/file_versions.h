// A file before and after a run, read a part at a time: the file as it is
// on the disk, which a preview never changes, and as the run left it in the
// overlay's memory. Only the parts where the two may differ, and the
// records around them, are ever read.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "common/bytes.h"
#include "tools/inspect/overlay_dos.h"

namespace zibrel::inspect {

class FileVersions {
 public:
  // Bytes of the file as it was before the run: `length` from `offset`,
  // or what of them the file has.
  using BeforeReader = std::function<std::vector<Byte>(uint64_t offset, uint64_t length)>;

  // What the run did to the file, over the file's bytes as they were.
  FileVersions(ChangedFile file, BeforeReader readBefore);
  // Both versions whole (copied).
  static FileVersions Whole(ConstBytes before, ConstBytes after);

  uint64_t SizeBefore() const { return file_.sizeBefore; }
  uint64_t SizeAfter() const { return file_.sizeAfter; }
  std::vector<Byte> Before(uint64_t offset, uint64_t length) const;
  std::vector<Byte> After(uint64_t offset, uint64_t length) const;
  // The runs of bytes [from, to) outside which the two versions are the
  // same, in offset order, none touching another.
  std::vector<std::pair<uint64_t, uint64_t>> Spans() const;
  uint64_t SpanBytes() const;

 private:
  ChangedFile file_;
  BeforeReader readBefore_;
};

}  // namespace zibrel::inspect
