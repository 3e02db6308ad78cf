// Putting a journal entry back: what each of its records holds now, whether
// the entry can be restored, and the restore itself, journalled like a
// write-back. Everything goes through the DOS services, so the same code
// runs on the disk and over the test double.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dos_services.h"
#include "tools/restore/journal_reader.h"

namespace zibrel::restore {

enum class Holds {
  After,          // what the entry wrote: restoring puts the before-bytes back
  Before,         // what was there before: nothing to do
  PartlyWritten,  // a stopped write-back left each byte as before or as after
  Other,          // something else wrote there since: no restore
  Unreadable,     // the file or the place cannot be read
};

struct RecordState {
  Holds holds = Holds::Unreadable;
  std::vector<Byte> now;  // what the place holds, as long as the entry's after-bytes
  uint16_t error = 0;     // Unreadable: the DOS error
};

// Each record of the entry, read from its file.
std::vector<RecordState> CheckEntry(const Entry& entry);
bool Restorable(const std::vector<RecordState>& states);
bool NeedsWrite(Holds holds);

struct RestoreResult {
  bool done = false;
  std::string message;  // what went wrong, or what was done
};

// Writes the before-bytes of every record that needs them, each file
// committed before the next; first appends a restore entry (and at the end
// its outcome) to the journal, created no wider than the first record's file
// when missing. Refuses, writing nothing, unless the states say the entry
// is restorable. Dates and the node come from the services.
RestoreResult ApplyEntry(const Entry& entry, const std::vector<RecordState>& states,
                         std::string_view journalName);

}  // namespace zibrel::restore
