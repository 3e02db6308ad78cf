#include "doorfile/users_sys.h"

namespace zibrel {

namespace {
constexpr size_t UpdatedOffset = 39;
}

// Not built yet: USERS.SYS is neither written nor read.
void BuildUsersSys(RunState&) {}
void WriteUsersSys(RunState&) {}
void ReadUsersSysHead(RunState&) {}
void ReadUsersSys(RunState&) {}
void ApplyConfTables(RunState&) {}

bool UsersSysUpdated(const RunState& state) { return state.usersSysHeader[UpdatedOffset] != 0; }

}  // namespace zibrel
