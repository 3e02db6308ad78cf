// A restore into a tree at another place: --map-tree FROM=TO says that what
// an entry recorded under FROM (its node directory, its files' host paths)
// now lies under TO, for a rehearsal on a copy, a board that moved, or a
// Windows node's entry restored with these tools. FROM is a host path, or a
// drive as the entry's paths name it ("D:", "D:\BBS"), whose letters and
// separators are matched as DOS matches them. The paths under TO are then
// checked as strictly as the recorded ones.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zibrel::restore {

struct TreeMapping {
  std::string from, to;
  bool operator==(const TreeMapping&) const = default;
};

// The mappings given, each FROM once, the longest first when a path is mapped.
struct TreeMap {
  std::vector<TreeMapping> mappings;
  bool Empty() const { return mappings.empty(); }
};

// Whether FROM names a drive: "D:", "D:\BBS", "d:/bbs".
bool IsDriveForm(std::string_view from);

// "FROM=TO", or "X:" alone, whose TO is left empty for the directory
// ZIBREL_DRIVE_X names; why it cannot be taken, or empty.
std::string TakeTreeMapping(const std::string& value, TreeMap& map);
// Each "X:" alone given the directory of its variable (`environment` reads
// one); why one cannot be, or empty.
std::string FillDriveRoots(TreeMap& map,
                           const std::function<std::optional<std::string>(const std::string&)>& environment);

// The path under TO of a path recorded under FROM; none when no FROM holds it.
std::optional<std::string> MappedPath(const TreeMap& map, std::string_view recorded);
// Whether a host path equals the mapped one: letter case aside where the
// mapping is of a drive, whose names DOS matches in any case.
bool SameMappedPath(const TreeMap& map, std::string_view recorded, std::string_view hostPath);

// The host directory of a mapped node directory: the path itself, or, for
// a drive's mapping, the one directory that matches it letter case aside.
std::string ExistingDirectory(const std::string& path);

}  // namespace zibrel::restore
