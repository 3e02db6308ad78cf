#include "tools/mknode/node_geometry.h"

#include <cstdio>

#include "common/conf_tables.h"
#include "common/run_state.h"
#include "hostrecords/extuser.h"
#include "hostrecords/users.h"
#include "hostrecords/users_inf.h"

namespace zibrel::mknode {

namespace {

// A DOS file position is 32 bits: no part of a host file may lie beyond.
constexpr uint64_t DosFileLimit = uint64_t{1} << 32;
constexpr size_t LastReadValueSize = 4;

// The two applications that own sections; the rest of the directory are
// registered applications that keep no data.
const AppLayout SectionApps[] = {
    {.name = "MYDOOR", .version = 1, .staticSize = 16, .confSize = 1},
    {.name = "TRIVIA", .version = 2, .staticSize = 32, .confSize = 2},
};
constexpr size_t SectionAppCount = sizeof SectionApps / sizeof SectionApps[0];

std::string NumberedAppName(uint32_t number) {
  char name[TpaNameLength + 1];
  std::snprintf(name, sizeof name, "APP%05u", number);
  return name;
}

InfRecordParts PartsFor(uint16_t bitSetSize, size_t tailSize, uint32_t extraConfs) {
  InfRecordParts p;
  p.base = 0;
  p.fullSet1 = p.base + SampleBaseSize;
  p.fullSet2 = p.fullSet1 + bitSetSize;
  p.tail1 = p.fullSet2 + bitSetSize;
  p.tail2 = p.tail1 + tailSize;
  p.tail3 = p.tail2 + tailSize;
  p.lastRead = p.tail3 + tailSize;
  p.end = p.lastRead + LastReadValueSize * extraConfs;
  return p;
}

std::vector<AppLayout> AppsFor(uint32_t count, size_t sectionsStart, uint16_t confCount,
                               uint32_t& recordSize) {
  std::vector<AppLayout> apps;
  uint64_t end = sectionsStart;
  for (uint32_t i = 0; i < count && i < SectionAppCount; ++i) {
    AppLayout app = SectionApps[i];
    app.offset = static_cast<uint32_t>(end);
    end += app.SectionSize(confCount);
    apps.push_back(app);
  }
  recordSize = static_cast<uint32_t>(end);
  // Applications without data point at the record's end: an empty section.
  for (uint32_t i = static_cast<uint32_t>(apps.size()); i < count; ++i)
    apps.push_back({.name = NumberedAppName(i + 1), .offset = recordSize});
  return apps;
}

}  // namespace

NodeLayout LayoutFor(const NodeGeometry& geometry) {
  NodeLayout l;
  l.geometry = geometry;
  l.confCount = static_cast<uint16_t>(BaseConfs + geometry.extraConfs);
  l.bitSetSize = BitSetSizeFor(l.confCount);
  l.tailSize = l.bitSetSize - MinBitSetSize;
  l.infParts = PartsFor(l.bitSetSize, l.tailSize, geometry.extraConfs);
  l.apps = AppsFor(geometry.apps, l.infParts.end, l.confCount, l.infRecordSize);
  l.infDirectoryEnd = UsersInfHeaderSize + uint64_t{UsersInfAppEntrySize} * geometry.apps;
  l.infFileSize = l.infDirectoryEnd + uint64_t{l.infRecordSize} * geometry.users;
  l.extRecordSize = ExtFixedSize + ExtConfEntrySize * size_t{geometry.extraConfs};
  // Slot 0 is the header; user records fill slots 1 to users.
  l.extFileSize = l.ExtRecordStart(geometry.users + 1);
  return l;
}

std::string GeometryProblem(const NodeGeometry& g) {
  auto outside = [](const char* what, uint32_t value, uint32_t low, uint32_t high) {
    return std::string(what) + ": " + std::to_string(value) + " is out of range (" + std::to_string(low) + " to " +
           std::to_string(high) + ")";
  };
  if (g.users < 1 || g.users > MaxUsers) return outside("--users", g.users, 1, MaxUsers);
  if (g.extraConfs > MaxExtraConfs) return outside("--extra-confs", g.extraConfs, 0, MaxExtraConfs);
  if (g.apps > MaxApps) return outside("--apps", g.apps, 0, MaxApps);
  if (g.caller < 1 || g.caller > g.users) return outside("--caller", g.caller, 1, g.users);
  NodeLayout l = LayoutFor(g);
  if (l.infFileSize > DosFileLimit || l.extFileSize > DosFileLimit)
    return "the node's USERS.INF (" + std::to_string(l.infFileSize) + " bytes) or EXTUSER (" +
           std::to_string(l.extFileSize) + " bytes) would not fit a DOS file of 4 GiB";
  return "";
}

// EXTUSER in the reverse order of USERS, USERS.INF shifted by one. Record
// number 8224 is two blanks, in a USERS record's EXTUSER field as in
// PCBOARD.SYS, so it names no record: the user whom the reverse order would
// give EXTUSER record 8224 trades numbers with USERS record 8224, the one user
// no caller line can name anyway. Every user a door can serve then has an
// EXTUSER record of its own.
uint16_t ExtUserRecNoOf(const NodeGeometry& g, uint32_t user) {
  constexpr uint32_t Blank = BlankRecNo;
  auto reverse = [&g](uint32_t u) { return static_cast<uint16_t>(g.users + 1 - u); };
  if (g.users >= Blank) {
    if (user == Blank) return static_cast<uint16_t>(Blank);
    if (reverse(user) == Blank) return reverse(Blank);
  }
  return reverse(user);
}

int32_t UsersInfRecNoOf(const NodeGeometry& g, uint32_t user) {
  return static_cast<int32_t>(user % g.users + 1);
}

Field ExtEntryField(size_t k, Field entryField) {
  return Field{ExtFixedSize + ExtConfEntrySize * k + entryField.offset, entryField.width};
}

Field InfLastReadField(const NodeLayout& layout, size_t k) {
  return Field{layout.infParts.lastRead + LastReadValueSize * k, LastReadValueSize};
}

}  // namespace zibrel::mknode
