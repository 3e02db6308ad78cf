// PCBOARD.SYS, the host's drop file: which caller is online.
#pragma once

#include "common/run_state.h"

namespace zibrel {

void ReadPcbSys(RunState& state);

}  // namespace zibrel
