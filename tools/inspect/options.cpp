/*
 * Turns the arguments of zibrel-inspect into an Options value or one error text, and makes the
 * usage, error and version texts. ParseOptions builds a parser whose handlers write straight into
 * the Options being filled, runs it once, and then checks which options may stand together, a
 * thing the handlers, seeing one value at a time, do not judge. A handler that takes a value
 * answers with an empty string to accept it or with the reason it is refused. Nothing is printed
 * here: the texts go back to the caller, who picks the stream and the exit code.
 */
#include "tools/inspect/options.h"

#include "tools/cli/options.h"
#include "tools/restore/times.h"

namespace zibrel::inspect {

namespace {

constexpr const char* Program = "zibrel-inspect";

// Makes a handler that holds a reference to the field, so the field must outlive the parser.
// rangeEnd is copied and handed to InstantOf: false for --since, true for --until, as a time given
// there closes the range.
cli::OptionParser::TakeValue TimeInto(std::optional<int64_t>& into, bool rangeEnd) {
  return [&into, rangeEnd](const std::string& value) -> std::string {
    // The result is stored before it is tested, so a refused time leaves the field empty and the
    // message is built from the text as typed.
    into = restore::InstantOf(value, rangeEnd);
    return into ? "" : "'" + value + "' is not a time (2026-12-24, 2026-12-24T23:19:18, with or without +01:00)";
  };
}

// For options where an empty text would mean nothing: the field is set only after the test, so a
// refused value leaves it as it was.
cli::OptionParser::TakeValue TextInto(std::optional<std::string>& into) {
  return [&into](const std::string& value) -> std::string {
    if (value.empty()) return "an empty value";
    into = value;
    return "";
  };
}

// Finds the action by comparing the text with OtherwiseName of each candidate, exactly, letter
// case included. With no match the field is not touched.
std::string OtherwiseInto(std::optional<Otherwise>& into, const std::string& value) {
  // An action added to Otherwise is accepted only once it is in this list; the message below and
  // the usage text spell the names out too.
  for (Otherwise o : {Otherwise::Refuse, Otherwise::KeepHost, Otherwise::Allow})
    if (value == OtherwiseName(o)) {
      into = o;
      return "";
    }
  return "'" + value + "' is no action (refuse, keep-host or allow)";
}

// Binds the option names to the fields of o. The handlers keep references to o, not to the parser,
// so the parser can be returned by value but must not be run after o is gone.
cli::OptionParser Parser(Options& o) {
  cli::OptionParser parser(Program);
  parser.RecordNumber("user", 0, [&o](int64_t n) { o.user = n; })
      .Flag("preview", 0, [&o] { o.preview = true; })
      .Flag("json", 0, [&o] { o.json = true; })
      .Flag("show-password", 0, [&o] { o.showPassword = true; })
      .Flag("all", 0, [&o] { o.all = true; })
      .Flag("check", 0, [&o] { o.check = true; })
      .Value("find", 0,
             [&o](const std::string& name) {
               // Stored as given, without a test for empty: that the optional is set, not its
               // text, is what later marks --find as asked for.
               o.find = name;
               return std::string();
             })
      .Value("check-doors", 0,
             [&o](const std::string& file) {
               o.checkDoors = file;
               return std::string();
             })
      .Value("journal", 0,
             [&o](const std::string& file) {
               if (file.empty()) return std::string("an empty name names no journal");
               o.journal = file;
               return std::string();
             })
      .Value("suggest-doors", 0, TextInto(o.suggestDoors))
      .Value("since", 0, TimeInto(o.since, false))
      .Value("until", 0, TimeInto(o.until, true))
      .Value("door", 0,
             [&o](const std::string& value) -> std::string {
               if (value.empty()) return "an empty value";
               // door is a plain string whose empty value means "not given", which is why an empty
               // one is refused above instead of stored.
               o.door = value;
               return "";
             })
      .Value("otherwise", 0, [&o](const std::string& value) { return OtherwiseInto(o.otherwise, value); })
      .Operands(0, 1, "DIR");
  return parser;
}

}  // namespace

// On an error the options may be partly or wholly filled in, so a caller has to look at error
// before using them.
ParsedOptions ParseOptions(const std::vector<std::string>& args) {
  ParsedOptions parsed;
  Options& o = parsed.options;
  // The parser is a temporary that ends with this statement, so no handler still refers to parsed
  // when it is returned.
  cli::ParseResult result = Parser(o).Parse(args);
  switch (result.outcome) {
    // Help, like Version below, returns before the combination rules, so asking for it does not
    // fail over options that do not go together.
    case cli::Outcome::Help: o.help = true; return parsed;
    case cli::Outcome::Version: o.version = true; return parsed;
    case cli::Outcome::Wrong: parsed.error = result.error; return parsed;
    case cli::Outcome::Run: break;
  }
  // At most one operand gets through the parser, so the front one is the only one. Without it
  // directory stays empty, which stands for the current directory.
  if (!result.operands.empty()) o.directory = result.operands.front();
  // The first rule that fails gives the only error. The sum counts the reports asked for: --check
  // with --find makes 0+1+1+0+0 = 2 and is refused, while --json is not counted. Rules after it
  // can rely on at most one report being set. For example, --since with --journal alone fails, as
  // neither --suggest-doors nor --check-doors is there to use it; adding --check-doors lets it
  // pass.
  if (o.preview && o.user) parsed.error = "--preview shows the write-back of the caller in USERS.SYS; --user does not apply";
  else if (int(o.preview) + int(o.check) + int(o.find.has_value()) + int(o.checkDoors.has_value()) +
               int(o.suggestDoors.has_value()) > 1)
    parsed.error =
        "--preview, --check, --find, --check-doors and --suggest-doors each make a report of their own; give one of them";
  else if ((o.check || o.find) && o.user)
    parsed.error = "--user names one user's records; --check and --find look at them all";
  else if ((o.checkDoors || o.suggestDoors) && (o.user || !o.directory.empty()))
    parsed.error = "--check-doors and --suggest-doors read a permissions file and a journal; --user and DIR do not apply";
  else if (o.journal && (o.preview || o.find || o.suggestDoors))
    parsed.error = "--journal goes with the view of a user's records, with --check and with --check-doors";
  else if ((o.since || o.until || !o.door.empty()) && !o.suggestDoors && !(o.journal && o.checkDoors))
    parsed.error = "--since, --until and --door choose write-backs of a journal: of --suggest-doors or --journal";
  else if (o.otherwise && !o.suggestDoors)
    parsed.error = "--otherwise is the action --suggest-doors writes into each section";
  else if (o.suggestDoors && o.json)
    parsed.error = "--suggest-doors prints a permissions file; --json does not apply";
  // An error still empty here means that the parser and the rules both accepted the command line.
  return parsed;
}

// A parser without options is enough, since only the program name and the error go in.
std::string UsageErrorText(const std::string& error) { return cli::OptionParser(Program).UsageError(error); }

std::string UsageText() {
  // Kept by hand as one joined literal, so each line needs its own \n. A change to the options in
  // Parser, to the rules in ParseOptions or to the exit code constants has to be repeated here.
  return "Usage: zibrel-inspect [OPTIONS] [DIR]\n"
         "Shows what zibrel finds in the node directory DIR (default: the current one):\n"
         "the paths from PCBOARD.DAT and the environment, the caller online in PCBOARD.SYS,\n"
         "the caller's USERS, EXTUSER and USERS.INF records, and of USERS.SYS, when it is\n"
         "there, what differs from what zibrel would build now from those records.\n"
         "Of the USERS.INF application directory it shows the entry and section of the\n"
         "TPA that USERS.SYS names, and counts the others. Problems found are reported\n"
         "on the standard output; the standard error has only errors that stop the tool.\n"
         "Files are read as zibrel reads them: ZIBREL_DRIVE_X maps drive X:, EXTUSER names\n"
         "the EXTUSER file. Nothing is ever written.\n"
         "\n"
         "Options:\n"
         "  --user N          show the records of USERS record N (1 to 65535) instead of\n"
         "                    the caller's\n"
         "  --preview         show what 'zibrel /R' would change in each host file, field by\n"
         "                    field, or why it would refuse the write-back, and what of\n"
         "                    USERS.SYS it would not carry back; writes nothing\n"
         "  --check           check every user's EXTUSER and USERS.INF records as a door\n"
         "                    cycle for that user would meet them; one line per problem\n"
         "  --find NAME       the USERS record numbers of the users of that name (blanks\n"
         "                    and letter case do not count)\n"
         "  --check-doors FILE  read the door permissions file FILE (as ZIBREL_DOORS names\n"
         "                    it) as zibrel /R would: each section, or the problem and its\n"
         "                    line that would stop the write-back\n"
         "  --journal FILE    the write-back journal, in place of ZIBREL_JOURNAL's: the\n"
         "                    view and --check name each write-back of the node's files\n"
         "                    that stopped part way, and the zibrel-restore command that\n"
         "                    puts it back; with --check-doors: what FILE would have done\n"
         "                    to each write-back of the journal, door by door: how many\n"
         "                    carried whole, and which fields refused or kept, in which\n"
         "                    entries\n"
         "  --suggest-doors JOURNAL  print a door permissions file learned from the\n"
         "                    journal's completed write-backs: each door may change what\n"
         "                    it changed there\n"
         "  --otherwise ACTION  the action --suggest-doors writes: refuse, keep-host\n"
         "                    (the default) or allow\n"
         "  --since TIME, --until TIME  only write-backs from or up to TIME (2026-12-24,\n"
         "                    2026-12-24T23:19:18, with or without +01:00)\n"
         "  --door NAME       only write-backs of that door (MYDOOR, /C; any letter case)\n"
         "  --all             also every application of the USERS.INF directory and its\n"
         "                    section, the bytes nothing interprets, the carried bytes,\n"
         "                    hex dumps of sections and of fields that are all blank or\n"
         "                    all zero, and USERS.SYS whole\n"
         "  --json            the same values as JSON, for scripts; each problem with\n"
         "                    its code (see zibrel-inspect(1))\n"
         "  --show-password   show passwords instead of masking them\n"
         "  -h, --help        this text\n"
         "  --version         the version\n"
         "\n"
         "Exit codes: 0 everything could be read (with --preview: the write-back would\n"
         "complete, or USERS.SYS is not marked updated; with --check: no problem; with\n"
         "--find: a user of that name); 1 a file is missing or malformed, or the journal\n"
         "shows a write-back stopped part way (with --preview: zibrel /R would refuse or\n"
         "stop; with --check: a problem; with --find: nobody of that name; with\n"
         "--check-doors --journal: a write-back FILE would not have carried whole; with\n"
         "--suggest-doors: a journal line that cannot be read); 2 a bad command line, a\n"
         "node directory that cannot be entered, a journal that cannot be read, or a\n"
         "preview that could not be made.\n";
}

// The std::string comes first because + cannot join two string literals.
std::string VersionText() { return std::string("zibrel-inspect ") + ZIBREL_TOOLS_VERSION + "\n"; }

}  // namespace zibrel::inspect
