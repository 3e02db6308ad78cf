#include "tools/inspect/options.h"

#include <charconv>

namespace zibrel::inspect {

namespace {

constexpr int64_t HighestUser = 65536;  // the program's USERS index is 16-bit

std::optional<int64_t> UserNumber(const std::string& text) {
  int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 1 || value > HighestUser)
    return std::nullopt;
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
    else if (a == "--preview") o.preview = true;
    else if (a == "--json") o.json = true;
    else if (a == "--show-password") o.showPassword = true;
    else if (a == "--all") o.all = true;
    else if (a == "--check") o.check = true;
    else if (a == "--find" || a.starts_with("--find=")) {
      if (a == "--find" && i + 1 >= args.size()) parsed.error = "--find needs a user's name";
      else o.find = a == "--find" ? args[++i] : a.substr(7);
    }
    else if (a == "--user" || a.starts_with("--user=")) {
      std::string value = a == "--user" ? (i + 1 < args.size() ? args[++i] : "") : a.substr(7);
      o.user = UserNumber(value);
      if (!o.user) parsed.error = "--user needs a USERS record number from 1 to 65536, not \"" + value + "\"";
    } else if (a.starts_with("-") && a != "-") {
      parsed.error = "unknown option " + a;
    } else if (o.directory.empty()) {
      o.directory = a;
    } else {
      parsed.error = "only one node directory may be given";
    }
    if (!parsed.error.empty()) return parsed;
  }
  if (o.preview && o.user) parsed.error = "--preview shows the write-back of the caller in USERS.SYS; --user does not apply";
  else if (int(o.preview) + int(o.check) + int(o.find.has_value()) > 1)
    parsed.error = "--preview, --check and --find each make a report of their own; give one of them";
  else if ((o.check || o.find) && o.user)
    parsed.error = "--user names one user's records; --check and --find look at them all";
  return parsed;
}

std::string UsageText() {
  return "Usage: zibrel-inspect [OPTIONS] [DIR]\n"
         "Shows what zibrel finds in the node directory DIR (default: the current one):\n"
         "the paths from PCBOARD.DAT and the environment, the caller online in PCBOARD.SYS,\n"
         "the caller's USERS, EXTUSER and USERS.INF records, and USERS.SYS when present.\n"
         "Files are read as zibrel reads them: ZIBREL_DRIVE_X maps drive X:, EXTUSER names\n"
         "the EXTUSER file. Nothing is ever written.\n"
         "\n"
         "Options:\n"
         "  --user N          show the records of USERS record N instead of the caller's\n"
         "  --preview         show what 'zibrel /R' would change in each host file, field by\n"
         "                    field, or why it would refuse the write-back; writes nothing\n"
         "  --check           check every user's EXTUSER and USERS.INF records as a door\n"
         "                    cycle for that user would meet them; one line per problem\n"
         "  --find NAME       the USERS record numbers of the users of that name (blanks\n"
         "                    and letter case do not count)\n"
         "  --all             also the bytes nothing interprets, the carried bytes, and\n"
         "                    hex dumps of fields that are all blank or all zero\n"
         "  --json            the same values as JSON, for scripts\n"
         "  --show-password   show passwords instead of masking them\n"
         "  --help            this text\n"
         "  --version         the version\n"
         "\n"
         "Exit codes: 0 everything could be read (with --preview: the write-back would\n"
         "complete, or USERS.SYS is not marked updated; with --check: no problem; with\n"
         "--find: a user of that name); 1 a file is missing or malformed (with --preview:\n"
         "zibrel /R would refuse or stop; with --check: a problem; with --find: nobody\n"
         "of that name); 2 a bad command line, a node directory that cannot be entered,\n"
         "or a preview that could not be made.\n";
}

std::string VersionText() { return std::string("zibrel-inspect ") + ZIBREL_TOOLS_VERSION + "\n"; }

}  // namespace zibrel::inspect
