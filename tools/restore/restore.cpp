#include "tools/restore/restore.h"

#include <algorithm>

#include "fileio/direct_io.h"
#include "fileio/dos_layer.h"
#include "fileio/journal_file.h"

namespace zibrel::restore {

namespace {

std::string DosError(uint16_t error) { return "DOS error " + DosErrorText(error); }

bool Completed(const Entry& e) { return e.outcome && e.outcome->completed; }

// Every byte as before or as after; bytes past the end the file had before
// exist only as after-bytes.
bool EachByteBeforeOrAfter(const Record& r, const std::vector<Byte>& now) {
  if (now.size() < r.before.size()) return false;
  for (size_t i = 0; i < now.size(); ++i)
    if (now[i] != r.after[i] && (i >= r.before.size() || now[i] != r.before[i])) return false;
  return true;
}

// The records that need writing, grouped by file in the order first named.
std::vector<std::vector<size_t>> WritesByFile(const Entry& e, const std::vector<RecordState>& states) {
  std::vector<std::vector<size_t>> groups;
  std::vector<std::string> names;
  for (size_t i = 0; i < e.records.size(); ++i) {
    if (!NeedsWrite(states[i].holds)) continue;
    auto it = std::find(names.begin(), names.end(), e.records[i].name);
    if (it == names.end()) {
      names.push_back(e.records[i].name);
      groups.emplace_back();
      it = names.end() - 1;
    }
    groups[static_cast<size_t>(it - names.begin())].push_back(i);
  }
  return groups;
}

uint16_t WriteFileRecords(const Entry& e, const std::vector<size_t>& indices) {
  const std::string& name = e.records[indices.front()].name;
  DosHandle handle = NoHandle;
  uint16_t error = Dos().OpenFile(name, AccessReadWrite | ShareDenyNone, handle);
  if (error != dos_error::None) return error;
  for (size_t i : indices) {
    const Record& r = e.records[i];
    uint32_t at = 0;
    error = r.offset > DosPositionLimit ? dos_error::SeekError
                                        : Dos().MoveFilePointer(handle, static_cast<int32_t>(r.offset),
                                                                SeekFromStart, at);
    if (error != dos_error::None) break;
    Transfer t = DirectWrite(handle, r.before);
    error = t.error != dos_error::None ? t.error
            : t.done != r.before.size() ? dos_error::DiskFull
                                        : dos_error::None;
    if (error != dos_error::None) break;
  }
  if (error != dos_error::None) {
    Dos().CloseFile(handle);
    return error;
  }
  return CommitAndClose(handle);
}

JournalEntry RestoreEntryFor(const Entry& e, const std::vector<RecordState>& states) {
  JournalEntry j;
  j.type = EntryRestore;
  j.time = Dos().CurrentDateTime();
  j.node = Dos().CurrentDirectory();
  j.tpa = e.tpa;
  j.userRecNo = static_cast<int32_t>(e.userRecNo);
  j.userName = e.userName;
  j.restores = e.offset;
  if (!e.usersInfHeader.empty()) j.layout.push_back({"usersInfHeader", e.usersInfHeader});
  if (!e.tpaEntry.empty()) j.layout.push_back({"tpaEntry", e.tpaEntry});
  for (size_t i = 0; i < e.records.size(); ++i) {
    if (!NeedsWrite(states[i].holds)) continue;
    const Record& r = e.records[i];
    const std::vector<Byte>& now = states[i].now;
    if (std::none_of(j.files.begin(), j.files.end(),
                     [&](const JournalFileId& f) { return f.file == r.file; })) {
      JournalFileId id;
      id.file = r.file;
      if (IdentifyJournalledFile(r.name, id) == dos_error::None) j.files.push_back(std::move(id));
    }
    // Only the bytes the restore writes: a file that grew keeps its growth.
    j.records.push_back({r.file, r.name, r.part, r.offset,
                         {now.begin(), now.begin() + static_cast<std::ptrdiff_t>(r.before.size())},
                         r.before});
  }
  return j;
}

}  // namespace

bool NeedsWrite(Holds holds) { return holds == Holds::After || holds == Holds::PartlyWritten; }

std::vector<RecordState> CheckEntry(const Entry& e) {
  std::vector<RecordState> states;
  for (const Record& r : e.records) {
    RecordState s;
    s.error = ReadFilePart(r.name, r.offset, r.after.size(), s.now);
    if (s.error != dos_error::None) s.holds = Holds::Unreadable;
    else if (s.now == r.before) s.holds = Holds::Before;
    else if (s.now == r.after) s.holds = Holds::After;
    // Only a write-back that did not complete may have left a record torn.
    else if (!Completed(e) && EachByteBeforeOrAfter(r, s.now)) s.holds = Holds::PartlyWritten;
    else s.holds = Holds::Other;
    states.push_back(std::move(s));
  }
  return states;
}

bool Restorable(const std::vector<RecordState>& states) {
  return std::all_of(states.begin(), states.end(), [](const RecordState& s) {
    return s.holds != Holds::Other && s.holds != Holds::Unreadable;
  });
}

RestoreResult ApplyEntry(const Entry& e, const std::vector<RecordState>& states,
                         std::string_view journalName) {
  if (states.size() != e.records.size() || !Restorable(states))
    return {false, "the records no longer hold what entry " + std::to_string(e.number) + " wrote"};
  std::vector<std::vector<size_t>> groups = WritesByFile(e, states);
  if (groups.empty()) return {true, "every record already holds its bytes from before entry " +
                                        std::to_string(e.number) + "; nothing written"};
  JournalFile journal;
  if (uint16_t error = journal.Open(journalName, e.records.front().name))
    return {false, "cannot open the journal " + std::string(journalName) + ": " + DosError(error) +
                       "; nothing written"};
  uint64_t entryOffset = 0;
  if (uint16_t error = journal.Append(JournalEntryLine(RestoreEntryFor(e, states)), entryOffset)) {
    journal.Close();
    return {false, "cannot write the journal " + std::string(journalName) + ": " + DosError(error) +
                       "; nothing written"};
  }
  JournalOutcome outcome;
  outcome.entry = entryOffset;
  RestoreResult result{true, ""};
  for (const std::vector<size_t>& group : groups) {
    const Record& first = e.records[group.front()];
    if (uint16_t error = WriteFileRecords(e, group)) {
      outcome.message = first.file + " (" + first.name + "): " + DosError(error);
      outcome.writing = first.file;
      result = {false, "writing " + outcome.message + "; the files named before it are restored"};
      break;
    }
    outcome.written.push_back(first.file);
  }
  outcome.time = Dos().CurrentDateTime();
  outcome.completed = result.done;
  uint64_t offset = 0;
  uint16_t error = journal.Append(JournalOutcomeLine(outcome), offset);
  uint16_t closeError = journal.Close();
  if (error == dos_error::None) error = closeError;
  if (result.done && error != dos_error::None)
    result = {false, "entry " + std::to_string(e.number) + " is restored, but its outcome could not be journalled: " +
                         DosError(error)};
  if (result.done) result.message = "entry " + std::to_string(e.number) + " restored";
  return result;
}

}  // namespace zibrel::restore
