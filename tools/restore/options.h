// The command line of zibrel-restore.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/cli/options.h"
#include "tools/restore/tree_map.h"

namespace zibrel::restore {

// Which entries --list shows and --apply restores, all given ones at once.
struct Filters {
  std::optional<int64_t> userRecNo;  // --user N
  std::string userName;              // --user NAME, any letter case
  std::string tpa;                   // any letter case
  std::string node;
  std::optional<int64_t> since, until;  // seconds since 1970, UTC
  bool Any() const {
    return userRecNo || !userName.empty() || !tpa.empty() || !node.empty() || since || until;
  }
};

// An entry as --entry names it: by its number, or by its id or the start
// of its id.
struct EntryName {
  size_t number = 0;
  std::string idPrefix;  // lower-case hexadecimal digits; empty: by number
  bool operator==(const EntryName&) const = default;
};

// The fewest hexadecimal digits of an id that --entry takes: a shorter
// value is a number.
inline constexpr size_t ShortestIdPrefix = 8;
inline constexpr size_t EntryIdLength = 32;

struct Options {
  std::string journal;
  bool list = false;
  std::vector<EntryName> entries;  // --entry N|ID, each once, as given
  bool apply = false;
  bool json = false;
  Filters filters;
  std::vector<std::string> fields;  // --field NAME
  bool acceptReplacedFiles = false;
  TreeMap treeMap;  // --map-tree FROM=TO
  bool help = false;
  bool version = false;
};

struct ParsedOptions {
  Options options;
  std::string error;  // empty when the command line is understood
};

// `journalVariable`: the value of ZIBREL_JOURNAL, taken when no JOURNAL
// operand is given.
ParsedOptions ParseOptions(const std::vector<std::string>& args,
                           const std::optional<std::string>& journalVariable = std::nullopt);
// The two lines for a command line that is not understood.
std::string UsageErrorText(const std::string& error);
std::string UsageText();
std::string VersionText();

inline constexpr int ExitOk = 0;
inline constexpr int ExitRefused = 1;
inline constexpr int ExitUsage = cli::ExitUsage;

}  // namespace zibrel::restore
