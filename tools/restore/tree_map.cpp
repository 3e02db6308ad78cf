/*
 * Rewrites recorded paths from one directory tree to another by replacing a matching prefix.
 * Mappings are parsed and added one at a time, and any left with an empty target take theirs from
 * an environment variable before a path is translated. Translation picks the first mapping that
 * matches, so it relies on the list staying sorted longest prefix first. Drive prefixes compare
 * without regard to letter case or separator style, while other prefixes compare byte for byte.
 */
#include "tools/restore/tree_map.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace zibrel::restore {

namespace {

#ifdef _WIN32
constexpr char HostSeparator = '\\';
#else
constexpr char HostSeparator = '/';
#endif

bool IsSeparator(char c) { return c == '/' || c == '\\'; }
// Folds ASCII letters only and ignores the locale; bytes above 127 must match exactly.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool IsAbsoluteHostPath(std::string_view path) {
#ifdef _WIN32
  return IsDriveForm(path) && path.size() > 2 && IsSeparator(path[2]);
#else
  return path.starts_with('/');
#endif
}

// A lone "/" and a drive root such as "D:\" keep their separator, because "D:" without it means
// the current directory on that drive.
std::string WithoutTrailingSeparators(std::string path) {
  while (path.size() > 1 && IsSeparator(path.back()) && !(path.size() == 3 && path[1] == ':')) path.pop_back();
  return path;
}

// The length of `from` in `path` when `path` begins with it up to a
// separator or its end: exactly, or for a drive in any case and with
// either separator.
std::optional<size_t> PrefixLength(const TreeMapping& m, std::string_view path) {
  const bool drive = IsDriveForm(m.from);
  if (path.size() < m.from.size()) return std::nullopt;
  for (size_t i = 0; i < m.from.size(); ++i) {
    const char a = path[i], b = m.from[i];
    const bool same = drive ? (Lower(a) == Lower(b) || (IsSeparator(a) && IsSeparator(b))) : a == b;
    if (!same) return std::nullopt;
  }
  // The match must end on a path component: "/bbs" does not match "/bbs2/x". A prefix that itself
  // ends in a separator, or a bare "D:", needs no separator after it.
  if (path.size() > m.from.size() && !IsSeparator(path[m.from.size()]) && !IsSeparator(m.from.back()) &&
      !(drive && m.from.size() == 2))
    return std::nullopt;
  return m.from.size();
}

// Returns the first match, which is the most specific one: with both "D:" and "D:\BBS" mapped,
// "D:\BBS\X" uses the latter. `length` is set only on a match.
const TreeMapping* MappingOf(const TreeMap& map, std::string_view path, size_t& length) {
  for (const TreeMapping& m : map.mappings)
    if (std::optional<size_t> n = PrefixLength(m, path)) {
      length = *n;
      return &m;
    }
  return nullptr;
}

bool SameAnyCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return Lower(x) == Lower(y) || (IsSeparator(x) && IsSeparator(y));
         });
}

}  // namespace

bool IsDriveForm(std::string_view from) {
  return from.size() >= 2 && IsLetter(from[0]) && from[1] == ':' && (from.size() == 2 || IsSeparator(from[2]));
}

// On a refusal the map is left unchanged. "D:" alone is accepted with an empty target, but "D:="
// is refused because its target is not absolute.
std::string TakeTreeMapping(const std::string& value, TreeMap& map) {
  const size_t equals = value.find('=');
  TreeMapping m{WithoutTrailingSeparators(value.substr(0, equals)),
                equals == std::string::npos ? "" : WithoutTrailingSeparators(value.substr(equals + 1))};
  const bool drive = IsDriveForm(m.from);
  if (!drive && !IsAbsoluteHostPath(m.from))
    return "'" + value + "': FROM is an absolute path or a drive (D:, D:\\BBS), then =TO";
  if (equals == std::string::npos && m.from.size() != 2)
    return "'" + value + "': give FROM=TO, or a drive alone (D:) for the directory ZIBREL_DRIVE_D names";
  if (equals != std::string::npos && !IsAbsoluteHostPath(m.to))
    return "'" + value + "': TO is an absolute path of this system";
  for (const TreeMapping& other : map.mappings)
    if (drive ? SameAnyCase(other.from, m.from) : other.from == m.from)
      return "'" + value + "': " + m.from + " is mapped twice";
  map.mappings.push_back(std::move(m));
  // Keeps the longest-first order that the lookup depends on.
  std::stable_sort(map.mappings.begin(), map.mappings.end(),
                   [](const TreeMapping& a, const TreeMapping& b) { return a.from.size() > b.from.size(); });
  return "";
}

std::string FillDriveRoots(TreeMap& map,
                           const std::function<std::optional<std::string>(const std::string&)>& environment) {
  for (TreeMapping& m : map.mappings) {
    if (!m.to.empty()) continue;
    // Clearing bit 0x20 turns a lower-case ASCII letter into upper case, so "d:" and "D:" both
    // read ZIBREL_DRIVE_D.
    const std::string variable = std::string("ZIBREL_DRIVE_") + static_cast<char>(m.from[0] & ~0x20);
    const std::optional<std::string> root = environment(variable);
    if (!root || root->empty()) return "--map-tree " + m.from + " takes the directory of " + variable + ", which is not set";
    if (!IsAbsoluteHostPath(*root)) return variable + " is not an absolute path: " + *root;
    m.to = WithoutTrailingSeparators(*root);
  }
  return "";
}

// Needs a non-empty target, since it looks at the target's last character. With "D:\BBS=/srv/bbs",
// "D:\BBS\NODE1\X.DAT" becomes "/srv/bbs/NODE1/X.DAT".
std::optional<std::string> MappedPath(const TreeMap& map, std::string_view recorded) {
  size_t length = 0;
  const TreeMapping* m = MappingOf(map, recorded, length);
  if (!m) return std::nullopt;
  std::string path = m->to;
  std::string_view rest = recorded.substr(length);
  while (!rest.empty() && IsSeparator(rest.front())) rest.remove_prefix(1);
  if (rest.empty()) return path;
  if (!IsSeparator(path.back())) path += HostSeparator;
  // Separators are converted only for drive mappings, as a backslash can be an ordinary file name
  // character in a POSIX path.
  for (char c : rest) path += IsDriveForm(m->from) && IsSeparator(c) ? HostSeparator : c;
  return path;
}

bool SameMappedPath(const TreeMap& map, std::string_view recorded, std::string_view hostPath) {
  const std::optional<std::string> mapped = MappedPath(map, recorded);
  if (!mapped) return false;
  size_t length = 0;
  // Cannot be null here: the same lookup has just succeeded inside MappedPath.
  const TreeMapping* m = MappingOf(map, recorded, length);
  if (!IsDriveForm(m->from)) return *mapped == hostPath;
  // The part under TO in any case; TO itself as it is.
  return hostPath.starts_with(m->to) && SameAnyCase(hostPath.substr(m->to.size()), std::string_view(*mapped).substr(m->to.size()));
}

// Whenever no single match is found, the path comes back unchanged, so the result is not proof
// that the directory exists.
std::string ExistingDirectory(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code error;
  if (fs::is_directory(path, error)) return path;
  // Down from the deepest directory that exists, each name matched in any
  // case where exactly one entry matches it.
  fs::path whole(path), found = whole.root_path();
  for (const fs::path& part : whole.relative_path()) {
    // An exact name wins over other spellings, so "NODE1" is taken even when "node1" lies beside
    // it.
    fs::path exact = found / part;
    if (fs::exists(exact, error)) {
      found = exact;
      continue;
    }
    std::optional<fs::path> match;
    for (fs::directory_iterator it(found, error), end; !error && it != end; it.increment(error)) {
      if (!SameAnyCase(it->path().filename().string(), part.string())) continue;
      if (match) return path;  // two spellings: neither is taken
      match = it->path();
    }
    if (!match) return path;
    found = *match;
  }
  return found.string();
}

}  // namespace zibrel::restore
