// USERS.SYS, the door interface file, and the caller's conference tables.
#pragma once

#include "common/run_state.h"

namespace zibrel {

void BuildUsersSys(RunState& state);
void WriteUsersSys(RunState& state);
void ReadUsersSysHead(RunState& state);
void ReadUsersSys(RunState& state);
// The first 40 conferences of the tables into the USERS record.
void ApplyConfTables(RunState& state);
// True when the door marked USERS.SYS as changed.
bool UsersSysUpdated(const RunState& state);

}  // namespace zibrel
