// The display of a node directory: the paths found, the caller online, the
// caller's (or another user's) records in USERS, EXTUSER and USERS.INF, and
// USERS.SYS when there is one.
#pragma once

#include <cstdint>
#include <optional>

#include "tools/inspect/overlay_dos.h"
#include "tools/inspect/report.h"
#include "tools/inspect/unfinished.h"

namespace zibrel::inspect {

// Records are those of the caller online unless a user is named; with a
// journal, the write-backs of the node's files it leaves unfinished. With
// the overlay the tool reads through, USERS.SYS is shown where it differs
// from what zibrel would build now from the host's records (the build runs
// apart, over the overlay); without it, whole.
void ShowNode(Report& report, std::optional<int64_t> user, const std::optional<NamedJournal>& journal = std::nullopt,
              OverlayDos* overlay = nullptr);

}  // namespace zibrel::inspect
