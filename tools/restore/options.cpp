#include "tools/restore/options.h"

#include <charconv>

namespace zibrel::restore {

namespace {

std::optional<size_t> EntryNumber(const std::string& text) {
  size_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 1) return std::nullopt;
  return value;
}

}  // namespace

ParsedOptions ParseOptions(const std::vector<std::string>& args) {
  ParsedOptions parsed;
  Options& o = parsed.options;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") o.help = true;
    else if (a == "--version") o.version = true;
    else if (a == "--list") o.list = true;
    else if (a == "--apply") o.apply = true;
    else if (a == "--entry" || a.starts_with("--entry=")) {
      std::string value = a == "--entry" ? (i + 1 < args.size() ? args[++i] : "") : a.substr(8);
      o.entry = EntryNumber(value);
      if (!o.entry) parsed.error = "--entry needs an entry number from 1, not \"" + value + "\"";
    } else if (a.starts_with("-") && a != "-") {
      parsed.error = "unknown option " + a;
    } else if (o.journal.empty()) {
      o.journal = a;
    } else {
      parsed.error = "only one journal may be given";
    }
    if (!parsed.error.empty()) return parsed;
  }
  if (o.help || o.version) return parsed;
  if (o.journal.empty()) parsed.error = "no journal given";
  else if (o.list == o.entry.has_value()) parsed.error = "give either --list or --entry N";
  else if (o.apply && !o.entry) parsed.error = "--apply goes with --entry N";
  return parsed;
}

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
         "  --help       this text\n"
         "  --version    the version\n"
         "\n"
         "Exit codes: 0 done (or, for --entry N, the entry can be restored); 1 the\n"
         "journal or a host file cannot be read or written, or the restore is refused;\n"
         "2 a bad command line.\n";
}

std::string VersionText() { return std::string("zibrel-restore ") + ZIBREL_TOOLS_VERSION + "\n"; }

}  // namespace zibrel::restore
