// zibrel-mknode: writes a sample node directory for zibrel.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <iostream>
#include <string>

#include "common/run_state.h"
#include "tools/common/host_io.h"
#include "tools/cli/options.h"
#include "tools/mknode/node_writer.h"
#include "tools/mknode/sample_users.h"

namespace {

using namespace zibrel;
using namespace zibrel::mknode;

constexpr int ExitWritten = 0;
// Also the exit code when DIR already holds a node and nothing was tried.
constexpr int ExitWriteFailed = 1;

// The limits and defaults are written out by hand here, so a change to the constants or to the
// defaults of NodeGeometry must be repeated in this text.
constexpr std::string_view Usage =
    "Usage: zibrel-mknode [OPTION]... DIR\n"
    "Writes a sample node directory DIR for zibrel: PCBOARD.DAT, PCBOARD.SYS,\n"
    "USERS, EXTUSER and USERS.INF side by side. PCBOARD.DAT names USERS and\n"
    "USERS.INF relative to DIR and EXTUSER lies in DIR, so zibrel run in DIR\n"
    "needs no environment variables. The same options always give the same files.\n"
    "A node already in DIR (any of these files, or a USERS.SYS) is left alone\n"
    "unless --force is given.\n"
    "\n"
    "  --users N        users in USERS, EXTUSER and USERS.INF (1 to 65535; default 8)\n"
    "  --extra-confs N  conferences beyond the first 40 (0 to 8191; default 20)\n"
    "  --apps N         entries of the USERS.INF application directory (0 to 65535;\n"
    "                   default 2): MYDOOR and TRIVIA own sections, the rest none\n"
    "  --caller N       the user PCBOARD.SYS names as online, a USERS record number\n"
    "                   up to --users (default 2; 1 when the node has one user)\n"
    "  -f, --force      replace the node's files in DIR and remove its USERS.SYS\n"
    "  -h, --help       show this help and exit\n"
    "      --version    show the version and exit\n"
    "\n"
    "Exit status: 0 when the node was written, 1 when DIR already holds a node or\n"
    "a file could not be written, 2 for a wrong command line.\n";

constexpr std::string_view Program = "zibrel-mknode";
// A user's number is its USERS record number.
static_assert(MaxUsers == cli::LastUsersRecord);

// callerGiven tells a caller the user chose from the default, which may be adjusted to fit the
// node.
struct Options {
  NodeGeometry geometry;
  bool callerGiven = false;
  bool force = false;
  std::string dir;
};

// The options, or the end of the run: the usage, the version, or what is
// wrong with the command line.
Options ParseOptions(int argc, char** argv) {
  Options o;
  cli::OptionParser parser{std::string(Program)};
  // Makes a setter that writes straight into a field of o, so o must outlive the call to Parse.
  // The narrowing cast relies on the bounds passed beside each option.
  auto into = [](uint32_t& field) { return [&field](int64_t value) { field = static_cast<uint32_t>(value); }; };
  parser.Number("users", 0, 1, MaxUsers, into(o.geometry.users))
      .Number("extra-confs", 0, 0, MaxExtraConfs, into(o.geometry.extraConfs))
      .Number("apps", 0, 0, MaxApps, into(o.geometry.apps))
      .RecordNumber("caller", 0, [&o](int64_t value) {
        o.geometry.caller = static_cast<uint32_t>(value);
        o.callerGiven = true;
      })
      .Flag("force", 'f', [&o] { o.force = true; })
      .Operands(1, 1, "DIR");
  cli::ParseResult parsed = parser.Parse(argc, argv);
  switch (parsed.outcome) {
    case cli::Outcome::Help:
      std::cout << Usage;
      // Help and version end the run here with exit code 0, before any file is looked at.
      std::exit(ExitWritten);
    case cli::Outcome::Version:
      std::cout << Program << " " << ZIBREL_TOOLS_VERSION << "\n";
      std::exit(ExitWritten);
    case cli::Outcome::Wrong:
      std::cerr << parser.UsageError(parsed.error);
      std::exit(cli::ExitUsage);
    case cli::Outcome::Run:
      break;
  }
  // Operands(1, 1) asks for exactly one operand, which front() relies on.
  o.dir = parsed.operands.front();
  // The default caller is user 2, whom a node with one user lacks. Only the default is changed: an
  // explicit --caller 2 with --users 1 is reported as out of range below. This must come before
  // that check.
  if (!o.callerGiven && o.geometry.users == 1) o.geometry.caller = 1;
  // Catches what no single option's range can: a caller above the number of users, and options
  // that together make USERS.INF or EXTUSER larger than 4 GiB.
  if (std::string problem = GeometryProblem(o.geometry); !problem.empty()) {
    std::cerr << parser.UsageError(problem);
    std::exit(cli::ExitUsage);
  }
  return o;
}

// Works the layout out again from the geometry, so WriteNode has nothing to hand back. It is meant
// to run only once the node has been written.
void ShowSummary(const Options& o) {
  const NodeGeometry& g = o.geometry;
  NodeLayout layout = LayoutFor(g);
  std::string apps;
  // Names at most three applications. With four, the text is " (MYDOOR, TRIVIA, APP00003, ...)";
  // with none, it stays empty and no brackets appear.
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
  // Comes before the options are parsed, because ParseOptions may itself print and end the run.
  zibrel::tools::UseBinaryStandardStreams();
  Options options = ParseOptions(argc, argv);
  try {
    // Looks for an existing node before anything is written, so a refusal leaves DIR as it was.
    // The check stands inside the try, so an error while looking ends with a message and exit code
    // 1 too.
    if (!options.force) {
      if (std::string found = FirstNodeFileIn(options.dir); !found.empty()) {
        std::cerr << Program << ": '" << found << "': already exists; nothing was written (--force replaces the node)\n";
        return ExitWriteFailed;
      }
    }
    WriteNode(options.dir, options.geometry);
  } catch (const NodeFileError& e) {
    std::cerr << Program << ": " << e.what() << "\n";
    return ExitWriteFailed;
  } catch (const std::filesystem::filesystem_error& e) {
    // Builds the message from the path and the system's error text, in the same form as the tool's
    // other messages.
    std::cerr << Program << ": '" << e.path1().string() << "': " << e.code().message() << "\n";
    return ExitWriteFailed;
  } catch (const std::bad_alloc&) {
    std::cerr << Program << ": not enough memory to write the node\n";
    return ExitWriteFailed;
  }
  // Reached only when WriteNode returned without throwing, as each handler above returns.
  ShowSummary(options);
  return ExitWritten;
}
