/*
 * Loads the test node's files into the in-memory DOS under their DOS names and runs the whole
 * program there, returning its exit code and console text.
 */
#include "fuzz_node.h"

#include "driver/zibrel.h"

namespace zibrel::fuzz {

std::vector<HostFile> NodeHostFiles(test::NodeShape& shape) {
  std::vector<HostFile> files;
  for (auto& [relative, bytes] : test::NodeFiles(shape)) {
    // "PCB/USERS" becomes "C:\PCB\USERS"; a name without the prefix stays as it is.
    std::string name = relative.starts_with("PCB/") ? "C:\\PCB\\" + relative.substr(4) : relative;
    files.push_back({name, std::move(bytes)});
  }
  return files;
}

void InstallNode(test::FakeDos& fake, const std::vector<HostFile>& files) {
  for (const HostFile& f : files) fake.AddFile(f.dosName, f.bytes);
  fake.SetEnvironment("EXTUSER", ExtUserDosName);
}

RunOutcome RunProgram(test::FakeDos& fake, const std::string& param) {
  FuzzDos dos(fake);
  RunOutcome outcome;
  outcome.exitCode = RunToEnd([&] { RunZibrel(dos, {param}); });
  outcome.console = fake.console;
  return outcome;
}

}  // namespace zibrel::fuzz
