// What a write-back puts at one place of a host file: the bytes, whole, and
// where they go. Built before anything is written, so that they can be noted
// (with what the place held) before the first byte reaches the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "common/bytes.h"

namespace zibrel {

struct RecordImage {
  std::string_view part;  // "record"; in USERS.INF "conferences" or "section"
  uint64_t offset = 0;    // from the start of the file
  std::vector<Byte> bytes;
  // The lengths of the parts it is written in, one write each, in order;
  // empty where the file's unit writes it otherwise.
  std::vector<size_t> pieces;
};

// Every image a write-back writes, made once after every check has passed:
// the journal notes exactly these, and the write steps write exactly these.
struct WriteBackPlan {
  std::vector<RecordImage> users;     // the caller's record
  std::vector<RecordImage> extUser;   // the caller's record
  std::vector<RecordImage> usersInf;  // the conference parts, the TPA's section
};

}  // namespace zibrel
