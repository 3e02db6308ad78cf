// The command line of zibrel-inspect.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/door_permissions.h"

namespace zibrel::inspect {

struct Options {
  std::string directory;  // empty: the current one
  std::optional<int64_t> user;
  bool preview = false;
  bool json = false;
  bool showPassword = false;
  bool all = false;
  bool check = false;
  std::optional<std::string> find;
  std::optional<std::string> checkDoors;  // a door permissions file
  // The write-back journal, in place of ZIBREL_JOURNAL: for the view and
  // --check, the write-backs it shows stopped part way; with --check-doors,
  // the write-backs to hold FILE against.
  std::optional<std::string> journal;
  std::optional<std::string> suggestDoors;  // a journal to learn a permissions file from
  // Which write-backs of the journal: --since, --until (seconds since
  // 1970, UTC), --door.
  std::optional<int64_t> since, until;
  std::string door;
  std::optional<Otherwise> otherwise;  // --otherwise of --suggest-doors
  bool help = false;
  bool version = false;
};

// The options, or the reason the command line is not understood.
struct ParsedOptions {
  Options options;
  std::string error;
};

// The arguments after the program name.
ParsedOptions ParseOptions(const std::vector<std::string>& args);
// What the tool writes on standard error for a command line it does not
// understand.
std::string UsageErrorText(const std::string& error);

std::string UsageText();
std::string VersionText();

// Exit codes of the tool.
inline constexpr int ExitEverythingRead = 0;
inline constexpr int ExitFileProblem = 1;
inline constexpr int ExitUsageOrFailure = 2;

}  // namespace zibrel::inspect
