/*
 * Answers reads of a file's two versions by offset and length, putting together only the part
 * asked for. Before asks the reader for the old bytes; After lays the patches over what is kept of
 * them; Spans works from sizes and patch places alone and reads no bytes.
 */
#include "tools/inspect/file_versions.h"

#include <algorithm>
#include <memory>

namespace zibrel::inspect {

FileVersions::FileVersions(ChangedFile file, BeforeReader readBefore)
    : file_(std::move(file)), readBefore_(std::move(readBefore)) {}

// One patch holds all of the new version and nothing is kept of the old, so Spans gives at most
// one run, from 0 to the longer size.
FileVersions FileVersions::Whole(ConstBytes before, ConstBytes after) {
  ChangedFile file{"", true, true, before.size(), 0, after.size(), {}};
  if (!after.empty()) file.patches.push_back({0, {after.begin(), after.end()}});
  // Shared, so that the reader and its copies keep the bytes alive after this call returns.
  auto kept = std::make_shared<std::vector<Byte>>(before.begin(), before.end());
  return FileVersions(std::move(file), [kept](uint64_t offset, uint64_t length) {
    if (offset >= kept->size()) return std::vector<Byte>{};
    auto from = kept->begin() + static_cast<std::ptrdiff_t>(offset);
    return std::vector<Byte>(from, from + static_cast<std::ptrdiff_t>(std::min<uint64_t>(length, kept->size() - offset)));
  });
}

std::vector<Byte> FileVersions::Before(uint64_t offset, uint64_t length) const {
  if (offset >= file_.sizeBefore) return {};
  std::vector<Byte> bytes = readBefore_(offset, std::min(length, file_.sizeBefore - offset));
  return bytes;
}

// The disk's bytes it still holds, zero bytes after them, and the patches
// over both.
std::vector<Byte> FileVersions::After(uint64_t offset, uint64_t length) const {
  if (offset >= file_.sizeAfter) return {};
  uint64_t end = offset + std::min(length, file_.sizeAfter - offset);
  std::vector<Byte> bytes(end - offset, 0);
  if (offset < file_.keptBefore) {
    std::vector<Byte> kept = Before(offset, std::min(end, file_.keptBefore) - offset);
    std::copy(kept.begin(), kept.end(), bytes.begin());
  }
  // Applied in order, so a later patch wins where two overlap. A patch of 10 bytes at 100, read
  // from 105 to 120, gives its bytes 5 to 9 as the first 5 of the result.
  for (const Patch& patch : file_.patches) {
    uint64_t from = std::max(offset, patch.offset), to = std::min(end, patch.offset + patch.bytes.size());
    if (from >= to) continue;
    std::copy_n(patch.bytes.begin() + static_cast<std::ptrdiff_t>(from - patch.offset), to - from,
                bytes.begin() + static_cast<std::ptrdiff_t>(from - offset));
  }
  return bytes;
}

// Where the patches lie, and everything from the end of the disk's bytes
// the file still holds to the end of the longer version.
std::vector<std::pair<uint64_t, uint64_t>> FileVersions::Spans() const {
  std::vector<std::pair<uint64_t, uint64_t>> spans;
  for (const Patch& patch : file_.patches)
    if (!patch.bytes.empty()) spans.emplace_back(patch.offset, patch.offset + patch.bytes.size());
  uint64_t longer = std::max(file_.sizeBefore, file_.sizeAfter);
  // With 100 bytes before, 60 kept and 80 after, this adds 60 to 100.
  if (file_.keptBefore < longer) spans.emplace_back(file_.keptBefore, longer);
  std::sort(spans.begin(), spans.end());
  std::vector<std::pair<uint64_t, uint64_t>> merged;
  // Sorted by start, a run can only meet the last one merged: [0, 10) and [10, 20) become [0, 20).
  for (auto [from, to] : spans) {
    to = std::min(to, longer);
    if (from >= to) continue;
    if (!merged.empty() && from <= merged.back().second)
      merged.back().second = std::max(merged.back().second, to);
    else
      merged.emplace_back(from, to);
  }
  return merged;
}

uint64_t FileVersions::SpanBytes() const {
  uint64_t total = 0;
  for (auto [from, to] : Spans()) total += to - from;
  return total;
}

}  // namespace zibrel::inspect
