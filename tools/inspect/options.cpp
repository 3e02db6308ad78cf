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
         "  --json            the same values as JSON, for scripts\n"
         "  --show-password   show passwords instead of masking them\n"
         "  --help            this text\n"
         "  --version         the version\n"
         "\n"
         "Exit codes: 0 everything could be read (with --preview: the write-back would\n"
         "complete, or USERS.SYS is not marked updated); 1 a file is missing or malformed\n"
         "(with --preview: zibrel /R would refuse or stop); 2 a bad command line, a node\n"
         "directory that cannot be entered, or a preview that could not be made.\n";
}

std::string VersionText() { return std::string("zibrel-inspect ") + ZIBREL_TOOLS_VERSION + "\n"; }

}  // namespace zibrel::inspect
