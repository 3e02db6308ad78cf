// Running the companion tools and the program in a node directory, and
// reading the node's files back, for the tools' end-to-end tests.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "common/bytes.h"

namespace zibrel::test {

struct ToolRun {
  int exitCode = -1;
  std::string out;  // standard output and standard error together
};

// Runs `binary` with `args` in `dir`, with no environment but PATH.
ToolRun RunTool(const std::string& binary, const std::vector<std::string>& args, const std::string& dir);

ToolRun Zibrel(const std::string& dir, const std::string& param);
ToolRun MkNode(const std::string& dir, const std::vector<std::string>& args);
ToolRun FakeDoor(const std::string& dir, const std::vector<std::string>& args);

std::vector<Byte> ReadBytes(const std::string& path);
std::vector<Byte> ReadRange(const std::string& path, uint64_t offset, size_t size);
void WriteBytes(const std::string& path, ConstBytes bytes);
// The five host files of a node (USERS.SYS aside), by name.
std::map<std::string, std::vector<Byte>> HostFiles(const std::string& dir);

}  // namespace zibrel::test
