// The EXTUSER file: each user's entries for the conferences beyond 40.
#pragma once

#include "common/run_state.h"

namespace zibrel {

void ReadExtUser(RunState& state);
void UpdateExtUser(RunState& state);

}  // namespace zibrel
