#include "tools/bridge/config.h"

#include <algorithm>

namespace zibrel::bridge {

namespace {

constexpr std::string_view DrivePrefix = "ZIBREL_DRIVE_";
constexpr std::string_view NodeSection = "node ";
constexpr size_t MaxNodeName = 16;

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

bool IsGlobalVariable(std::string_view key) {
  if (key == "ZIBREL_JOURNAL" || key == "ZIBREL_DOORS") return true;
  return key.size() == DrivePrefix.size() + 1 && key.substr(0, DrivePrefix.size()) == DrivePrefix &&
         key.back() >= 'A' && key.back() <= 'Z';
}

bool IsNodeName(std::string_view name) {
  if (name.empty() || name.size() > MaxNodeName) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '_';
  });
}

// An absolute path without a trailing slash (but the root's).
std::string PlainPath(std::string_view path) {
  std::string plain(path);
  while (plain.size() > 1 && plain.back() == '/') plain.pop_back();
  return plain;
}

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string Numbered(size_t line, const std::string& what) { return "line " + std::to_string(line) + ": " + what; }

}  // namespace

Config ParseConfig(std::string_view text, std::string& problem) {
  Config config;
  problem.clear();
  NodeConfig* node = nullptr;
  size_t number = 0;
  while (!text.empty() && problem.empty()) {
    const size_t end = std::min(text.find('\n'), text.size());
    const std::string_view line = Trim(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
    ++number;
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.front() == '[') {
      if (line.back() != ']' || line.substr(1, NodeSection.size()) != NodeSection) {
        problem = Numbered(number, "a section is [node NAME]");
        break;
      }
      const std::string_view name = Trim(line.substr(1 + NodeSection.size(), line.size() - 2 - NodeSection.size()));
      if (!IsNodeName(name)) {
        problem = Numbered(number, "a node's name is 1 to 16 letters, digits, '-' or '_'");
        break;
      }
      for (const NodeConfig& other : config.nodes)
        if (other.name == name) problem = Numbered(number, "node " + std::string(name) + " is there twice");
      node = &config.nodes.emplace_back();
      node->name = std::string(name);
      continue;
    }
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      problem = Numbered(number, "expected NAME = VALUE");
      break;
    }
    const std::string key(Trim(line.substr(0, equals)));
    const std::string value(Trim(line.substr(equals + 1)));
    const bool pathKey = key == "zibrel" || (node != nullptr && (key == "spool" || key == "directory"));
    if (pathKey && (value.empty() || value.front() != '/')) {
      problem = Numbered(number, key + " must be an absolute path");
    } else if (node == nullptr && key == "zibrel") {
      config.zibrel = value;
    } else if (node == nullptr && IsGlobalVariable(key)) {
      if (key.substr(0, DrivePrefix.size()) == DrivePrefix && (value.empty() || value.front() != '/'))
        problem = Numbered(number, key + " must be an absolute path");
      else
        config.variables[key] = key.substr(0, DrivePrefix.size()) == DrivePrefix ? PlainPath(value) : value;
    } else if (node != nullptr && key == "spool") {
      node->spool = PlainPath(value);
    } else if (node != nullptr && key == "directory") {
      node->directory = PlainPath(value);
    } else {
      problem = Numbered(number, "unknown setting " + key + (node ? " in a node's section" : ""));
    }
  }
  if (!problem.empty()) return config;
  if (config.nodes.empty()) problem = "no [node NAME] section";
  for (NodeConfig& n : config.nodes) {
    if (!problem.empty()) break;
    if (n.spool.empty() || n.directory.empty()) {
      problem = "node " + n.name + ": both spool and directory are needed";
      break;
    }
    n.dosDirectory = DosNameOf(n.directory, config.variables);
    if (n.dosDirectory.empty())
      problem = "node " + n.name + ": its directory " + n.directory + " lies on no drive that a ZIBREL_DRIVE_X names";
    for (const NodeConfig& other : config.nodes) {
      if (&other == &n) break;
      if (other.spool == n.spool) problem = "nodes " + other.name + " and " + n.name + " share one spool";
    }
  }
  return config;
}

std::string DosNameOf(const std::string& directory, const std::map<std::string, std::string>& variables) {
  std::string best;
  size_t bestLength = 0;
  for (const auto& [key, root] : variables) {
    if (key.size() != DrivePrefix.size() + 1 || key.substr(0, DrivePrefix.size()) != DrivePrefix) continue;
    const bool under = directory == root || (directory.size() > root.size() && directory.compare(0, root.size(), root) == 0 &&
                                              (root == "/" || directory[root.size()] == '/'));
    if (!under || (!best.empty() && root.size() <= bestLength)) continue;
    std::string rest = directory.substr(root.size());
    while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
    std::string dos = std::string(1, key.back()) + ":\\";
    for (char c : rest) dos += c == '/' ? '\\' : Upper(c);
    best = dos;
    bestLength = root.size();
  }
  return best;
}

bool IsBoardDosName(std::string_view name, const std::map<std::string, std::string>& variables) {
  if (name.empty() || name.find('/') != std::string_view::npos) return false;
  std::string_view path = name;
  if (name.size() >= 2 && name[1] == ':') {
    const std::string drive = std::string(DrivePrefix) + Upper(name[0]);
    if (variables.find(drive) == variables.end() || name.size() < 3 || name[2] != '\\') return false;
    path = name.substr(3);
  } else if (name.find('\\') != std::string_view::npos || name.find(':') != std::string_view::npos) {
    return false;
  }
  if (path.empty()) return false;  // a drive, no file
  while (!path.empty()) {
    const size_t end = std::min(path.find('\\'), path.size());
    const std::string_view part = path.substr(0, end);
    if (part.empty() || part == "." || part == "..") return false;
    path.remove_prefix(std::min(end + 1, path.size()));
  }
  return true;
}

bool SameDosDirectory(std::string_view a, std::string_view b) {
  auto plain = [](std::string_view s) {
    std::string t;
    for (char c : s) t += Upper(c);
    while (t.size() > 3 && t.back() == '\\') t.pop_back();
    return t;
  };
  return plain(a) == plain(b);
}

}  // namespace zibrel::bridge
