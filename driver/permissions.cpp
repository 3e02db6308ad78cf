/*
 * Holds the changes a door made to USERS.SYS to the door permissions file, unit by unit.
 * HoldToDoorPermissions drives this: it reads the file, finds the door's rule, has
 * DoorChangedUnits tell which units matter, and then refuses, allows or puts back those the rule
 * does not list. The comparison and the put-back both use the values KeepDoorFileNow stored in the
 * run's state, so that call has to come before the door's tables are read. The judgement stays in
 * one static optional, from which DoorPermissionsHeld hands it to the journal's entry. The check
 * before a door and the warning after one use the same reader and the same problem text.
 */
#include "driver/permissions.h"

#include <algorithm>
#include <string>
#include <vector>

#include "console/console.h"
#include "doorfile/user_mapping.h"
#include "doorfile/users_sys.h"
#include "driver/zibrel.h"
#include "fileio/direct_io.h"

namespace zibrel {

namespace {

constexpr std::string_view DoorsFileId = "DOORS";
// The words noted for each changed unit. A listed unit is carried, and so is every unit when no
// rule applies to the door; for the rest the rule's otherwise decides.
constexpr std::string_view Carried = "carried";
constexpr std::string_view Kept = "kept";
constexpr std::string_view Refused = "refused";
constexpr std::string_view Unlisted = "unlisted";

// Empty means that no permissions were judged in this run. The value outlives a run, so it is
// reset both when a run starts and when a new judgement begins.
std::optional<JournalPermissions>& Held() {
  static std::optional<JournalPermissions> held;
  return held;
}

// An unset variable and an empty one both give "", which the callers take as no permissions file.
std::string DoorsFileName() { return Dos().Environment(DoorsVariable).value_or(""); }

// Identity and bytes come through the same handle, so the identity belongs to what was read even
// if the name is given to another file meanwhile. The first error wins: a close error is returned
// only when identifying and reading both succeeded. Once the open succeeds, the handle is closed
// whatever follows.
uint16_t ReadWhole(const std::string& name, std::vector<Byte>& bytes, JournalFileId& id) {
  DosHandle handle = NoHandle;
  if (uint16_t error = Dos().OpenFile(name, AccessReadOnly | ShareDenyNone, handle)) return error;
  // One byte beyond the limit tells a file that is too large.
  bytes.assign(PermissionsFileLimit + 1, 0);
  uint16_t error = Dos().IdentifyFile(handle, id.identity);
  Transfer t;
  if (error == dos_error::None) {
    t = DirectRead(handle, bytes);
    error = t.error;
  }
  uint16_t closeError = Dos().CloseFile(handle);
  bytes.resize(t.done);
  if (error == dos_error::None) error = closeError;
  id.file = std::string(DoorsFileId);
  id.name = name;
  // Asked after the error's own words are taken: it is a file call too.
  if (error == dos_error::None) id.path = Dos().HostPathOf(name);
  return error;
}

// The line the limit falls on, for a file that is too large.
size_t LineAt(const std::vector<Byte>& bytes, size_t at) {
  return 1 + static_cast<size_t>(std::count(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(at), Byte{'\n'}));
}

}  // namespace

DoorsFile ReadDoorsFile(const std::string& name) {
  DoorsFile file;
  file.name = name;
  std::vector<Byte> bytes;
  if (uint16_t error = ReadWhole(name, bytes, file.id)) {
    const std::string reason = Dos().HostErrorText();
    file.problem = {0, "CANNOT BE READ, DOS ERROR=" + std::to_string(error) +
                           (reason.empty() ? "" : " (" + reason + ")")};
    return file;
  }
  if (bytes.size() > PermissionsFileLimit) {
    file.problem = {LineAt(bytes, PermissionsFileLimit),
                    "the file is larger than " + std::to_string(PermissionsFileLimit) + " bytes"};
    return file;
  }
  file.problem = ParseDoorPermissions(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), file.permissions);
  return file;
}

namespace {

// "DOOR PERMISSIONS FILE $3$, LINE 4: unknown field "Town""; the file's
// name and the problem go in message slots, so no "$" of theirs is taken
// for a slot.
std::string ProblemTemplate(const DoorsFile& file) {
  // The returned text still holds its slots unexpanded, so a caller has to use it before another
  // message sets slot 3 or slot 4.
  SetParamText(Params().slot3, file.name);
  SetParamText(Params().slot4, file.problem.what);
  if (file.problem.line == 0) return "DOOR PERMISSIONS FILE $3$ $4$";
  return "DOOR PERMISSIONS FILE $3$, LINE " + std::to_string(file.problem.line) + ": $4$";
}

// Valid only for units below UsersSysRecordFieldCount: the unit number is used directly as an
// index into the record's field names.
const Byte* RecordBytes(const UsersSysRecord& record, size_t unit) {
  return record.data() + UsersSysRecordNames[unit].field.offset;
}

// The unit's bytes are the same in the door's file and in the build now.
bool SameUnit(const RunState& state, size_t unit) {
  const ConfTables& door = state.confTables;
  const ConfTables& now = state.confTablesNow;
  if (unit < UsersSysRecordFieldCount) {
    const Byte* d = RecordBytes(state.usersSysRecord, unit);
    return std::equal(d, d + UsersSysRecordNames[unit].field.width, RecordBytes(state.usersSysRecordNow, unit));
  }
  // Past the record fields the order of the tests matters: the last-read unit is taken out first,
  // then the bit sets, and what remains is the TPA data. PutBackUnit splits the units in the same
  // way, and the two have to stay in step.
  if (unit == LastReadUnit) return door.lastRead == now.lastRead;
  if (unit < TpaSectionUnit) return door.bitmap[unit - FirstBitSetUnit] == now.bitmap[unit - FirstBitSetUnit];
  return door.tpaData == now.tpaData;
}

bool SameImages(const std::vector<RecordImage>& a, const std::vector<RecordImage>& b) {
  // Given both ends of both lists, std::equal also reports lists of different lengths as unequal,
  // so an image that only one plan has counts as a difference.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const RecordImage& x, const RecordImage& y) {
    return x.part == y.part && x.offset == y.offset && x.bytes == y.bytes && x.pieces == y.pieces;
  });
}

bool SamePlan(const WriteBackPlan& a, const WriteBackPlan& b) {
  return SameImages(a.users, b.users) && SameImages(a.extUser, b.extUser) && SameImages(a.usersInf, b.usersInf);
}

std::string ListOf(const std::vector<std::string>& names) {
  std::string list;
  for (const std::string& name : names) list += (list.empty() ? "" : ", ") + name;
  return list;
}

[[noreturn]] void RefuseChanges(const std::string& door, const std::vector<std::string>& refused) {
  SetParamText(Params().slot3, door);
  SetParamText(Params().slot4, ListOf(refused));
  IoFatalStop("DOOR $3$ MAY NOT CHANGE: $4$; NOTHING WAS WRITTEN BACK");
}

// A null rule must come with listed set, as HoldToDoorPermissions passes it: the rule is read as
// soon as the first test fails.
std::string_view Decision(const DoorRule* rule, bool listed) {
  if (listed) return Carried;
  switch (rule->otherwise) {
    case Otherwise::Refuse: return Refused;
    case Otherwise::Allow: return Unlisted;
    case Otherwise::KeepHost: break;
  }
  return Kept;
}

}  // namespace

void ResetDoorPermissions() { Held().reset(); }

void StopOnUnusableDoorPermissions() {
  const std::string name = DoorsFileName();
  if (name.empty()) return;
  DoorsFile file = ReadDoorsFile(name);
  if (file.problem.Found()) IoFatalStop(ProblemTemplate(file) + "; NO USERS.SYS WAS BUILT");
}

void WarnOfUnusableDoorPermissions() {
  const std::string name = DoorsFileName();
  if (name.empty()) return;
  DoorsFile file = ReadDoorsFile(name);
  if (!file.problem.Found()) return;
  ConsoleLine(ExpandMessage(ProblemTemplate(file), Params()));
  ConsoleLine("WARNING: zibrel /R will write nothing back until the door permissions file is mended");
}

void KeepDoorFileNow(RunState& state) {
  if (DoorsFileName().empty()) return;
  // A build before a door starts from an empty image, as in mode T.
  static RunState now;
  // The build works on a copy, so the door file's own header and record in the run's state stay
  // untouched; only the built record and tables are taken over below.
  now = state;
  now.usersSysHeader.fill(0);
  now.usersSysRecord.fill(0);
  BuildUsersSys(now);
  BuildUsersSysRecord(now);
  state.usersSysRecordNow = now.usersSysRecord;
  state.confTablesNow = now.confTables;
  // Without this flag HoldToDoorPermissions returns at once and every change goes through
  // unjudged.
  state.doorFileNowKept = true;
}

void PutBackUnit(RunState& state, size_t unit) {
  ConfTables& door = state.confTables;
  const ConfTables& now = state.confTablesNow;
  if (unit < UsersSysRecordFieldCount) {
    const Field f = UsersSysRecordNames[unit].field;
    std::copy_n(RecordBytes(state.usersSysRecordNow, unit), f.width, state.usersSysRecord.begin() + f.offset);
  } else if (unit == LastReadUnit) {
    door.lastRead = now.lastRead;
  } else if (unit < TpaSectionUnit) {
    door.bitmap[unit - FirstBitSetUnit] = now.bitmap[unit - FirstBitSetUnit];
  } else {
    door.tpaData = now.tpaData;
  }
}

// Plans the write-back once with all the door's values, then once more for each differing unit
// with that unit alone put back. If units 3 and 7 differ, and putting back 3 gives the same plan
// while putting back 7 gives another, only 7 is set: the change in 3 would not reach the host's
// files.
DoorUnits DoorChangedUnits(const RunState& state) {
  DoorUnits changed;
  static RunState trial;
  trial = state;
  const WriteBackPlan asTheDoorLeftIt = PlanWriteBack(trial);
  for (size_t unit = 0; unit < DoorUnitCount; ++unit) {
    if (SameUnit(state, unit)) continue;
    // A fresh copy for each unit: PlanWriteBack alters the state it is given, and the unit put
    // back in the previous round must not count in this one.
    trial = state;
    PutBackUnit(trial, unit);
    if (!SamePlan(PlanWriteBack(trial), asTheDoorLeftIt)) changed.set(unit);
  }
  return changed;
}

void HoldToDoorPermissions(RunState& state) {
  Held().reset();
  if (!state.doorFileNowKept) return;
  DoorsFile file = ReadDoorsFile(DoorsFileName());
  if (file.problem.Found()) IoFatalStop(ProblemTemplate(file) + "; NOTHING WAS WRITTEN BACK");
  const std::string door = DoorNameOf(std::string_view(state.tpaName.data(), state.tpaName.size()));
  JournalPermissions held;
  held.file = file.id;
  held.door = door;
  const DoorRule* rule = DoorRuleFor(file.permissions, std::string_view(state.tpaName.data(), TpaNameLength),
                                     state.tpaDoor);
  if (rule) {
    held.section = rule->door;
    held.otherwise = std::string(OtherwiseName(rule->otherwise));
  }
  const DoorUnits changed = DoorChangedUnits(state);
  std::vector<std::string> forbidden;
  std::vector<size_t> kept;
  for (size_t unit = 0; unit < DoorUnitCount; ++unit) {
    if (!changed[unit]) continue;
    // Without a rule for this door each change counts as listed, so nothing can be refused or
    // kept.
    const bool listed = !rule || rule->mayChange[unit];
    held.decisions.push_back({DoorUnitName(unit), std::string(Decision(rule, listed))});
    if (!listed) {
      forbidden.push_back(DoorUnitName(unit));
      kept.push_back(unit);
    }
  }
  // Noted before a refusal too, for a preview that tells each decision.
  Held() = std::move(held);
  if (!rule || forbidden.empty()) return;
  // A door run with /C has no TPA name of its own: the refusal names it as
  // its section does.
  if (rule->otherwise == Otherwise::Refuse) RefuseChanges(state.tpaDoor ? door : std::string(NonTpaSection), forbidden);
  if (rule->otherwise == Otherwise::Allow) {
    // One line for the log: what a stricter file would have stopped.
    StatusLine("Allowed beyond may-change: " + ListOf(forbidden));
    return;
  }
  // UpdateHostRecords makes its plan after this, so the values put back here are the ones that go
  // into the journal's entry and the host's files.
  for (size_t unit : kept) {
    PutBackUnit(state, unit);
    StatusLine("Keeping the host's " + DoorUnitName(unit));
  }
}

const std::optional<JournalPermissions>& DoorPermissionsHeld() { return Held(); }

}  // namespace zibrel
