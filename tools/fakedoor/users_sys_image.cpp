/*
 * Converts between the flat bytes of a USERS.SYS and an image whose parts can be edited
 * separately. Parsing lets the header describe the layout, demands that the file's length match it
 * exactly, and only then sizes the tables and copies the parts in file order. Writing joins the
 * parts in that same order, taking lengths from the tables and not from the header, so edited
 * header fields go out as they stand.
 */
#include "tools/fakedoor/users_sys_image.h"

#include <algorithm>

#include "doorfile/users_sys.h"

namespace zibrel::fakedoor {

namespace {

namespace hdr = users_sys_header_field;

constexpr size_t LastReadValueSize = 4;

// Entry `n` of the last-read table as a field, so the ordinary 32-bit read and write calls can be
// used: entry 2 covers bytes 8 to 11.
Field LastReadValue(size_t n) { return Field{LastReadValueSize * n, LastReadValueSize}; }

// Takes the next `size` bytes of the file.
class Cursor {
 public:
  explicit Cursor(ConstBytes bytes) : bytes_(bytes) {}
  ConstBytes Take(size_t size) {
    // No bounds check here: the caller must know that `size` bytes are left, which ParseUsersSys
    // settles by checking the file's length first.
    ConstBytes part = bytes_.subspan(at_, size);
    at_ += size;
    return part;
  }

 private:
  ConstBytes bytes_;
  size_t at_ = 0;
};

// The target must already be at least as long as `from`, since nothing here resizes it.
template <typename Container>
void CopyInto(ConstBytes from, Container& to) {
  std::copy(from.begin(), from.end(), to.begin());
}

}  // namespace

// On a problem the image may be partly filled, so it is usable only after an empty result.
std::string ParseUsersSys(ConstBytes file, UsersSysImage& image) {
  if (file.size() < UsersSysHeaderSize)
    return "USERS.SYS is " + std::to_string(file.size()) + " bytes, shorter than its " +
           std::to_string(UsersSysHeaderSize) + "-byte header";
  CopyInto(file.first(UsersSysHeaderSize), image.header);
  ConstBytes h(image.header);
  if (uint16_t size = ReadU16(h, hdr::RecordSize); size != UsersSysRecordSize)
    return "the USERS.SYS header gives a user record of " + std::to_string(size) + " bytes, not " +
           std::to_string(UsersSysRecordSize);
  if (uint16_t count = ReadU16(h, hdr::BitSetCount); count != BitSetCount)
    return "the USERS.SYS header gives " + std::to_string(count) + " conference bit sets, not " +
           std::to_string(BitSetCount);
  image.confCount = ReadU16(h, hdr::ConfCount);
  const uint16_t bitSetSize = ReadU16(h, hdr::BitSetSize);
  const size_t tablesEnd = UsersSysHeaderSize + UsersSysRecordSize +
                           LastReadValueSize * image.confCount + BitSetCount * size_t{bitSetSize};
  // Widened to size_t before multiplying, as two large 16-bit values could overflow an int. A
  // static size of 10 and 4 bytes for each of 3 conferences make 22.
  const size_t tpaSize = ReadU16(h, hdr::TpaStaticSize) + size_t{ReadU16(h, hdr::TpaConfSize)} * image.confCount;
  // Only two lengths pass, without the section or with all of it; this is what keeps every later
  // Take inside the file.
  if (file.size() != tablesEnd && file.size() != tablesEnd + tpaSize)
    return "USERS.SYS is " + std::to_string(file.size()) + " bytes, but its header describes " +
           std::to_string(tablesEnd) + " (or " + std::to_string(tablesEnd + tpaSize) +
           " with the TPA section)";

  // Comes before the copying, which needs tables of the right size. The last argument is 0 or the
  // whole section size, as the check above allows nothing else.
  CreateConfTables(image.tables, image.confCount, bitSetSize, file.size() - tablesEnd);
  Cursor cursor(file.subspan(UsersSysHeaderSize));
  CopyInto(cursor.Take(UsersSysRecordSize), image.record);
  ConstBytes lastRead = cursor.Take(LastReadValueSize * image.confCount);
  for (size_t n = 0; n < image.confCount; ++n) image.tables.lastRead[n] = ReadI32(lastRead, LastReadValue(n));
  for (std::vector<Byte>& set : image.tables.bitmap) CopyInto(cursor.Take(bitSetSize), set);
  // With no section this takes zero bytes and copies nothing.
  CopyInto(cursor.Take(image.tables.tpaData.size()), image.tables.tpaData);
  return "";
}

std::vector<Byte> UsersSysBytes(const UsersSysImage& image) {
  std::vector<Byte> bytes(image.header.begin(), image.header.end());
  bytes.insert(bytes.end(), image.record.begin(), image.record.end());
  std::vector<Byte> lastRead(LastReadValueSize * image.tables.lastRead.size());
  // Numbers go through WriteI32, the counterpart of the ReadI32 used in parsing, so unedited
  // entries come out as they were read.
  for (size_t n = 0; n < image.tables.lastRead.size(); ++n)
    WriteI32(lastRead, LastReadValue(n), image.tables.lastRead[n]);
  bytes.insert(bytes.end(), lastRead.begin(), lastRead.end());
  for (const std::vector<Byte>& set : image.tables.bitmap) bytes.insert(bytes.end(), set.begin(), set.end());
  bytes.insert(bytes.end(), image.tables.tpaData.begin(), image.tables.tpaData.end());
  return bytes;
}

}  // namespace zibrel::fakedoor
