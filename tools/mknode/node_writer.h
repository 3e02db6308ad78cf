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
#include "tools/mknode/sparse_record.h"

namespace zibrel::mknode {

// The names the node's files get (the USERS paths in PCBOARD.DAT are
// relative to the node directory, where zibrel runs, and EXTUSER is where
// the program finds it when the EXTUSER variable is not set).
inline constexpr std::string_view UsersName = "USERS";
inline constexpr std::string_view ExtUserName = DefaultExtUserPath;
inline constexpr std::string_view UsersInfName = "USERS.INF";
inline constexpr int PcbDatLines = 200;

// The path of the first file in `dir` that belongs to a node: one of the
// five files WriteNode writes, or a USERS.SYS, in that order and in any
// letter case. Empty when there is none, or no directory `dir` yet. Throws
// NodeFileError when `dir` cannot be read.
std::string FirstNodeFileIn(const std::string& dir);

// Creates the directory when it is missing, replaces the five files and
// removes a USERS.SYS (in any letter case) left there. Throws NodeFileError
// when a file cannot be written or removed.
void WriteNode(const std::string& dir, const NodeGeometry& geometry);

}  // namespace zibrel::mknode
