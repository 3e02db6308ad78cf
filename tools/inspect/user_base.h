// Passes over the whole user base: finding users by name, and checking what
// a door cycle would meet for every user. Both stream over the USERS file
// and write their findings as they go, so their memory does not grow with
// the node.
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "tools/inspect/unfinished.h"

namespace zibrel::inspect {

// The USERS record numbers whose name is `name`, blanks and letter case set
// aside; the name is taken as UTF-8 and looked for in code page 437. The
// tool's exit code: 0 when somebody has the name, 1 when nobody does or
// USERS cannot be read.
int FindUsers(const std::string& name, bool json, std::ostream& out);

// Every USERS record against its EXTUSER and USERS.INF records, and with a
// journal each write-back of the node's files it leaves unfinished; one
// line (or JSON element) per problem. Exit code 0 when there is none, else 1.
int CheckUserBase(bool json, std::ostream& out, const std::optional<NamedJournal>& journal = std::nullopt);

}  // namespace zibrel::inspect
