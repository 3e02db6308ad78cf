/*
 * Gives a test a directory of its own, made in the constructor and removed with all its contents
 * in the destructor. Files go in and out by path relative to it and in binary mode, so that bytes
 * compare exactly on every host. WriteAll and Snapshot are built on Write and Read, and Run starts
 * the real program there.
 */
#include "support/node_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "support/child_process.h"

namespace zibrel::test {

namespace fs = std::filesystem;

NodeDir::NodeDir() : path_(MakeTempDirectory("zibrel-node-")) {}

NodeDir::~NodeDir() {
  std::error_code ignored;
  // The overload with an error code does not throw on a failed removal, which matters in a
  // destructor.
  fs::remove_all(path_, ignored);
}

void NodeDir::Write(const std::string& relative, const std::string& bytes) const {
  fs::path file = fs::path(path_) / relative;
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string NodeDir::Read(const std::string& relative) const {
  std::ifstream in(fs::path(path_) / relative, std::ios::binary);
  // Throws instead of returning an empty string, so a missing file can't pass for an empty one.
  if (!in) throw std::runtime_error("cannot read " + relative);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool NodeDir::Exists(const std::string& relative) const {
  return fs::exists(fs::path(path_) / relative);
}

void NodeDir::WriteAll(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& files) const {
  for (const auto& [relative, bytes] : files) Write(relative, std::string(bytes.begin(), bytes.end()));
}

std::map<std::string, std::string> NodeDir::Snapshot() const {
  std::map<std::string, std::string> files;
  // Only regular files are listed: an empty map means no files, though there may still be folders.
  for (const auto& entry : fs::recursive_directory_iterator(path_))
    if (entry.is_regular_file()) {
      // generic_string gives forward slashes on every host, so the keys match paths such as
      // "PCB/USERS".
      std::string relative = fs::relative(entry.path(), path_).generic_string();
      files[relative] = Read(relative);
    }
  return files;
}

RunResult NodeDir::Run(const std::vector<std::string>& params,
                       const std::map<std::string, std::string>& env,
                       const std::function<void()>& beforeExec) const {
  // The binary's path is made absolute because a relative one would not lead to it from the node
  // directory.
  ChildResult r =
      StartProgram(fs::absolute(ZIBREL_BINARY).string(), params, path_, env, false, beforeExec);
  return {r.exitCode, r.output};
}

std::string MakeTempDirectory(const std::string& prefix) {
  static std::mt19937_64 random{std::random_device{}()};
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path dir = fs::temp_directory_path() / (prefix + std::to_string(random() % 1000000000));
    std::error_code ec;
    // create_directory gives true only when this call made the directory, so a name already taken
    // leads to another number and no directory is shared.
    if (fs::create_directory(dir, ec)) return dir.string();
  }
  throw std::runtime_error("cannot make a temporary directory");
}

std::string PcbDatText(const std::string& usersPath, const std::string& usersInfPath) {
  std::string text;
  for (int line = 1; line <= 200; ++line) {
    if (line == 29) text += usersPath;
    else if (line == 180) text += usersInfPath;
    else text += "line " + std::to_string(line);
    text += "\r\n";
  }
  return text;
}

}  // namespace zibrel::test
