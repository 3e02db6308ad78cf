/*
 * Takes a run from its parameter to its exit code. RunZibrel clears what an earlier run may have
 * left, lets StartUp choose the mode and the paths, and reads the host's records; then it either
 * builds USERS.SYS for a door or, upon return, reads it back and updates the host's files. One
 * static RunState passes through all the steps, each relying on what the earlier ones filled in.
 * On the way back the order is strict: permissions are judged first, then the plan is made, then
 * the journal's entry is written, and only then the host files.
 */
#include "driver/zibrel.h"

#include <array>

#include "doorfile/user_mapping.h"
#include "doorfile/users_sys.h"
#include "driver/journal.h"
#include "driver/permissions.h"
#include "console/console.h"
#include "fileio/dos_layer.h"
#include "fileio/text_file.h"
#include "hostrecords/extuser.h"
#include "hostrecords/pcbsys.h"
#include "hostrecords/users.h"
#include "hostrecords/users_inf.h"

namespace zibrel {

namespace {

constexpr size_t BannerWidth = 72;
constexpr size_t ParameterLimit = 40;
constexpr int ExitNormal = 0;

constexpr std::string_view ProgramName = "Zibrel ";
// The literal is split because a hex escape takes every hex digit that follows it: joined, the
// "20" would become part of the escape.
constexpr std::string_view VersionText = "1.0\xE1"
                                         "20";
constexpr std::string_view VersionDate = " (of Sept-02-93)";
constexpr std::array<std::string_view, 7> DayNames = {
    "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 3> UsageLines = {
    "Usage: Zibrel <TPA_Name>  before opening a TPA door",
    "  or   Zibrel /R          upon returning from a TPA door",
    "  or   Zibrel /C          to create USERS.SYS with no TPA info"};
constexpr std::string_view GoingIntoLabel = " Going into: ";
constexpr std::string_view OffThruLabel = "   Off thru: ";
constexpr std::string_view BackFromLabel = "  Back from: ";
constexpr std::string_view NotUpdatedReport = "USERS.SYS file was not updated by: ";
constexpr std::string_view NoCallerOnlineStop = "NO CALLER ONLINE IN PCBOARD.SYS";

// Gives the field at its full width, padding included, and does not look for a terminator.
template <size_t N>
std::string_view AllBytes(const std::array<char, N>& field) {
  return std::string_view(field.data(), N);
}

// Text longer than the field is cut and leaves no NUL at the end. In a field of 5, "ABC" is
// followed by two NULs, while "ABCDEF" is stored as "ABCDE".
template <size_t N>
void StoreNulPadded(std::array<char, N>& field, std::string_view text) {
  field.fill('\0');
  text.copy(field.data(), N);
}

// The mode letter of a "/x" or "-x" parameter; a TPA name otherwise.
void ChooseMode(RunState& state, const std::string& parameter) {
  // The parameter must not be empty; StartUp has turned that case away already.
  if (parameter[0] != '-' && parameter[0] != '/') {
    state.mode = RunMode::Tpa;
    StoreNulPadded(state.tpaName, parameter);
    return;
  }
  // Only the character after the sign counts, upper-cased by StartUp; whatever follows it is
  // ignored. A sign on its own gives NUL here.
  char letter = parameter.size() > 1 ? parameter[1] : '\0';
  if (letter == static_cast<char>(RunMode::NonTpa)) {
    state.mode = RunMode::NonTpa;
    state.tpaDoor = false;
    StoreNulPadded(state.tpaName, NonTpaName);
  } else if (letter == static_cast<char>(RunMode::Return)) {
    state.mode = RunMode::Return;
  } else {
    ShowUsage();
  }
}

std::string ExtUserPathFromEnvironment() {
  // The cut to the limit comes first; a variable that is unset or empty then falls back to the
  // default path.
  std::string path = Dos().Environment("EXTUSER").value_or("").substr(0, ExtUserPathLimit);
  return path.empty() ? std::string(DefaultExtUserPath) : path;
}

std::string_view AnnounceLabel(const RunState& state) {
  if (state.mode != RunMode::Return) return GoingIntoLabel;
  return state.noCallerOnline ? OffThruLabel : BackFromLabel;
}

}  // namespace

// Changes only a to z, whatever the locale; bytes above ASCII stay as they are.
std::string UpperCaseAscii(std::string_view text) {
  std::string upper(text);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return upper;
}

// Pads a single digit only: 7 gives "07", 12 stays "12", and a longer number is not cut.
std::string TwoDigits(unsigned n) {
  std::string digits = std::to_string(n);
  return digits.size() == 1 ? "0" + digits : digits;
}

// The date is not padded but the time is: weekday 4, 9/2/1993 at 8:05:09 gives "Thursday,
// 9/2/1993, 08:05:09" after the prefix. The remainder keeps the weekday inside the table, so a 7
// would read as Sunday.
std::string TimeStampLine(const DosDateTime& now) {
  return std::string(TimeStampPrefix) + std::string(DayNames[now.dayOfWeek % DayNames.size()]) +
         ", " + std::to_string(now.month) + "/" + std::to_string(now.day) + "/" +
         std::to_string(now.year) + ", " + TwoDigits(now.hour) + ":" + TwoDigits(now.minute) +
         ":" + TwoDigits(now.second);
}

void ShowBanner() {
  std::string rule = PadRight("-", BannerWidth, '-');
  ConsoleLine(rule);
  ConsoleLine("       " + std::string(ProgramName) + std::string(VersionText) +
              std::string(VersionDate));
  ConsoleLine(rule);
  ConsoleEmptyLine();
  ConsoleLine(TimeStampLine(Dos().CurrentDateTime()));
}

void ShowUsage() {
  ShowBanner();
  for (std::string_view line : UsageLines) ConsoleLine(line);
  // Callers count on not getting control back: StartUp goes on to use the first parameter, which
  // an empty list does not have.
  EndProgram(ExitUsage);
}

// An empty parameter counts as none: a DOS command line cannot carry one.
void StartUp(RunState& state, const std::vector<std::string>& params) {
  // Set before ChooseMode, which clears it only for the run without a TPA.
  state.tpaDoor = true;
  if (params.empty() || params[0].empty()) ShowUsage();
  ChooseMode(state, UpperCaseAscii(params[0].substr(0, ParameterLimit)));
  PcbDatLine(UsersPathLine, state.usersPath);
  PcbDatLine(UsersInfPathLine, state.usersInfPath);
  state.extUserPath = ExtUserPathFromEnvironment();
  state.confTables = ConfTables{};
  state.noCallerOnline = false;
  // Comes after the parameter is accepted, because ShowUsage prints a banner of its own and a
  // refused parameter would otherwise show two.
  ShowBanner();
}

void AnnounceAndReadHost(RunState& state) {
  ConsoleEmptyLine();
  StatusLine("Reading: PCBOARD.SYS file");
  ReadPcbSys(state);
  ConsoleEmptyLine();
  std::string_view label = AnnounceLabel(state);
  if (state.mode == RunMode::Return) {
    // ChooseMode sets no TPA name in this mode, so the head of USERS.SYS has to be read before the
    // status line below prints one.
    ReadUsersSysHead(state);
    // From here a plain stop, such as a missing EXTUSER record, would drop
    // what the door changed: it must not end as a normal run would.
    if (UsersSysUpdated(state)) MarkDoorChangesPending();
  }
  StatusLine(std::string(AllBytes(state.userName)) + std::string(label) +
             std::string(AllBytes(state.tpaName)));
  // Before a door, nobody online means no one to build USERS.SYS for: a run
  // that went on would serve whichever user holds the start record number.
  // After the door, USERS.SYS itself names the caller who hung up.
  if (state.mode != RunMode::Return && state.noCallerOnline) IoFatalStop(NoCallerOnlineStop);
  ReadHostRecords(state);
}

void ReadHostRecords(RunState& state) {
  StatusLine("Reading: USERS file record");
  ReadUsersRecord(state);
  StatusLine("Reading: EXTUSER file record");
  ReadExtUser(state);
  StatusLine("Reading: USERS.INF file record");
  ReadUsersInf(state);
}

void BuildDoorFile(RunState& state) {
  StatusLine("Building USERS.SYS");
  // KeepDoorFileNow makes the same two calls in the same order on its copy. If they drift apart,
  // differences in the build would be taken for changes made by the door.
  BuildUsersSys(state);
  BuildUsersSysRecord(state);
  StatusLine("Writing  USERS.SYS file");
  WriteUsersSys(state);
}

void ReturnFromDoor(RunState& state) {
  // Before the door's tables are read over the host's.
  KeepDoorFileNow(state);
  StatusLine("Reading  USERS.SYS file");
  ReadUsersSys(state);
  if (UsersSysUpdated(state)) {
    // Comes before the permissions are judged and before the first host write, while the host's
    // files are still as they were.
    VerifyReturnedUsersSys(state);
    UpdateHostRecords(state);
  } else {
    StatusLine(std::string(NotUpdatedReport) + std::string(AllBytes(state.tpaName)));
    WarnOfUnusableDoorPermissions();
  }
}

// Alters the state first and then takes the images from it, so a caller that still needs the state
// as it was has to pass a copy, as DoorChangedUnits does.
WriteBackPlan PlanWriteBack(RunState& state) {
  ApplyUsersSysRecord(state);
  RefreshExtUser(state);
  RefreshUsersInfBase(state);
  return {UsersRecordImages(state), ExtUserImages(state), UsersInfImages(state)};
}

void UpdateHostRecords(RunState& state) {
  // Has to precede the plan, since it may put the host's values back in place of the door's.
  HoldToDoorPermissions(state);
  const WriteBackPlan plan = PlanWriteBack(state);
  JournalWriteBack(state, plan);
  // Marked only once the journal's entry has been made: a stop before this point has written no
  // host file.
  MarkWriteBackStarted();
  ConsoleEmptyLine();
  StatusLine("Updating: USERS file record");
  // Each step is announced before its write. That counts the previous file as written and this one
  // as in progress, so a stop during the write is noted in the journal against the right file.
  JournalStepBegins(HostFileStep::Users);
  WriteUsersRecord(state, plan.users);
  StatusLine("Updating: EXTUSER file record");
  JournalStepBegins(HostFileStep::ExtUser);
  WriteExtUser(state, plan.extUser);
  StatusLine("Updating: USERS.INF file record");
  JournalStepBegins(HostFileStep::UsersInf);
  WriteUsersInf(state, plan.usersInf);
  // Also closes the last step: no further JournalStepBegins follows to count USERS.INF as written.
  JournalWriteBackEnds();
}

void RunZibrel(DosServices& dos, const std::vector<std::string>& params) {
  // Comes first, because the steps below reach the system through Dos().
  UseDosServices(dos);
  DosLayerInit();
  ResetFatalStops();
  ResetDoorPermissions();
  static RunState state;
  state = RunState{};
  StartUp(state, params);
  if (state.mode != RunMode::Return) {
    // Done before the steps that can stop the run, so that a stop does not leave an earlier
    // USERS.SYS for a door to read.
    RemoveOldUsersSys(state);
    // A door whose changes zibrel /R would drop is not opened: the stop
    // comes before USERS.SYS is built, and the batch file's ERRORLEVEL test
    // skips the door.
    StopOnUnusableDoorPermissions();
  }
  AnnounceAndReadHost(state);
  if (state.mode == RunMode::Return)
    ReturnFromDoor(state);
  else
    BuildDoorFile(state);
  EndProgram(ExitNormal);
}

}  // namespace zibrel
