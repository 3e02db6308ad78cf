#include "tools/restore/options.h"

#include "tools/cli/options.h"

namespace zibrel::restore {

namespace {

constexpr const char* Program = "zibrel-restore";
// Entries are counted from 1; a journal of more lines than this is no
// journal a node has written.
constexpr int64_t LastEntry = int64_t{1} << 40;

cli::OptionParser Parser(Options& o) {
  cli::OptionParser parser(Program);
  parser.Flag("list", 0, [&o] { o.list = true; })
      .Number("entry", 0, 1, LastEntry, [&o](int64_t n) { o.entry = static_cast<size_t>(n); })
      .Flag("apply", 0, [&o] { o.apply = true; })
      .Operands(1, 1, "JOURNAL");
  return parser;
}

}  // namespace

ParsedOptions ParseOptions(const std::vector<std::string>& args) {
  ParsedOptions parsed;
  Options& o = parsed.options;
  cli::ParseResult result = Parser(o).Parse(args);
  switch (result.outcome) {
    case cli::Outcome::Help: o.help = true; return parsed;
    case cli::Outcome::Version: o.version = true; return parsed;
    case cli::Outcome::Wrong: parsed.error = result.error; return parsed;
    case cli::Outcome::Run: break;
  }
  o.journal = result.operands.front();
  if (o.list == o.entry.has_value()) parsed.error = "give either --list or --entry N";
  else if (o.apply && !o.entry) parsed.error = "--apply goes with --entry N";
  return parsed;
}

std::string UsageErrorText(const std::string& error) { return cli::OptionParser(Program).UsageError(error); }

std::string UsageText() {
  return "Usage: zibrel-restore JOURNAL --list\n"
         "   or: zibrel-restore JOURNAL --entry N [--apply]\n"
         "Shows the write-backs that 'zibrel /R' recorded in the journal JOURNAL (the\n"
         "file ZIBREL_JOURNAL names) and puts a write-back's records back as they were.\n"
         "Host files are found as zibrel finds them: from the entry's node directory,\n"
         "with ZIBREL_DRIVE_X mapping drive X:.\n"
         "\n"
         "Options:\n"
         "  --list       one line per entry: number, time, node, user, TPA, outcome and\n"
         "               the fields it changed (passwords masked)\n"
         "  --entry N    what restoring entry N would change, field by field\n"
         "  --apply      with --entry N: write the bytes from before entry N back, but\n"
         "               only where the records still hold what it wrote; otherwise\n"
         "               refuse, name the fields changed since, and write nothing.\n"
         "               The restore is journalled too.\n"
         "  -h, --help   this text\n"
         "  --version    the version\n"
         "\n"
         "Exit codes: 0 done (or, for --entry N, the entry can be restored); 1 the\n"
         "journal or a host file cannot be read or written, or the restore is refused;\n"
         "2 a bad command line.\n";
}

std::string VersionText() { return std::string("zibrel-restore ") + ZIBREL_TOOLS_VERSION + "\n"; }

}  // namespace zibrel::restore
