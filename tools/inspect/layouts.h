// The records of the host files and of USERS.SYS as lists of shown fields,
// each placed by the core's field tables. The display shows them; the
// preview names each changed byte by them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "tools/inspect/values.h"

namespace zibrel::inspect {

using Fields = std::vector<ShownField>;

Fields PcbSysFields();
Fields UsersFields();

// The EXTUSER entry count: the low byte, plus the high byte when it is
// below 32 (a higher byte is no part of the count).
uint16_t ExtEntryCountOf(ConstBytes header);
size_t ExtSlotSize(uint16_t entryCount);
Fields ExtUserHeaderFields();
Fields ExtUserRecordFields(uint16_t entryCount);

struct UsersInfGeometry {
  uint16_t extraConfs = 0;
  uint16_t baseSize = 0;
  uint16_t appCount = 0;
  uint32_t recordSize = 0;
  uint32_t confCount = 0;  // may exceed 16 bits in a damaged header
  uint32_t bitSetSize = 0;
  uint64_t directoryEnd = 0;
  uint64_t confPartsEnd = 0;  // base, bit sets, tails and last-read extension
};
UsersInfGeometry UsersInfGeometryOf(ConstBytes header);
uint64_t UsersInfRecordStart(const UsersInfGeometry& g, int64_t recNo);
Fields UsersInfHeaderFields();
Fields UsersInfAppFields();
// The parts of one user record; directory gives the application sections.
Fields UsersInfRecordFields(const UsersInfGeometry& g, ConstBytes directory);
// The name of directory entry i, as text.
std::string AppName(ConstBytes directory, size_t i);

Fields UsersSysHeaderFields();
Fields UsersSysRecordFields();
// The tables after the user record, placed by the header, from the start of
// the file; the TPA section only for a TPA door.
Fields UsersSysTableFields(ConstBytes header);
uint64_t UsersSysExpectedSize(ConstBytes header);
bool NamesNonTpaDoor(ConstBytes tpaName);

// Bytes from..to-1 of a record that nothing interprets.
ShownField Uninterpreted(uint64_t from, uint64_t to);
bool IsUninterpreted(const ShownField& field);

// The fields, with every run of bytes none of them covers below `size`
// added as uninterpreted bytes, in offset order.
Fields WithGaps(Fields fields, uint64_t size);
// The same fields `by` bytes further on.
Fields Shifted(Fields fields, uint64_t by);
// Tables split into one field per conference, entries into their flags and
// last-read value, sections into their static part and conference parts:
// the units in which a change is named.
Fields ForChanges(const Fields& fields);
// The same units, only those that hold one of the offsets (in order, from
// the same start as the fields): a table of thousands of conferences is
// split at the conferences that changed.
Fields ForChangesAt(const Fields& fields, std::span<const uint64_t> offsets);

}  // namespace zibrel::inspect
