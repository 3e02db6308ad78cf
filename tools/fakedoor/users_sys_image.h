// A USERS.SYS as a door sees it: the header, the user record and the
// conference tables, parsed from the file's bytes and put back together in
// the order zibrel writes them.
#pragma once

#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/conf_tables.h"
#include "common/run_state.h"

namespace zibrel::fakedoor {

struct UsersSysImage {
  UsersSysHeader header{};
  UsersSysRecord record{};
  ConfTables tables;  // lastRead, Bitmap1..7, and the TPA section when there is one
  uint16_t confCount = 0;
};

// Empty when the bytes are a whole USERS.SYS whose header describes them;
// else why not, in one line.
std::string ParseUsersSys(ConstBytes file, UsersSysImage& image);
// The file's bytes: header, record, last-read table, seven bit sets, section.
std::vector<Byte> UsersSysBytes(const UsersSysImage& image);

}  // namespace zibrel::fakedoor
