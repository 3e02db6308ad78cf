// The mapping between the USERS record and the USERS.SYS user record.
#pragma once

#include "common/run_state.h"

namespace zibrel {

void BuildUsersSysRecord(RunState& state);
void ApplyAndWriteUsersRecord(RunState& state);

}  // namespace zibrel
