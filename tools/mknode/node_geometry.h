// The shape of a sample node: how many users, conferences and applications
// it has, and where the parts of its records lie. Every size is derived from
// the core's record tables, so the files agree with what zibrel reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/bytes.h"

namespace zibrel::mknode {

// What the options choose.
struct NodeGeometry {
  uint32_t users = 8;
  uint32_t extraConfs = 20;  // conferences beyond the first 40
  uint32_t apps = 2;         // entries of the USERS.INF application directory
  uint32_t caller = 2;       // the USERS record PCBOARD.SYS names
};

inline constexpr uint32_t MaxUsers = 65535;
// The most conferences an EXTUSER header can count: its high byte must stay
// below 32 to be part of the count.
inline constexpr uint32_t MaxExtraConfs = 8191;
inline constexpr uint32_t MaxApps = 65535;
// The USERS.INF base part: long enough for the two message counters.
inline constexpr uint16_t SampleBaseSize = 40;
inline constexpr uint16_t SampleInfVersion = 1;

// One application of the directory and its section in every user record.
struct AppLayout {
  std::string name;
  uint16_t version = 1;
  uint16_t staticSize = 0;
  uint16_t confSize = 0;
  uint32_t offset = 0;  // from the start of the user record
  uint64_t SectionSize(uint16_t confCount) const {
    return staticSize + uint64_t{confSize} * confCount;
  }
};

// Where each part of a USERS.INF user record starts, in the order the
// record holds them.
struct InfRecordParts {
  size_t base = 0;
  size_t fullSet1 = 0;     // the first full bit set: conference bit set 5
  size_t fullSet2 = 0;     // the second full bit set: conference bit set 4
  size_t tail1 = 0;        // conference bit set 1 from its byte 5 on
  size_t tail2 = 0;        // conference bit set 2 from its byte 5 on
  size_t tail3 = 0;        // conference bit set 3 from its byte 5 on
  size_t lastRead = 0;     // one 32-bit value per conference beyond 40
  size_t end = 0;          // where the application sections begin
};

// Everything the writers need, derived once from the geometry.
struct NodeLayout {
  NodeGeometry geometry;
  uint16_t confCount = 0;
  uint16_t bitSetSize = 0;
  size_t tailSize = 0;
  InfRecordParts infParts;
  std::vector<AppLayout> apps;
  uint32_t infRecordSize = 0;
  uint64_t infDirectoryEnd = 0;  // the first user record starts here
  uint64_t infFileSize = 0;
  size_t extRecordSize = 0;
  uint64_t extFileSize = 0;

  uint64_t InfRecordStart(uint32_t recordNo) const {
    return infDirectoryEnd + uint64_t{recordNo - 1} * infRecordSize;
  }
  uint64_t ExtRecordStart(uint32_t recordNo) const { return uint64_t{recordNo} * extRecordSize; }
};

// Empty when the geometry can be built; else what is wrong with it.
std::string GeometryProblem(const NodeGeometry& geometry);
// The layout of a geometry that GeometryProblem accepts.
NodeLayout LayoutFor(const NodeGeometry& geometry);

// Record numbers of user u in EXTUSER and USERS.INF. They differ from the
// USERS record number on purpose, so nothing can find a record by luck.
uint16_t ExtUserRecNoOf(const NodeGeometry& geometry, uint32_t user);
int32_t UsersInfRecNoOf(const NodeGeometry& geometry, uint32_t user);

// The field of conference 40 + k's entry inside an EXTUSER record.
Field ExtEntryField(size_t k, Field entryField);
// The field of conference 40 + k's last-read value inside a USERS.INF record.
Field InfLastReadField(const NodeLayout& layout, size_t k);

}  // namespace zibrel::mknode
