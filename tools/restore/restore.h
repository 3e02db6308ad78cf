// Putting a journal entry back, field by field: what each field the entry
// changed holds now, whether the entry can be restored, and the restore
// itself, journalled like a write-back. Everything goes through the DOS
// services, so the same code runs on the disk and over the test double.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dos_services.h"
#include "tools/restore/fields.h"
#include "tools/restore/journal_reader.h"
#include "tools/restore/tree_map.h"

namespace zibrel::restore {

enum class Holds {
  After,          // what the entry wrote: restoring puts the before-bytes back
  Before,         // what was there before: nothing to do
  PartlyWritten,  // a stopped write-back left each byte as before or as after
  Other,          // a third value, written since: a conflict
  Unreadable,     // the file or the place cannot be read
};

struct FieldState {
  FieldRange range;
  Holds holds = Holds::Unreadable;
  bool chosen = true;     // false: left out by --field, never written
  size_t laterEntry = 0;  // a conflict: the newest later entry that changed it
  size_t restoredBy = 0;  // a restore that stands put it back already: never written again
};

// A field the restore acts on: chosen, and not put back already.
bool Active(const FieldState& field);

struct RecordState {
  Holds holds = Holds::Unreadable;  // over the chosen fields
  std::vector<Byte> now;  // what the place holds, as long as the entry's after-bytes
  uint16_t error = 0;     // Unreadable: the DOS error
  bool read = true;       // false: not read, its name is not among the entry's files
  std::vector<FieldState> fields;
};

struct EntryCheck {
  std::vector<RecordState> records;  // one for each record of the entry
  std::vector<Problem> refusals;     // any: the entry is not restored
  std::vector<Problem> notes;
  TreeMap treeMap;  // the tree the check found the files in, for the restore's entry
};

struct CheckOptions {
  std::vector<std::string> fields;  // empty: every field; else by label or key, any case
  bool acceptReplacedFiles = false;  // a file at the entry's path but of another identity
  const Journal* journal = nullptr;  // to name the later entry of a conflict
  std::string journalName;           // a restore never writes into the journal
  // The entry's recorded paths as they now lie under another tree: each
  // file at its mapped path, of any identity, the files all different.
  TreeMap treeMap;
};

// Each record of the entry, read from its file, after the entry's own
// checks: its places against the files' layouts and the user's name, and
// each file's host path and identity against the entry's.
EntryCheck CheckEntry(const Entry& entry, const CheckOptions& options = {});
// The checks of the entry itself, which no restore of another entry
// changes: its places, its records' files, and each file's path and
// identity. What they refuse.
std::vector<Problem> EntryRefusals(const Entry& entry, const CheckOptions& options = {});
bool Restorable(const EntryCheck& check);
// The newest restore that put back a chosen field, when every chosen field
// is put back already; 0 otherwise (or when no field is chosen).
size_t RestoredAlreadyBy(const EntryCheck& check);
// The restores of the entry that stand: completed, and not put back in
// turn by a restore of their own that stands; newest first.
// Only the restores made under the same tree mapping count (none: the
// node's own files).
std::vector<const Entry*> StandingRestoresOf(const Journal& journal, const Entry& entry, const TreeMap& map = {});
// Whether a restore was made under exactly this tree mapping.
bool SameTrees(const Entry& restore, const TreeMap& map);
// The name a restore journals a field it put back by: its key, or its
// label where it has none.
std::string FieldName(const FieldRange& field);
bool NeedsWrite(Holds holds);
// Whether a field of `name` is among the entry's changed fields.
bool ChangesField(const Entry& entry, const std::string& name);

struct RestoreResult {
  bool done = false;
  bool wrote = false;
  std::string code;     // a failure's code
  std::string message;  // what went wrong, or what was done
};

// Writes the before-bytes of every chosen field that needs them, each file
// committed before the next; first appends a restore entry (and at the end
// its outcome) to the journal, created no wider than the first record's file
// when missing. Refuses, writing nothing, unless the check says the entry
// is restorable. Dates and the node come from the services.
RestoreResult ApplyEntry(const Entry& entry, const EntryCheck& check, std::string_view journalName);

// The USERS record an entry's record number names (65535 for -1, as the
// host reads it).
int64_t UsersRecordOf(int64_t userRecNo);

}  // namespace zibrel::restore
