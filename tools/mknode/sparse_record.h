// Writing host files that may grow to gigabytes: a record is built in
// memory and only the bytes that were set go to the file, so the zeros
// between them stay holes of a sparse file and a large node is written in
// seconds.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/bytes.h"

namespace zibrel::mknode {

// A file of the node that cannot be read or written: "'PATH': reason", the
// reason in the system's words.
class NodeFileError : public std::runtime_error {
 public:
  NodeFileError(const std::string& path, int error);
  NodeFileError(const std::string& path, const std::string& reason);
};

// A file created (or emptied) for writing; every failure throws
// NodeFileError.
class HostFile {
 public:
  explicit HostFile(std::string path);
  ~HostFile();
  HostFile(const HostFile&) = delete;
  HostFile& operator=(const HostFile&) = delete;

  void WriteAt(uint64_t position, ConstBytes bytes);
  // Sets the length, so a file whose last bytes are zeros still has them.
  void SetSize(uint64_t size);
  void Close();

 private:
  [[noreturn]] void Fail() const;
  std::string path_;
  int fd_ = -1;
};

class SparseRecord {
 public:
  explicit SparseRecord(size_t size) : image_(size, 0) {}

  Bytes Image() { return image_; }
  // Marks bytes of the image as set (after they were written through the
  // core's field helpers).
  void Mark(Field field) { Mark(field.offset, field.width); }
  void Mark(size_t offset, size_t width);
  // Copies bytes into the image and marks those that are not zero.
  void PutNonZero(size_t offset, ConstBytes bytes);
  void Put(size_t offset, ConstBytes bytes);
  // Writes the marked bytes to the record's place in the file and clears
  // the image for the next record.
  void Flush(HostFile& file, uint64_t recordStart);

 private:
  std::vector<Byte> image_;
  std::vector<std::pair<size_t, size_t>> marks_;  // begin, end
};

}  // namespace zibrel::mknode
