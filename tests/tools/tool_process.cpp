/*
 * Starts the tools as child processes and reads back the files they leave. Zibrel, MkNode and
 * FakeDoor all go through RunTool and differ in the working directory and in how the node is
 * named. The readers throw when a file cannot be read, so a missing file is not taken for an empty
 * one.
 */
#include "tool_process.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "support/child_process.h"
#include "tools/mknode/node_writer.h"

namespace zibrel::test {

namespace fs = std::filesystem;

ToolRun RunTool(const std::string& binary, const std::vector<std::string>& args, const std::string& dir) {
  // The path is made absolute first, because the child runs in dir, where a relative path would
  // lead elsewhere.
  ChildResult r = StartProgram(fs::absolute(binary).string(), args, dir, {}, true);
  return {r.exitCode, r.output};
}

ToolRun Zibrel(const std::string& dir, const std::string& param) { return RunTool(ZIBREL_BINARY, {param}, dir); }

ToolRun MkNode(const std::string& dir, const std::vector<std::string>& args) {
  std::vector<std::string> all = args;
  all.push_back(dir);
  // Runs from the test's own directory, since dir may not exist yet.
  return RunTool(MKNODE_BINARY, all, fs::current_path().string());
}

ToolRun FakeDoor(const std::string& dir, const std::vector<std::string>& args) {
  return RunTool(FAKEDOOR_BINARY, args, dir);
}

std::vector<Byte> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::vector<Byte>(std::istreambuf_iterator<char>(in), {});
}

std::vector<Byte> ReadRange(const std::string& path, uint64_t offset, size_t size) {
  std::ifstream in(path, std::ios::binary);
  std::vector<Byte> bytes(size);
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
  // A range that runs past the end of the file also fails here.
  if (!in) throw std::runtime_error("cannot read " + path + " at " + std::to_string(offset));
  return bytes;
}

void WriteBytes(const std::string& path, ConstBytes bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::map<std::string, std::vector<Byte>> HostFiles(const std::string& dir) {
  std::map<std::string, std::vector<Byte>> files;
  using namespace mknode;
  for (std::string_view name : {PcbDatName, PcbSysName, UsersName, ExtUserName, UsersInfName})
    files[std::string(name)] = ReadBytes((fs::path(dir) / name).string());
  return files;
}

}  // namespace zibrel::test
