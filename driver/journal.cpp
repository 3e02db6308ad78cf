#include "driver/journal.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "console/console.h"
#include "doorfile/user_mapping.h"
#include "driver/zibrel.h"
#include "fileio/dos_layer.h"
#include "fileio/journal_file.h"
#include "hostrecords/extuser.h"
#include "hostrecords/users.h"
#include "hostrecords/users_inf.h"

namespace zibrel {

namespace {

constexpr std::string_view FileNames[] = {"USERS", "EXTUSER", "USERS.INF"};

// What one write-back has noted, from its entry to its outcome.
struct JournalRun {
  JournalFile file;
  std::string name;
  uint64_t entryOffset = 0;
  std::vector<std::string> files;  // the host files the entry names
  std::vector<std::string> written;
  std::optional<HostFileStep> step;
};

JournalRun& Run() {
  static JournalRun run;
  return run;
}

[[noreturn]] void JournalStop(std::string_view what, uint16_t error) {
  SetParamText(Params().slot3, Run().name);
  IoFatalStop("JOURNAL " + std::string(what) + " FAILURE, FN=$3$ DOS ERROR=" +
              std::to_string(error));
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
  if (!run.file.IsOpen()) return;
  uint64_t offset = 0;
  run.file.Append(JournalOutcomeLine(Outcome(false, message)), offset);
  run.file.Close();
}

[[noreturn]] void JournalReadStop(const std::string& name, uint16_t error) {
  SetParamText(Params().slot3, name);
  IoFatalStop("JOURNAL READ FAILURE, FN=$3$ DOS ERROR=" + std::to_string(error));
}

// The file's place on the host and what it holds now at each place the
// write-back will write.
void AddRecords(JournalEntry& entry, std::string_view file, const std::string& path,
                const std::vector<RecordImage>& images) {
  if (images.empty()) return;
  const std::string name = PrepareDosName(path);
  JournalFileId id;
  id.file = std::string(file);
  if (uint16_t error = IdentifyJournalledFile(name, id)) JournalReadStop(name, error);
  entry.files.push_back(std::move(id));
  for (const RecordImage& image : images) {
    JournalRecord r{std::string(file), name, std::string(image.part), image.offset, {}, image.bytes};
    if (uint16_t error = ReadFilePart(name, image.offset, image.bytes.size(), r.before))
      JournalReadStop(name, error);
    entry.records.push_back(std::move(r));
  }
}

JournalEntry EntryFor(const RunState& state) {
  // Every image the write-back will write, built on a copy of the run's
  // state by the same steps that build them before writing.
  RunState plan = state;
  ApplyUsersSysRecord(plan);
  RefreshExtUser(plan);
  RefreshUsersInfBase(plan);
  JournalEntry e;
  e.time = Dos().CurrentDateTime();
  e.node = Dos().CurrentDirectory();
  e.tpa = UpToNul(state.tpaName.data(), state.tpaName.size());
  e.userRecNo = state.userRecNo;
  e.userName = WithoutTrailingBlanks(UpToNul(state.userName.data(), state.userName.size()));
  AddRecords(e, FileNames[0], state.usersPath, UsersRecordImages(plan));
  AddRecords(e, FileNames[1], state.extUserPath, ExtUserImages(plan));
  AddRecords(e, FileNames[2], state.usersInfPath, UsersInfImages(plan));
  e.layout.push_back({"usersInfHeader", {state.usersInf.header.begin(), state.usersInf.header.end()}});
  if (plan.tpaDoor)
    e.layout.push_back({"tpaEntry", {state.usersInf.tpaEntry.begin(), state.usersInf.tpaEntry.end()}});
  return e;
}

// A journal given the name of a file the run reads or writes would have
// its lines appended to that file.
bool NamesANodeFile(const RunState& state, const std::string& name) {
  const std::string key = UpperCaseAscii(PrepareDosName(name));
  for (const std::string& file : {state.usersPath, state.extUserPath, state.usersInfPath,
                                  std::string("USERS.SYS"), std::string("PCBOARD.SYS"),
                                  std::string("PCBOARD.DAT")})
    if (UpperCaseAscii(PrepareDosName(file)) == key) return true;
  return false;
}

}  // namespace

void JournalWriteBack(const RunState& state) {
  JournalRun& run = Run();
  run = JournalRun{};
  run.name = Dos().Environment(JournalVariable).value_or("");
  if (run.name.empty()) return;
  if (NamesANodeFile(state, run.name)) {
    SetParamText(Params().slot3, run.name);
    IoFatalStop("JOURNAL NAMES A FILE OF THE NODE, FN=$3$");
  }
  JournalEntry entry = EntryFor(state);
  for (const JournalRecord& r : entry.records)
    if (!Names(run.files, r.file)) run.files.push_back(r.file);
  if (uint16_t error = run.file.Open(run.name, PrepareDosName(state.usersPath)))
    JournalStop("OPEN", error);
  if (uint16_t error = run.file.Append(JournalEntryLine(entry), run.entryOffset)) {
    std::string_view step = run.file.FailedStep();
    run.file.Close();
    JournalStop(step, error);
  }
  ObserveStops(NoteStop);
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
  FinishStep();
  uint64_t offset = 0;
  uint16_t error = run.file.Append(JournalOutcomeLine(Outcome(true, "")), offset);
  std::string_view step = run.file.FailedStep();
  uint16_t closeError = run.file.Close();
  if (error != dos_error::None) JournalStop(step, error);
  if (closeError != dos_error::None) JournalStop("CLOSE", closeError);
}

}  // namespace zibrel
