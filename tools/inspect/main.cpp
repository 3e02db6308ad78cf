// zibrel-inspect: shows a node directory as zibrel sees it, and previews the
// write-back of a USERS.SYS that a door left.
#include <filesystem>
#include <iostream>

#include "fileio/dos_layer.h"
#include "platform/native_dos.h"
#include "tools/common/host_io.h"
#include "tools/inspect/door_journal.h"
#include "tools/inspect/doors_check.h"
#include "tools/inspect/node_view.h"
#include "tools/inspect/options.h"
#include "tools/inspect/overlay_dos.h"
#include "tools/inspect/preview.h"
#include "tools/inspect/report.h"
#include "tools/inspect/unfinished.h"
#include "tools/inspect/user_base.h"

using namespace zibrel::inspect;
using zibrel::Otherwise;

namespace {

// A journal given as a relative host path is found from where the tool
// was started, before it enters the node directory; a DOS name with its
// drive letter stays as it is.
std::optional<std::string> JournalFromStart(const std::optional<std::string>& journal) {
  if (!journal || journal->empty() || (journal->size() >= 2 && (*journal)[1] == ':')) return journal;
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(*journal, error);
  return error ? journal : std::optional<std::string>(absolute.string());
}

// The services the tool reads the node through, under the overlay that keeps
// a preview's writes in memory.
OverlayDos& NodeServices() {
  static zibrel::NativeDos disk;
  static OverlayDos overlay(disk);
  zibrel::UseDosServices(overlay);
  zibrel::DosLayerInit();
  return overlay;
}

int Run(const std::vector<std::string>& params) {
  zibrel::tools::UseBinaryStandardStreams();
  // A preview's run of zibrel /R, started by the preview itself where there
  // is no fork: it sends its results to the standard output.
  if (params.size() == 2 && params[0] == PreviewChildOption) return RunPreviewChild(NodeServices(), params[1]);
  ParsedOptions parsed = ParseOptions(params);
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
  const std::optional<std::string> journalOption = JournalFromStart(options.journal);
  // The program finds PCBOARD.DAT, PCBOARD.SYS and USERS.SYS in its current
  // directory, and relative paths in PCBOARD.DAT start there too.
  if (!options.directory.empty()) {
    if (std::string error = zibrel::tools::ChangeDirectory(options.directory); !error.empty()) {
      std::cerr << "zibrel-inspect: cannot enter " << options.directory << ": " << error << "\n";
      return ExitUsageOrFailure;
    }
  }
  OverlayDos& overlay = NodeServices();

  if (options.suggestDoors)
    return SuggestDoors(*options.suggestDoors, JournalSelection{options.since, options.until, options.door},
                        options.otherwise.value_or(Otherwise::KeepHost), std::cout, std::cerr);
  const std::optional<NamedJournal> journal = JournalToRead(journalOption);
  if (options.check) return CheckUserBase(options.json, std::cout, journal);
  if (options.find) return FindUsers(*options.find, options.json, std::cout);

  Report report(ShowOptions{options.showPassword, options.all});
  int exitCode = ExitEverythingRead;
  if (options.preview) {
    exitCode = ShowPreview(report, overlay);
  } else if (options.checkDoors) {
    exitCode = CheckDoors(report, *options.checkDoors);
    if (options.journal && exitCode == ExitEverythingRead)
      exitCode = CheckDoorsAgainstJournal(report, *options.checkDoors, *options.journal,
                                          JournalSelection{options.since, options.until, options.door});
  } else {
    // The JSON view holds every value: it needs no build to compare with.
    ShowNode(report, options.user, journal, options.json ? nullptr : &overlay);
    exitCode = report.HasProblems() ? ExitFileProblem : ExitEverythingRead;
  }
  // The problems found are the report's findings, on the standard output
  // only; the standard error has the errors that stop the tool.
  if (!report.Failure().empty()) {
    std::cerr << "zibrel-inspect: " << report.Failure() << "\n";
    return ExitUsageOrFailure;
  }
  if (options.json) std::cout << report.JsonText();
  else std::cout << report.Text() << "\n" << report.Summary() << "\n";
  return exitCode;
}

}  // namespace

#ifdef _WIN32
// The wide command line, so that the parameters (a user's name, a path)
// reach the tool as the DOS bytes they were, as they reach zibrel.
int wmain(int argc, wchar_t** argv) { return Run(zibrel::NativeDos::Parameters(argc, argv)); }
#else
int main(int argc, char** argv) { return Run(std::vector<std::string>(argv + 1, argv + argc)); }
#endif
