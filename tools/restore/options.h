// The command line of zibrel-restore.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "tools/cli/options.h"

namespace zibrel::restore {

struct Options {
  std::string journal;
  bool list = false;
  std::optional<size_t> entry;
  bool apply = false;
  bool help = false;
  bool version = false;
};

struct ParsedOptions {
  Options options;
  std::string error;  // empty when the command line is understood
};

ParsedOptions ParseOptions(const std::vector<std::string>& args);
// The two lines for a command line that is not understood.
std::string UsageErrorText(const std::string& error);
std::string UsageText();
std::string VersionText();

inline constexpr int ExitOk = 0;
inline constexpr int ExitRefused = 1;
inline constexpr int ExitUsage = cli::ExitUsage;

}  // namespace zibrel::restore
