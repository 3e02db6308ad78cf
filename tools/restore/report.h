// What zibrel-restore shows for --list and --entry N, and the restore of
// --apply, as text for the standard output and problems for the error
// output.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace zibrel::restore {

struct Output {
  std::string text;
  std::vector<std::string> problems;
};

// Moves into a node directory; the reason when it cannot.
using EnterNode = std::function<std::string(const std::string& node)>;

int ListEntries(const std::string& journal, Output& out);
int ShowOrApplyEntry(const std::string& journal, size_t number, bool apply, const EnterNode& enter,
                     Output& out);

}  // namespace zibrel::restore
