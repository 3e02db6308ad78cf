// zibrel-restore: lists the write-backs of a journal and puts one back.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "fileio/dos_layer.h"
#include "platform/posix_dos.h"
#include "tools/restore/options.h"
#include "tools/restore/report.h"

using namespace zibrel::restore;

namespace {

// The journal's path before the tool moves into an entry's node directory.
std::string Absolute(const std::string& path) {
  if (path.starts_with("/") || (path.size() >= 2 && path[1] == ':')) return path;
  std::vector<char> cwd(4096);
  if (::getcwd(cwd.data(), cwd.size()) == nullptr) return path;
  return std::string(cwd.data()) + "/" + path;
}

}  // namespace

int main(int argc, char** argv) {
  ParsedOptions parsed = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
  const Options& options = parsed.options;
  if (!parsed.error.empty()) {
    std::cerr << UsageErrorText(parsed.error);
    return ExitUsage;
  }
  if (options.help) {
    std::cout << UsageText();
    return ExitOk;
  }
  if (options.version) {
    std::cout << VersionText();
    return ExitOk;
  }
  static zibrel::PosixDos disk;
  zibrel::UseDosServices(disk);
  zibrel::DosLayerInit();
  const std::string journal = Absolute(options.journal);
  Output out;
  int code = options.list ? ListEntries(journal, out)
                          : ShowOrApplyEntry(journal, *options.entry, options.apply,
                                             [](const std::string& node) {
                                               return ::chdir(node.c_str()) == 0
                                                          ? std::string()
                                                          : std::string(std::strerror(errno));
                                             },
                                             out);
  std::cout << out.text;
  for (const std::string& problem : out.problems) std::cerr << "zibrel-restore: " << problem << "\n";
  return code;
}
