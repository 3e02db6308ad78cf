// USERS.INF: per-user conference tables beyond 40 and the TPA sections.
#pragma once

#include "common/run_state.h"

namespace zibrel {

void ReadUsersInf(RunState& state);
void UpdateUsersInf(RunState& state);

}  // namespace zibrel
