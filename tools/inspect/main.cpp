// zibrel-inspect: shows a node directory as zibrel sees it, and previews the
// write-back of a USERS.SYS that a door left.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "driver/zibrel.h"
#include "fileio/dos_layer.h"
#include "platform/native_dos.h"
#include "tools/common/host_io.h"
#include "tools/inspect/node_view.h"
#include "tools/inspect/options.h"
#include "tools/inspect/overlay_dos.h"
#include "tools/inspect/preview.h"
#include "tools/inspect/preview_run.h"
#include "tools/inspect/report.h"

using namespace zibrel::inspect;

int main(int argc, char** argv) {
  zibrel::tools::UseBinaryStandardStreams();
  ParsedOptions parsed = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
  const Options& options = parsed.options;
  if (!parsed.error.empty()) {
    std::cerr << UsageErrorText(parsed.error);
    return ExitUsageOrFailure;
  }
  if (options.help) {
    std::cout << UsageText();
    return ExitEverythingRead;
  }
  if (options.version) {
    std::cout << VersionText();
    return ExitEverythingRead;
  }
  // The program finds PCBOARD.DAT, PCBOARD.SYS and USERS.SYS in its current
  // directory, and relative paths in PCBOARD.DAT start there too.
  std::error_code entered;
  if (!options.directory.empty()) std::filesystem::current_path(options.directory, entered);
  if (entered) {
    std::cerr << "zibrel-inspect: cannot enter " << options.directory << ": " << entered.message() << "\n";
    return ExitUsageOrFailure;
  }
  static zibrel::NativeDos disk;
  static OverlayDos overlay(disk);
  zibrel::UseDosServices(overlay);
  zibrel::DosLayerInit();
  // Started by the preview on Windows: this is its run of zibrel /R, which
  // sends the outcome back through the standard output.
  if (std::getenv(PreviewRunVariable) != nullptr) {
    overlay.SendOutcomeTo(1);
    zibrel::RunZibrel(overlay, {"/R"});
  }

  Report report(ShowOptions{options.showPassword});
  int exitCode = ExitEverythingRead;
  if (options.preview) {
    exitCode = ShowPreview(report, overlay);
  } else {
    ShowNode(report, options.user);
    exitCode = report.HasProblems() ? ExitFileProblem : ExitEverythingRead;
  }
  if (options.json) {
    std::cout << report.JsonText();
    for (const std::string& problem : report.Problems()) std::cerr << "zibrel-inspect: " << problem << "\n";
  } else {
    std::cout << report.Text();
  }
  return exitCode;
}
