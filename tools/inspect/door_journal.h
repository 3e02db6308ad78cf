// Door permissions learned from the write-back journal, and a permissions
// file held against it: what each door changed in its write-backs, as the
// units a permissions file names.
//
//   zibrel-inspect --suggest-doors JOURNAL     a file that lets each door
//                                              change what it changed
//   zibrel-inspect --check-doors FILE --journal JOURNAL
//                                              what FILE would have done to
//                                              each of those write-backs
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "common/door_permissions.h"
#include "tools/inspect/report.h"
#include "tools/restore/journal_reader.h"

namespace zibrel::inspect {

// Which write-backs are looked at: all given ones at once.
struct JournalSelection {
  std::optional<int64_t> since, until;  // seconds since 1970, UTC
  std::string door;                     // a section's name: MYDOOR, /C; any letter case
};

// The section a write-back's door is judged by: its TPA name, upper-cased,
// or /C for a door run with /C.
std::string DoorOfEntry(const restore::Entry& entry);

// What one write-back changed, in the units of a permissions file; bytes
// no unit names (which a write-back never changes) are listed by place.
struct EntryChanges {
  DoorUnits units;
  std::vector<std::string> unnamed;  // "USERS record 2, Reserved byte"
};
EntryChanges ChangesOfEntry(const restore::Entry& entry);

// The may-change names for the units: a group's name where it stands for
// every unit changed of it (Last-read pointers, Conference flags), each
// unit's own name otherwise; in the order of the field table.
std::vector<std::string> MayChangeNames(const DoorUnits& units);

// The text of a permissions file; the exit code of the tool. Lines of the
// journal that cannot be read are named on `errors`.
int SuggestDoors(const std::string& journal, const JournalSelection& selection, Otherwise otherwise,
                 std::ostream& out, std::ostream& errors);

// The file's judgement of each write-back of the journal, into the report
// after the file's sections; the exit code of the tool.
int CheckDoorsAgainstJournal(Report& report, const std::string& file, const std::string& journal,
                             const JournalSelection& selection);

}  // namespace zibrel::inspect
