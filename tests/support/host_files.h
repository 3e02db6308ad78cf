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

struct AppShape {
  std::string name;  // NUL-padded to 15
  uint16_t version = 1;
  uint16_t staticSize = 0;
  uint16_t confSize = 0;
  uint32_t offset = 0;
};

struct UsersInfShape {
  uint16_t version = 1;
  uint16_t extraConfs = 0;
  uint16_t baseSize = 33;
  std::optional<uint32_t> recordSize{};  // none: just large enough for every part
  std::vector<AppShape> apps;
  int records = 3;
};

// Header, directory and records; each record byte is RecordByte(r, offset).
// Fills in the record size and the offsets left open.
ByteVector UsersInfFile(UsersInfShape& shape);
uint8_t RecordByte(int recordNo, size_t offset);
size_t UsersInfRecordStart(const UsersInfShape& shape, int recordNo);

// An EXTUSER file with `entries` conference entries per record and slots
// for the header and users 1..users; user r's record is named "USER r",
// every other byte a pattern. The two header bytes may be given raw.
ByteVector ExtUserFile(uint16_t entries, int users);
ByteVector ExtUserFile(uint8_t countLow, uint8_t countHigh, int users);
size_t ExtUserRecordSize(uint16_t entries);

// A whole node in a NodeDir-like layout, as (relative path, bytes) pairs:
// PCBOARD.DAT naming C:\PCB\USERS and C:\PCB\USERS.INF, PCBOARD.SYS
// naming user `caller`, and PCB/USERS, PCB/EXTUSER, PCB/USERS.INF.
struct NodeShape {
  int users = 4;
  int caller = 2;
  UsersInfShape usersInf{.extraConfs = 60,
                        .apps = {{.name = "OTHER", .staticSize = 3},
                                 {.name = "MYDOOR", .staticSize = 10, .confSize = 2}},
                        .records = 4};
};
std::vector<std::pair<std::string, ByteVector>> NodeFiles(NodeShape& shape);

}  // namespace zibrel::test
