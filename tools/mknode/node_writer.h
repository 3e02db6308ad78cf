// Writes a whole sample node directory: PCBOARD.DAT, PCBOARD.SYS, USERS,
// EXTUSER and USERS.INF side by side, so that zibrel run in that directory
// finds every file without any environment variable.
#pragma once

#include <string>
#include <string_view>

#include "common/run_state.h"
#include "fileio/text_file.h"
#include "hostrecords/pcbsys.h"
#include "tools/mknode/node_geometry.h"

namespace zibrel::mknode {

// The names the node's files get (the USERS paths in PCBOARD.DAT are
// relative to the node directory, where zibrel runs, and EXTUSER is where
// the program finds it when the EXTUSER variable is not set).
inline constexpr std::string_view UsersName = "USERS";
inline constexpr std::string_view ExtUserName = DefaultExtUserPath;
inline constexpr std::string_view UsersInfName = "USERS.INF";
inline constexpr int PcbDatLines = 200;

// Creates the directory when it is missing, replaces the five files and
// removes a USERS.SYS left there. Throws std::runtime_error on a failure.
void WriteNode(const std::string& dir, const NodeGeometry& geometry);

}  // namespace zibrel::mknode
