#include "support/node_dir.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "support/child_process.h"

namespace zibrel::test {

namespace fs = std::filesystem;

NodeDir::NodeDir() {
  std::string templ = (fs::temp_directory_path() / "zibrel-node-XXXXXX").string();
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

NodeDir::~NodeDir() {
  std::error_code ignored;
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
  for (const auto& entry : fs::recursive_directory_iterator(path_))
    if (entry.is_regular_file()) {
      std::string relative = fs::relative(entry.path(), path_).string();
      files[relative] = Read(relative);
    }
  return files;
}

RunResult NodeDir::Run(const std::vector<std::string>& params,
                       const std::map<std::string, std::string>& env,
                       const std::function<void()>& beforeExec) const {
  std::string binary = fs::absolute(ZIBREL_BINARY).string();
  ChildResult r = RunChild(STDOUT_FILENO, [&] {
    if (chdir(path_.c_str()) != 0) _exit(127);
    if (beforeExec) beforeExec();
    std::vector<std::string> envText = {"PATH=/usr/bin:/bin"};
    for (const auto& [name, value] : env) envText.push_back(name + "=" + value);
    std::vector<char*> envp, argv = {binary.data()};
    for (std::string& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = params;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execve(binary.c_str(), argv.data(), envp.data());
  });
  return {r.exitCode, r.output};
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
