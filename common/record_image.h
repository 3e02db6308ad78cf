// What a write-back puts at one place of a host file: the bytes, whole, and
// where they go. Built before anything is written, so that they can be noted
// (with what the place held) before the first byte reaches the file.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "common/bytes.h"

namespace zibrel {

struct RecordImage {
  std::string_view part;  // "record"; in USERS.INF "conferences" or "section"
  uint64_t offset = 0;    // from the start of the file
  std::vector<Byte> bytes;
};

}  // namespace zibrel
