// zibrel-restore: lists the write-backs of a journal and puts them back.
#include <iostream>

#include "fileio/dos_layer.h"
#include "platform/native_dos.h"
#include "tools/common/host_io.h"
#include "tools/restore/host_reason.h"
#include "tools/restore/options.h"
#include "tools/restore/report.h"

using namespace zibrel::restore;

namespace {

// The journal's path before the tool moves into an entry's node directory.
std::string Absolute(const std::string& path, const std::string& cwd) {
  if (zibrel::tools::IsAbsolutePath(path)) return path;
  return cwd == "." ? path : cwd + "/" + path;
}

int Run(const std::vector<std::string>& params) {
  zibrel::tools::UseBinaryStandardStreams();
  static zibrel::NativeDos disk;
  zibrel::UseDosServices(disk);
  zibrel::DosLayerInit();
  ParsedOptions parsed = ParseOptions(params, disk.Environment("ZIBREL_JOURNAL"));
  Options options = parsed.options;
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
  if (std::string why = FillDriveRoots(options.treeMap, [](const std::string& v) { return disk.Environment(v); });
      !why.empty()) {
    std::cerr << UsageErrorText(why);
    return ExitUsage;
  }
  options.journal = Absolute(options.journal, disk.CurrentDirectory());
  Host host;
  host.enter = [](const std::string& node) { return zibrel::tools::ChangeDirectory(node); };
  host.reason = [](const std::string& path) { return zibrel::tools::HostReasonFor(path); };
  Output out;
  int code = RunRestore(options, host, out);
  std::cout << out.text;
  for (const std::string& problem : out.problems) std::cerr << problem << "\n";
  return code;
}

}  // namespace

#ifdef _WIN32
// The wide command line, so that the parameters (a user's name, a path)
// reach the tool as the DOS bytes they were, as they reach zibrel.
int wmain(int argc, wchar_t** argv) { return Run(zibrel::NativeDos::Parameters(argc, argv)); }
#else
int main(int argc, char** argv) { return Run(std::vector<std::string>(argv + 1, argv + argc)); }
#endif
