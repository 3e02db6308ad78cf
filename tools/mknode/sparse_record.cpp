/*
 * Builds one record at a time in memory and writes its marked ranges to a host file, leaving the
 * rest of the file untouched. Callers fill a SparseRecord through Put, PutNonZero or Image with
 * Mark, then Flush it at the record's position, which also readies it for the next record.
 * HostFile turns each failed call it checks into a NodeFileError built from errno.
 */
#include "tools/mknode/sparse_record.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "tools/common/host_io.h"
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#include <winioctl.h>
#endif

namespace zibrel::mknode {

namespace {
// Marked runs closer than this are written as one: fewer writes, and the
// few zeros between them cost no more disk than the block they share.
constexpr size_t MergeGap = 512;
}  // namespace

HostFile::HostFile(std::string path) : path_(std::move(path)) {
  fd_ = tools::OpenForWriting(path_.c_str(), true);
  if (fd_ < 0) Fail();
#ifdef _WIN32
  // Windows leaves holes only in a file marked sparse, where the file
  // system offers it; elsewhere the zeros are written as plain data.
  DWORD ignored = 0;
  DeviceIoControl(reinterpret_cast<HANDLE>(::_get_osfhandle(fd_)), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0,
                  &ignored, nullptr);
#endif
}

HostFile::~HostFile() {
  if (fd_ >= 0) tools::CloseFile(fd_);
}

void HostFile::Fail() const { throw NodeFileError(path_, errno); }

NodeFileError::NodeFileError(const std::string& path, int error) : NodeFileError(path, std::strerror(error)) {}

NodeFileError::NodeFileError(const std::string& path, const std::string& reason)
    : std::runtime_error("'" + path + "': " + reason) {}

void HostFile::WriteAt(uint64_t position, ConstBytes bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    long long n = tools::WriteAt(fd_, bytes.data() + done, bytes.size() - done, position + done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of nothing sets no errno, so a reason is supplied here; otherwise Fail would
      // report a stale one.
      if (n == 0) errno = ENOSPC;
      Fail();
    }
    done += static_cast<size_t>(n);
  }
}

void HostFile::SetSize(uint64_t size) {
  if (tools::SetSize(fd_, size) != 0) Fail();
}

void HostFile::Close() {
  int fd = fd_;
  // Cleared before closing, so when Fail throws the destructor does not close the descriptor a
  // second time.
  fd_ = -1;
  if (tools::CloseFile(fd) != 0) Fail();
}

void SparseRecord::Mark(size_t offset, size_t width) {
  if (width > 0) marks_.emplace_back(offset, offset + width);
}

void SparseRecord::Put(size_t offset, ConstBytes bytes) {
  std::copy(bytes.begin(), bytes.end(), image_.begin() + static_cast<std::ptrdiff_t>(offset));
  Mark(offset, bytes.size());
}

void SparseRecord::PutNonZero(size_t offset, ConstBytes bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == 0) continue;
    size_t end = i;
    while (end < bytes.size() && bytes[end] != 0) ++end;
    Put(offset + i, bytes.subspan(i, end - i));
    // bytes[end] is a zero or lies past the end, so the loop's own step may skip it.
    i = end;
  }
}

void SparseRecord::Flush(HostFile& file, uint64_t recordStart) {
  std::sort(marks_.begin(), marks_.end());
  for (size_t i = 0; i < marks_.size();) {
    size_t begin = marks_[i].first, end = marks_[i].second;
    // With marks 0-4 and 500-510, 500 <= 4 + 512 holds and one write covers 0-510; a mark starting
    // at 517 would begin a new write. The sort above is what lets one forward pass find these
    // neighbours.
    for (++i; i < marks_.size() && marks_[i].first <= end + MergeGap; ++i)
      end = std::max(end, marks_[i].second);
    file.WriteAt(recordStart + begin, ConstBytes(image_).subspan(begin, end - begin));
    std::fill(image_.begin() + static_cast<std::ptrdiff_t>(begin),
              image_.begin() + static_cast<std::ptrdiff_t>(end), 0);
  }
  marks_.clear();
}

}  // namespace zibrel::mknode
