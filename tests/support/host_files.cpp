/*
 * Builds the byte images of a node's files for tests. Record builders first fill a record with a
 * pattern and then write the known fields over it, so bytes no field covers keep values a test can
 * recognise. Record numbers start at 1 and the same number links a user across the files.
 * NodeFiles puts a matching set together from one shape, and UsersInfFile writes the sizes and
 * offsets it works out back into that shape.
 */
#include "support/host_files.h"

#include <algorithm>

#include "common/conf_tables.h"
#include "common/run_state.h"
#include "hostrecords/extuser.h"
#include "hostrecords/pcbsys.h"
#include "hostrecords/users.h"
#include "hostrecords/users_inf.h"

namespace zibrel::test {

// Fills the whole field: short text is padded and long text is cut at the width, with no
// terminator added. The record must already reach the end of the field.
void PutText(ByteVector& record, Field field, const std::string& text, char pad) {
  for (size_t i = 0; i < field.width; ++i)
    record[field.offset + i] = static_cast<uint8_t>(i < text.size() ? text[i] : pad);
}

void PutU16(ByteVector& record, Field field, uint16_t value) { WriteU16(record, field, value); }

void PutU32(ByteVector& record, Field field, uint32_t value) { WriteU32(record, field, value); }

ByteVector PcbSysFile(uint16_t userRecNo, const std::string& name, size_t extra) {
  // Extra bytes past the image hold 0xEE and the image itself 0x11, so the two parts can be told
  // apart.
  ByteVector file(PcbSysImageSize + extra, 0xEE);
  std::fill(file.begin(), file.begin() + PcbSysImageSize, 0x11);
  PutU16(file, pcbsys_field::UserRecNo, userRecNo);
  PutText(file, pcbsys_field::UserName, name);
  return file;
}

ByteVector UsersRecordFor(const std::string& name, int32_t usersInfRecNo, uint16_t extUserRecNo) {
  namespace f = users_field;
  ByteVector record(UsersRecordSize);
  // The values run from 0x80 to 0xE0, outside ASCII, so a field left unset does not look like
  // text.
  for (size_t i = 0; i < record.size(); ++i) record[i] = static_cast<uint8_t>(0x80 + i % 97);
  PutText(record, f::Name, name);
  for (Field text : {f::City, f::Password, f::BusinessPhone, f::HomePhone, f::Comment1, f::Comment2})
    PutText(record, text, "");
  PutText(record, f::LastCallDate, "930902");
  PutText(record, f::LastScanDate, "930901");
  PutText(record, f::SubscriptionEnd, "991231");
  PutText(record, f::LastCallTime, "07:05");
  PutU32(record, f::UsersInfRecNo, static_cast<uint32_t>(usersInfRecNo));
  PutU16(record, f::ExtUserRecNo, extUserRecNo);
  // Values that travel through USERS.SYS as they are: whole numbers for the
  // reals, a plain delete mark and a last conference below 255.
  for (Field real : {f::BytesToday, f::TotalDownloaded, f::TotalUploaded, f::LastReadSingles})
    std::fill_n(record.begin() + real.offset, real.width, 0);
  // In MBF the last byte is the exponent plus 128 and the top mantissa bit is implied: 0x8A gives
  // 10, 0x7A stands for 0xFA, and 250/256 * 1024 is 1000.
  const ByteVector thousand = {0x00, 0x00, 0x7A, 0x8A};  // MbfSingle 1000
  std::copy(thousand.begin(), thousand.end(), record.begin() + LastReadSingle(1).offset);
  // The double has the same top two bytes as the single; its lower six are already zero from the
  // loop above, which must run first.
  record[f::TotalDownloaded.offset + 6] = 0x7A;  // MbfDouble 1000
  record[f::TotalDownloaded.offset + 7] = 0x8A;
  PutText(record, f::ExpertMode, "Y");
  PutText(record, f::DeleteMark, "N");
  record[f::LastConference.offset] = 12;
  PutU16(record, f::LastConferenceWide, 0);
  return record;
}

ByteVector UsersFile(int records) {
  ByteVector file;
  for (int r = 1; r <= records; ++r) {
    // User 3 is named "USER 3" and points at record 3 in both of the other user files.
    ByteVector record = UsersRecordFor("USER " + std::to_string(r), r, static_cast<uint16_t>(r));
    file.insert(file.end(), record.begin(), record.end());
  }
  return file;
}

// Gives the expected byte without keeping a copy of the file: record 2 at offset 3 is 62 + 21 + 1
// = 84. Values wrap at 256, and the pattern repeats every 256 offsets.
uint8_t RecordByte(int recordNo, size_t offset) {
  return static_cast<uint8_t>(recordNo * 31 + offset * 7 + 1);
}

// Call it after UsersInfFile has filled in recordSize; while that is unset it counts as 0 and
// every record seems to start at the same place.
size_t UsersInfRecordStart(const UsersInfShape& shape, int recordNo) {
  return UsersInfHeaderSize + UsersInfAppEntrySize * shape.apps.size() +
         static_cast<size_t>(recordNo - 1) * shape.recordSize.value_or(0);
}

ByteVector UsersInfFile(UsersInfShape& shape) {
  namespace h = users_inf_header_field;
  namespace a = users_inf_app_field;
  uint16_t confCount = static_cast<uint16_t>(shape.extraConfs + BaseConfs);
  uint16_t bitSetSize = BitSetSizeFor(confCount);
  // Two bit sets are counted in full and three only for their bytes beyond the first 5. With
  // baseSize 200, a bit set size of 6 and 8 extra conferences, this is 200 + 12 + 3 + 32 = 247.
  size_t parts = shape.baseSize + 2 * bitSetSize + 3 * (bitSetSize - 5) + 4 * shape.extraConfs;
  size_t end = parts;
  for (AppShape& app : shape.apps) {
    // Offset 0 means the app goes after everything placed so far. With end at 300, 20 static bytes
    // and 2 bytes for each of 40 conferences, end moves to 400.
    if (app.offset == 0) app.offset = static_cast<uint32_t>(end);
    end = std::max<size_t>(end, app.offset + app.staticSize + size_t{app.confSize} * confCount);
  }
  // A size given by the test is kept even if the parts need more or less.
  if (!shape.recordSize) shape.recordSize = static_cast<uint32_t>(end);
  ByteVector file(UsersInfHeaderSize + UsersInfAppEntrySize * shape.apps.size(), 0);
  PutU16(file, h::Version, shape.version);
  PutU16(file, h::ExtraConfs, shape.extraConfs);
  PutU16(file, h::BaseSize, shape.baseSize);
  PutU16(file, h::AppCount, static_cast<uint16_t>(shape.apps.size()));
  PutU32(file, h::RecordSize, *shape.recordSize);
  for (size_t i = 0; i < shape.apps.size(); ++i) {
    ByteVector entry(UsersInfAppEntrySize, 0);
    const AppShape& app = shape.apps[i];
    PutText(entry, a::Name, app.name, '\0');
    PutU16(entry, a::Version, app.version);
    PutU16(entry, a::StaticSize, app.staticSize);
    PutU16(entry, a::ConfSize, app.confSize);
    PutU32(entry, a::Offset, app.offset);
    std::copy(entry.begin(), entry.end(), file.begin() + UsersInfHeaderSize + i * UsersInfAppEntrySize);
  }
  for (int r = 1; r <= shape.records; ++r)
    for (size_t o = 0; o < *shape.recordSize; ++o) file.push_back(RecordByte(r, o));
  return file;
}

size_t ExtUserRecordSize(uint16_t entries) { return ExtFixedSize + ExtConfEntrySize * entries; }

ByteVector ExtUserFile(uint8_t countLow, uint8_t countHigh, int users) {
  // A high byte of 32 or more is left out of the count: low 10 with high 1 gives 266 entries, but
  // with high 32 only 10.
  uint16_t entries = static_cast<uint16_t>(countLow + (countHigh < 32 ? 256 * countHigh : 0));
  size_t size = ExtUserRecordSize(entries);
  // One record more than there are users: record 0 carries the two count bytes, and user r starts
  // at r * size.
  ByteVector file(size * static_cast<size_t>(users + 1));
  for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<uint8_t>(0x40 + i % 89);
  file[0] = countLow;
  file[1] = countHigh;
  for (int r = 1; r <= users; ++r) {
    ByteVector record(file.begin() + r * size, file.begin() + (r + 1) * size);
    PutText(record, extuser_field::Name, "USER " + std::to_string(r));
    std::copy(record.begin(), record.end(), file.begin() + r * size);
  }
  return file;
}

// Splits the count into its bytes, 300 into 44 and 1; counts below 8192 come back whole.
ByteVector ExtUserFile(uint16_t entries, int users) {
  return ExtUserFile(static_cast<uint8_t>(entries), static_cast<uint8_t>(entries >> 8), users);
}

// EXTUSER gets as many entries as USERS.INF has extra conferences, so the two files agree. The
// shape is changed: afterwards its usersInf holds the final record size and app offsets.
std::vector<std::pair<std::string, ByteVector>> NodeFiles(NodeShape& shape) {
  std::string dat;
  for (int line = 1; line <= 200; ++line)
    dat += (line == 29 ? "C:\\PCB\\USERS" : line == 180 ? "C:\\PCB\\USERS.INF" : "x") +
           std::string("\r\n");
  return {
      {"PCBOARD.DAT", ByteVector(dat.begin(), dat.end())},
      {"PCBOARD.SYS", PcbSysFile(static_cast<uint16_t>(shape.caller), "USER " + std::to_string(shape.caller))},
      {"PCB/USERS", UsersFile(shape.users)},
      {"PCB/EXTUSER", ExtUserFile(shape.usersInf.extraConfs, shape.users)},
      {"PCB/USERS.INF", UsersInfFile(shape.usersInf)},
  };
}

}  // namespace zibrel::test
