// USERS.INF: per-user conference tables beyond 40 and the TPA sections.
#pragma once

#include "common/bytes.h"
#include "common/run_state.h"

namespace zibrel {

// The two message counters kept in each user's base part.
namespace users_inf_base_field {
inline constexpr Field MessagesRead{25, 4};
inline constexpr Field MessagesLeft{29, 4};
}  // namespace users_inf_base_field
// usersInf.base always holds at least this many bytes (zero beyond BaseSize).
inline constexpr size_t MinBaseBytes = users_inf_base_field::MessagesLeft.End();

void ReadUsersInf(RunState& state);
void UpdateUsersInf(RunState& state);
void WriteUsersInf(RunState& state);

}  // namespace zibrel
