// Builders for the host's files from named fields, so that a test reads as
// the situation it sets up.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/bytes.h"

namespace zibrel::test {

using ByteVector = std::vector<uint8_t>;

// Writes text into a field, blank-padded (or cut) to the field's width.
void PutText(ByteVector& record, Field field, const std::string& text, char pad = ' ');
void PutU16(ByteVector& record, Field field, uint16_t value);
void PutU32(ByteVector& record, Field field, uint32_t value);

// A PCBOARD.SYS of 144 bytes (plus `extra` bytes of 0xEE) naming a caller.
ByteVector PcbSysFile(uint16_t userRecNo, const std::string& name, size_t extra = 0);

// A USERS record: every byte a pattern, then the given name and numbers,
// the other texts blank-padded.
ByteVector UsersRecordFor(const std::string& name, int32_t usersInfRecNo, uint16_t extUserRecNo);
// A USERS file of records 1..n, record r named "USER r".
ByteVector UsersFile(int records);

struct AppSpec {
  std::string name;  // NUL-padded to 15
  uint16_t version = 1;
  uint16_t staticSize = 0;
  uint16_t confSize = 0;
  uint32_t offset = 0;
};

struct UsersInfSpec {
  uint16_t version = 1;
  uint16_t extraConfs = 0;
  uint16_t baseSize = 33;
  std::optional<uint32_t> recordSize{};  // none: just large enough for every part
  std::vector<AppSpec> apps;
  int records = 3;
};

// Header, directory and records; each record byte is RecordByte(r, offset).
// Fills in the record size and the offsets left open.
ByteVector UsersInfFile(UsersInfSpec& spec);
uint8_t RecordByte(int recordNo, size_t offset);
size_t UsersInfRecordStart(const UsersInfSpec& spec, int recordNo);

}  // namespace zibrel::test
