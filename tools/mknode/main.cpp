// zibrel-mknode: writes a sample node directory for zibrel.
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>

#include "common/run_state.h"
#include "tools/cli/options.h"
#include "tools/mknode/node_writer.h"
#include "tools/mknode/sample_users.h"

namespace {

using namespace zibrel;
using namespace zibrel::mknode;

constexpr int ExitWritten = 0;
constexpr int ExitWriteFailed = 1;
constexpr int ExitUsage = 2;

constexpr std::string_view Usage =
    "Usage: zibrel-mknode [OPTION]... DIR\n"
    "Writes a sample node directory DIR for zibrel: PCBOARD.DAT, PCBOARD.SYS,\n"
    "USERS, EXTUSER and USERS.INF side by side. PCBOARD.DAT names USERS and\n"
    "USERS.INF relative to DIR and EXTUSER lies in DIR, so zibrel run in DIR\n"
    "needs no environment variables. The same options always give the same files.\n"
    "\n"
    "  --users N        users in USERS, EXTUSER and USERS.INF (1 to 65535; default 8)\n"
    "  --extra-confs N  conferences beyond the first 40 (0 to 8191; default 20)\n"
    "  --apps N         entries of the USERS.INF application directory (0 to 65535;\n"
    "                   default 2): MYDOOR and TRIVIA own sections, the rest none\n"
    "  --caller N       the user PCBOARD.SYS names as online (default 2; 1 when\n"
    "                   the node has one user)\n"
    "  --help           show this help and exit\n"
    "  --version        show the version and exit\n"
    "\n"
    "Exit status: 0 when the node was written, 1 when a file could not be\n"
    "written, 2 for a wrong command line.\n";

struct Options {
  NodeGeometry geometry;
  bool callerGiven = false;
  std::string dir;
};

[[noreturn]] void UsageError(const std::string& message) {
  std::cerr << "zibrel-mknode: " << message << "\nTry 'zibrel-mknode --help'.\n";
  std::exit(ExitUsage);
}

uint32_t NumberOption(cli::ArgList& args, const std::string& option) {
  std::optional<std::string> text = args.TakeValue();
  if (!text) UsageError(option + " needs a number");
  std::optional<int64_t> value = cli::ParseNumber(*text, 0, UINT32_MAX);
  if (!value) UsageError(option + ": not a number: '" + *text + "'");
  return static_cast<uint32_t>(*value);
}

Options ParseOptions(cli::ArgList args) {
  Options o;
  while (!args.Done()) {
    std::string arg = args.Next();
    if ((arg == "--help" || arg == "--version") && args.HasUnusedValue()) UsageError(arg + " takes no value");
    if (arg == "--help") {
      std::cout << Usage;
      std::exit(ExitWritten);
    } else if (arg == "--version") {
      std::cout << "zibrel-mknode " << ZIBREL_TOOLS_VERSION << "\n";
      std::exit(ExitWritten);
    } else if (arg == "--users") {
      o.geometry.users = NumberOption(args, arg);
    } else if (arg == "--extra-confs") {
      o.geometry.extraConfs = NumberOption(args, arg);
    } else if (arg == "--apps") {
      o.geometry.apps = NumberOption(args, arg);
    } else if (arg == "--caller") {
      o.geometry.caller = NumberOption(args, arg);
      o.callerGiven = true;
    } else if (arg.starts_with("-") && arg != "-") {
      UsageError("unknown option '" + arg + "'");
    } else if (!o.dir.empty()) {
      UsageError("only one DIR, not also '" + arg + "'");
    } else {
      o.dir = arg;
    }
    if (args.HasUnusedValue()) UsageError(arg + " takes no value");
  }
  if (o.dir.empty()) UsageError("no node directory given");
  if (!o.callerGiven && o.geometry.users == 1) o.geometry.caller = 1;
  if (std::string problem = GeometryProblem(o.geometry); !problem.empty()) UsageError(problem);
  return o;
}

void ShowSummary(const Options& o) {
  const NodeGeometry& g = o.geometry;
  NodeLayout layout = LayoutFor(g);
  std::string apps;
  for (size_t i = 0; i < layout.apps.size() && i < 3; ++i)
    apps += (i ? ", " : " (") + layout.apps[i].name;
  if (layout.apps.size() > 3) apps += ", ...";
  if (!layout.apps.empty()) apps += ")";
  std::cout << "Wrote the node in " << o.dir << ":\n"
            << "  PCBOARD.DAT  line " << UsersPathLine << ": " << UsersName << ", line "
            << UsersInfPathLine << ": " << UsersInfName << "\n"
            << "  PCBOARD.SYS  caller online: user " << g.caller << ", "
            << MakeSampleUser(layout, g.caller).name << "\n"
            << "  USERS        " << g.users << " users, " << UsersRecordSize << " bytes each\n"
            << "  EXTUSER      " << g.extraConfs << " conferences beyond 40, records of "
            << layout.extRecordSize << " bytes\n"
            << "  USERS.INF    " << layout.confCount << " conferences, " << layout.apps.size()
            << " applications" << apps << ", records of " << layout.infRecordSize << " bytes\n";
}

}  // namespace

int main(int argc, char** argv) {
  Options options = ParseOptions(cli::ArgList(argc, argv));
  try {
    WriteNode(options.dir, options.geometry);
  } catch (const std::exception& e) {
    std::cerr << "zibrel-mknode: " << e.what() << "\n";
    return ExitWriteFailed;
  }
  ShowSummary(options);
  return ExitWritten;
}
