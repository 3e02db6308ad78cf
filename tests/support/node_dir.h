// A temporary node directory for end-to-end runs of the real program.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace zibrel::test {

struct RunResult {
  int exitCode = -1;
  std::string stdoutBytes;
};

class NodeDir {
 public:
  NodeDir();
  ~NodeDir();
  NodeDir(const NodeDir&) = delete;
  NodeDir& operator=(const NodeDir&) = delete;

  const std::string& Path() const { return path_; }
  // Writes a file below the node directory (directories made as needed).
  void Write(const std::string& relative, const std::string& bytes) const;
  std::string Read(const std::string& relative) const;
  bool Exists(const std::string& relative) const;
  void WriteAll(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& files) const;
  // Every file below the node directory, by relative path.
  std::map<std::string, std::string> Snapshot() const;

  // Runs the program in the node directory with exactly this environment
  // (PATH aside) and these parameters; beforeExec runs in the child first
  // (to set a resource limit, say).
  RunResult Run(const std::vector<std::string>& params,
                const std::map<std::string, std::string>& env = {},
                const std::function<void()>& beforeExec = {}) const;

 private:
  std::string path_;
};

// A fresh directory below the temporary directory, its name beginning with
// `prefix`.
std::string MakeTempDirectory(const std::string& prefix);

// A PCBOARD.DAT whose lines 29 and 180 are the given paths.
std::string PcbDatText(const std::string& usersPath, const std::string& usersInfPath);

}  // namespace zibrel::test
