// The display of a node directory: the paths found, the caller online, the
// caller's (or another user's) records in USERS, EXTUSER and USERS.INF, and
// USERS.SYS when there is one.
#pragma once

#include <cstdint>
#include <optional>

#include "tools/inspect/report.h"

namespace zibrel::inspect {

// Records are those of the caller online unless a user is named.
void ShowNode(Report& report, std::optional<int64_t> user);

}  // namespace zibrel::inspect
