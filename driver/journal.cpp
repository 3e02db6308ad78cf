#include "driver/journal.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "console/console.h"
#include "driver/permissions.h"
#include "driver/zibrel.h"
#include "fileio/dos_layer.h"
#include "fileio/guarded_io.h"
#include "fileio/journal_file.h"

namespace zibrel {

namespace {

constexpr std::string_view FileNames[] = {"USERS", "EXTUSER", "USERS.INF"};

// The entry is flushed before the first host write, wherever the journal
// lies: that is what lets a restore put back a write-back cut short. An
// outcome only says how a write-back ended that has ended: its flush
// matters only where another machine appends to the same journal, whose
// next line could otherwise be stored before it.
constexpr AppendFlush OutcomeFlush = AppendFlush::WhereShared;

// What one write-back has noted, from its entry to its outcome.
struct JournalRun {
  JournalFile file;
  std::string name;
  uint64_t entryOffset = 0;
  std::string entryId;
  std::vector<std::string> files;  // the host files the entry names
  std::vector<JournalFileId> found;  // their names and identities, as the entry has them
  std::vector<std::string> written;
  std::optional<HostFileStep> step;
};

JournalRun& Run() {
  static JournalRun run;
  return run;
}

// "DOS ERROR=5", and the host's own reason where it gave one: a DOS code
// alone calls a link or a directory "access denied".
std::string ErrorText(uint16_t error, const std::string& reason) {
  std::string text = "DOS ERROR=" + std::to_string(error);
  if (!reason.empty()) text += " (" + reason + ")";
  return text;
}

[[noreturn]] void JournalStop(std::string_view what, uint16_t error, const std::string& reason) {
  SetParamText(Params().slot3, Run().name);
  IoFatalStop("JOURNAL " + std::string(what) + " FAILURE, FN=$3$ " + ErrorText(error, reason));
}

constexpr std::string_view HostFileReplacedStop =
    "HOST FILE REPLACED SINCE THE JOURNAL'S ENTRY, NOT WRITTEN, FN=$3$";

[[noreturn]] void NamesANodeFileStop() {
  SetParamText(Params().slot3, Run().name);
  IoFatalStop("JOURNAL NAMES A FILE OF THE NODE, FN=$3$");
}

std::string UpToNul(const char* text, size_t size) {
  std::string s(text, size);
  return s.substr(0, s.find('\0'));
}

std::string WithoutTrailingBlanks(std::string s) {
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

bool Names(const std::vector<std::string>& files, std::string_view file) {
  return std::find(files.begin(), files.end(), file) != files.end();
}

// The step just finished counts as written when the entry named its file.
void FinishStep() {
  JournalRun& run = Run();
  if (run.step) {
    std::string_view done = FileNames[static_cast<int>(*run.step)];
    if (Names(run.files, done)) run.written.emplace_back(done);
  }
  run.step.reset();
}

JournalOutcome Outcome(bool completed, std::string_view message) {
  JournalRun& run = Run();
  JournalOutcome o;
  o.entry = run.entryOffset;
  o.entryId = run.entryId;
  o.time = Dos().CurrentDateTime();
  o.completed = completed;
  o.message = message;
  o.written = run.written;
  if (run.step && Names(run.files, FileNames[static_cast<int>(*run.step)]))
    o.writing = FileNames[static_cast<int>(*run.step)];
  return o;
}

// A stop during the write-back: its message goes into the journal. The run
// ends with 99 anyway, so a journal that fails now changes nothing.
void NoteStop(std::string_view message) {
  JournalRun& run = Run();
  CheckFilesOpenedForWriting(nullptr);
  if (!run.file.IsOpen()) return;
  uint64_t offset = 0;
  run.file.Append(JournalOutcomeLine(Outcome(false, message)), offset, OutcomeFlush);
  run.file.Close();
}

[[noreturn]] void JournalReadStop(const std::string& name, uint16_t error) {
  const std::string reason = Dos().HostErrorText();
  SetParamText(Params().slot3, name);
  IoFatalStop("JOURNAL READ FAILURE, FN=$3$ " + ErrorText(error, reason));
}

// What the file holds now at each place the write-back will write, and
// which file that is: the identity comes with the first of those reads, so
// the file the entry names is the one its bytes before came from. Then the
// file's place on the host.
void AddRecords(JournalEntry& entry, std::string_view file, const std::string& path,
                const std::vector<RecordImage>& images) {
  if (images.empty()) return;
  const std::string name = PrepareDosName(path);
  JournalFileId id;
  id.file = std::string(file);
  id.name = name;
  for (const RecordImage& image : images) {
    JournalRecord r{std::string(file), name, std::string(image.part), image.offset, {}, image.bytes};
    FileIdentity* identified = &image == &images.front() ? &id.identity : nullptr;
    if (uint16_t error = ReadFilePart(name, image.offset, image.bytes.size(), r.before, identified))
      JournalReadStop(name, error);
    entry.records.push_back(std::move(r));
  }
  id.path = Dos().HostPathOf(name);
  entry.files.push_back(std::move(id));
}

JournalEntry EntryFor(const RunState& state, const WriteBackPlan& plan) {
  JournalEntry e;
  e.id = NewEntryId();
  e.time = Dos().CurrentDateTime();
  e.node = Dos().CurrentDirectory();
  e.tpa = UpToNul(state.tpaName.data(), state.tpaName.size());
  e.userRecNo = state.userRecNo;
  e.userName = WithoutTrailingBlanks(UpToNul(state.userName.data(), state.userName.size()));
  AddRecords(e, FileNames[0], state.usersPath, plan.users);
  AddRecords(e, FileNames[1], state.extUserPath, plan.extUser);
  AddRecords(e, FileNames[2], state.usersInfPath, plan.usersInf);
  e.layout.push_back({"usersInfHeader", {state.usersInf.header.begin(), state.usersInf.header.end()}});
  if (state.tpaDoor)
    e.layout.push_back({"tpaEntry", {state.usersInf.tpaEntry.begin(), state.usersInf.tpaEntry.end()}});
  e.permissions = DoorPermissionsHeld();
  return e;
}

// Every file the run reads or writes: a journal that is one of them would
// have its lines appended to it.
std::vector<std::string> NodeFiles(const RunState& state) {
  return {state.usersPath, state.extUserPath, state.usersInfPath, "USERS.SYS", "PCBOARD.SYS",
          "PCBOARD.DAT"};
}

// The journal's name as written is one of the node's files.
bool NamesANodeFile(const RunState& state, const std::string& name) {
  const std::string key = UpperCaseAscii(PrepareDosName(name));
  for (const std::string& file : NodeFiles(state))
    if (UpperCaseAscii(PrepareDosName(file)) == key) return true;
  return false;
}

// A host file the write-back opens to write is the file the entry names
// under that name, or it was replaced since the entry was made: then the
// entry's bytes before are not what this file holds, and nothing more is
// written. The stop's message goes into the journal.
void RefuseAReplacedFile(std::string_view name, DosHandle handle) {
  for (const JournalFileId& f : Run().found) {
    if (f.name != name) continue;
    FileIdentity now;
    uint16_t error = Dos().IdentifyFile(handle, now);
    if (error != dos_error::None) JournalReadStop(f.name, error);
    if (now == f.identity) return;
    SetParamText(Params().slot3, f.name);
    IoFatalStop(HostFileReplacedStop);
  }
}

// The identity the entry found for the file of this name, if it has one.
const FileIdentity* FoundIdentity(const JournalEntry& entry, const std::string& name) {
  for (const JournalFileId& f : entry.files)
    if (f.name == name) return &f.identity;
  return nullptr;
}

// The opened journal is one of the node's files, whatever spelling, path or
// link led to it. A file that is not there cannot be the journal. The host
// files the entry names are taken as the entry found them: one look-up of
// each, whose answer the entry records and this check uses.
bool IsANodeFile(const RunState& state, const JournalEntry& entry, const FileIdentity& journal) {
  for (const std::string& file : NodeFiles(state)) {
    const std::string name = PrepareDosName(file);
    if (const FileIdentity* found = FoundIdentity(entry, name)) {
      if (*found == journal) return true;
      continue;
    }
    FileIdentity id;
    uint16_t error = Dos().IdentifyNamedFile(name, id);
    if (error == dos_error::FileNotFound || error == dos_error::PathNotFound) continue;
    if (error != dos_error::None) JournalReadStop(name, error);
    if (id == journal) return true;
  }
  return false;
}

// The journal failed after the write-back completed: the host's files are
// written whole, so the run is no failure, but the sysop is told that the
// journal may not say so.
void WarnOfJournalFailure(std::string_view what, uint16_t error, const std::string& reason) {
  SetParamText(Params().slot3, Run().name);
  ConsoleLine(ExpandMessage("JOURNAL " + std::string(what) + " FAILURE, FN=$3$ " +
                                ErrorText(error, reason) +
                                ": the write-back completed; its outcome may be missing from the journal",
                            Params()));
}

}  // namespace

void JournalWriteBack(const RunState& state, const WriteBackPlan& plan) {
  JournalRun& run = Run();
  run = JournalRun{};
  CheckFilesOpenedForWriting(nullptr);
  run.name = Dos().Environment(JournalVariable).value_or("");
  if (run.name.empty()) return;
  if (NamesANodeFile(state, run.name)) NamesANodeFileStop();
  JournalEntry entry = EntryFor(state, plan);
  run.entryId = entry.id;
  for (const JournalRecord& r : entry.records)
    if (!Names(run.files, r.file)) run.files.push_back(r.file);
  if (uint16_t error = run.file.Open(run.name, PrepareDosName(state.usersPath)))
    JournalStop("OPEN", error, Dos().HostErrorText());
  // Opening appends nothing: a journal that is a node's file is left as it was.
  FileIdentity journal;
  if (uint16_t error = run.file.Identify(journal)) {
    const std::string reason = Dos().HostErrorText();
    run.file.Close();
    JournalStop("OPEN", error, reason);
  }
  if (IsANodeFile(state, entry, journal)) {
    run.file.Close();
    NamesANodeFileStop();
  }
  if (uint16_t error = run.file.Append(JournalEntryLine(entry), run.entryOffset)) {
    std::string_view step = run.file.FailedStep();
    const std::string reason = Dos().HostErrorText();
    run.file.Close();
    JournalStop(step, error, reason);
  }
  run.found = entry.files;
  ObserveStops(NoteStop);
  CheckFilesOpenedForWriting(RefuseAReplacedFile);
}

void JournalStepBegins(HostFileStep step) {
  if (!Run().file.IsOpen()) return;
  FinishStep();
  Run().step = step;
}

void JournalWriteBackEnds() {
  JournalRun& run = Run();
  if (!run.file.IsOpen()) return;
  ObserveStops(nullptr);
  CheckFilesOpenedForWriting(nullptr);
  FinishStep();
  uint64_t offset = 0;
  uint16_t error = run.file.Append(JournalOutcomeLine(Outcome(true, "")), offset, OutcomeFlush);
  std::string_view step = run.file.FailedStep();
  std::string reason = error != dos_error::None ? Dos().HostErrorText() : "";
  uint16_t closeError = run.file.Close();
  if (error == dos_error::None && closeError != dos_error::None) {
    step = "CLOSE";
    error = closeError;
    reason = Dos().HostErrorText();
  }
  if (error != dos_error::None) WarnOfJournalFailure(step, error, reason);
}

}  // namespace zibrel
