// Several nodes of one board on one user base, as the e2e and restore tests
// run them at once: the user base below each drive given, a node directory
// for each caller.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/host_files.h"
#include "support/node_dir.h"

namespace zibrel::test {

struct SharedBoard {
  std::map<std::string, std::string> userBase;  // the PCB/ files as they start
  std::vector<std::unique_ptr<NodeDir>> nodes;  // node k - 1 serves USERS record k
};

// The shape's USERS, EXTUSER and USERS.INF (below PCB/) written into each of
// the drives; nodes for callers 1 to `callers`, each with the shape's
// PCBOARD.DAT and a PCBOARD.SYS that names "USER k" online.
SharedBoard MakeSharedBoard(NodeShape& shape, int callers, const std::vector<const NodeDir*>& drives);

#ifndef _WIN32
// Callers 1 to `callers`, each in a process of its own, all let go at the
// same moment; `node` gives a caller's exit status, and each must be 0.
void RunNodesAtOnce(int callers, const std::function<int(int caller)>& node);
#endif

}  // namespace zibrel::test
