// The door permissions of ZIBREL_DOORS held to in mode R: each change the
// door made to USERS.SYS (a unit whose value differs from what the run
// would build now from the host's records, so that the host's files would
// differ) is carried back when the door's section lets it through, and
// otherwise either refused (nothing written, exit 99) or kept as the host
// has it. Without ZIBREL_DOORS none of this does anything.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/door_permissions.h"
#include "common/run_state.h"
#include "fileio/journal_file.h"

namespace zibrel {

inline constexpr std::string_view DoorsVariable = "ZIBREL_DOORS";

// The file read whole in one open (at most PermissionsFileLimit bytes),
// with the identity of what was read; a problem at line 0 is a file that
// cannot be read.
struct DoorsFile {
  std::string name;
  JournalFileId id;
  DoorPermissions permissions;
  PermissionsProblem problem;
};
DoorsFile ReadDoorsFile(const std::string& name);

// The start of a run: no permissions read yet.
void ResetDoorPermissions();

// Modes T and C, before USERS.SYS is built: a permissions file that cannot
// be read or is malformed stops the run as zibrel /R would stop (bell line,
// the problem and its line, exit 99), so no door is opened whose changes
// would be dropped when it returns.
void StopOnUnusableDoorPermissions();

// A mode R run that has nothing to write back: such a file gets a warning
// line (the next zibrel /R would refuse to write back); the run goes on.
void WarnOfUnusableDoorPermissions();

// Mode R, after the host's records are read and before USERS.SYS is read
// back into the tables: what the run would build now, kept for the
// comparison. Only when ZIBREL_DOORS names a file.
void KeepDoorFileNow(RunState& state);

// Mode R, after every check before the write-back and before its plan: the
// door's changes judged by its section. A refused change, or a file that
// cannot be read or is malformed, stops the run with nothing written; a
// kept unit takes the value built now, and a status line names it.
void HoldToDoorPermissions(RunState& state);

// What the write-back's journal entry notes of the permissions; none when
// ZIBREL_DOORS names no file. Also after a refusal, which has no entry.
const std::optional<JournalPermissions>& DoorPermissionsHeld();

// The units whose door value would give the host's files other bytes than
// the value built now (state.usersSysRecordNow and state.confTablesNow).
DoorUnits DoorChangedUnits(const RunState& state);
// The unit's value built now put back in place of the door's.
void PutBackUnit(RunState& state, size_t unit);

}  // namespace zibrel
