// What zibrel-restore shows for --list and --entry N, and the restores of
// --apply: a report for the standard output, as text or as JSON, and the
// problems. In text the problems go to the standard error, one line each;
// with --json they are part of the report, each with its code, and the
// standard error stays empty: each problem is told once.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tools/restore/options.h"

namespace zibrel::restore {

struct Output {
  std::string text;
  std::vector<std::string> problems;  // lines for the standard error
};

// What the report needs of the host beyond the DOS services.
struct Host {
  // Moves into a node directory; the reason when it cannot.
  std::function<std::string(const std::string& node)> enter;
  // The host's own words for why a path cannot be opened (a DOS error
  // such as ACCESS DENIED tells little); empty when it has none.
  std::function<std::string(const std::string& path)> reason;
};

// The JSON report's version: 1 for this layout.
inline constexpr int ReportFormatVersion = 1;

int RunRestore(const Options& options, const Host& host, Output& out);

}  // namespace zibrel::restore
