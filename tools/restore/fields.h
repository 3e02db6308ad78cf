// The fields of a journal record, named and decoded with the field tables
// zibrel-inspect shows a node's records by, so a sysop reads a change as
// "City: 'NEWTOWN' -> 'DENVER, CO'" rather than as bytes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.h"
#include "tools/restore/journal_reader.h"

namespace zibrel::restore {

struct FieldChange {
  std::string label;      // "City", "Conference bit set 5", ...
  std::string from, to;   // decoded values; masked for a password
  bool masked = false;
};

// Every field of the record's place whose bytes differ between `from` and
// `to` (each as long as the place, or shorter where a file ended).
std::vector<FieldChange> ChangedFields(const Entry& entry, const Record& record, ConstBytes from,
                                       ConstBytes to);
// A field the entry changed: the bytes from `begin` to `end` of the
// record's place (from its offset), where its before-bytes and after-bytes
// differ. Bytes no field covers are one range each, "Byte N".
struct FieldRange {
  std::string key;    // "securityLevel", ...; empty for a byte
  std::string label;  // "Security level", ...
  size_t begin = 0, end = 0;
};
std::vector<FieldRange> ChangedRanges(const Entry& entry, const Record& record);

// Whether `name` names the field: its label or key, in any letter case, or
// a name of the door permissions file (a field of USERS.SYS, "Last-read
// pointers", "Conference flags", "TPA section", ...) that stands for the
// field's place in the host's records.
bool FieldIsNamed(const FieldRange& field, std::string_view name);

// "USERS record 2", "USERS.INF record 2, section of MYDOOR", ...
std::string PlaceName(const Entry& entry, const Record& record);

}  // namespace zibrel::restore
