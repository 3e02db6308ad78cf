// zibrel-restore: lists the write-backs of a journal and puts one back.
#include <iostream>

#include "fileio/dos_layer.h"
#ifdef _WIN32
#include "platform/win32_dos.h"
#else
#include "platform/posix_dos.h"
#endif
#include "tools/common/host_io.h"
#include "tools/restore/options.h"
#include "tools/restore/report.h"

using namespace zibrel::restore;

namespace {

// The journal's path before the tool moves into an entry's node directory.
std::string Absolute(const std::string& path) {
  if (zibrel::tools::IsAbsolutePath(path)) return path;
  const std::string cwd = zibrel::tools::WorkingDirectory();
  return cwd == "." ? path : cwd + "/" + path;
}

}  // namespace

int main(int argc, char** argv) {
  zibrel::tools::UseBinaryStandardStreams();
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
#ifdef _WIN32
  static zibrel::Win32Dos disk;
#else
  static zibrel::PosixDos disk;
#endif
  zibrel::UseDosServices(disk);
  zibrel::DosLayerInit();
  const std::string journal = Absolute(options.journal);
  Output out;
  int code = options.list ? ListEntries(journal, out)
                          : ShowOrApplyEntry(journal, *options.entry, options.apply,
                                             [](const std::string& node) {
                                               return zibrel::tools::ChangeDirectory(node);
                                             },
                                             out);
  std::cout << out.text;
  for (const std::string& problem : out.problems) std::cerr << "zibrel-restore: " << problem << "\n";
  return code;
}
