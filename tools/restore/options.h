// The command line of zibrel-restore.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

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
std::string UsageText();
std::string VersionText();

inline constexpr int ExitOk = 0;
inline constexpr int ExitRefused = 1;
inline constexpr int ExitUsage = 2;

}  // namespace zibrel::restore
