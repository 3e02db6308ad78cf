/*
 * Turns the command line of zibrel-restore into Options, or into a sentence saying what is wrong
 * with it. Parser binds each option to a small handler that checks its value and writes it
 * straight into the Options; a handler returns an empty string to accept and a message to refuse.
 * ParseOptions runs the parser, settles which journal to read, and last lets ModeProblem judge the
 * combination, which can be done only when all options are in. The usage text is kept by hand
 * beside the parser, so a change to an option has to be made in both.
 */
#include "tools/restore/options.h"

#include <algorithm>

#include "common/door_permissions.h"
#include "tools/cli/options.h"
#include "tools/restore/times.h"

namespace zibrel::restore {

namespace {

constexpr const char* Program = "zibrel-restore";
// Entries are counted from 1 (0 is taken, so the answer can name the
// range); a number has fewer digits than the shortest id prefix, and a
// journal of more entries than that is no journal a node has written.
constexpr int64_t LastEntry = 9'999'999;

// --entry N, or --entry ID: 8 to 32 hexadecimal digits, any letter case.
std::string EntryNameProblem(const std::string& value, EntryName& name) {
  // Length decides between the two readings when the value is all digits: "1234567" is entry
  // 1234567, while "12345678" is the beginning of an id. LastEntry has seven digits so that the
  // two cannot overlap.
  const bool hex = value.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
  if (value.size() < ShortestIdPrefix || !hex) {
    int64_t number = 0;
    std::string why = cli::NumberProblem(value, 0, LastEntry, number);
    if (why.empty()) {
      name = {static_cast<size_t>(number), ""};
      return "";
    }
    // Recognizes the message of cli::NumberProblem by its last words, to mention ids as well; a
    // number out of range keeps its own message. Rewording that message would silently bring back
    // the plainer answer.
    return why.ends_with("is not a number") ? "'" + value + "' is neither an entry number nor an id (" +
                                                  std::to_string(ShortestIdPrefix) + " to " +
                                                  std::to_string(EntryIdLength) + " hexadecimal digits)"
                                            : why;
  }
  if (value.size() > EntryIdLength)
    return "'" + value + "' is longer than an id (" + std::to_string(EntryIdLength) + " hexadecimal digits)";
  // An id is stored with number 0, a number with an empty prefix. Folding to lower case matters
  // twice: the journal's ids are compared letter for letter, and the duplicate check in Parser
  // compares the stored names.
  name = {0, value};
  for (char& c : name.idPrefix)
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  return "";
}

// The handler keeps a reference to `into`, which therefore has to outlive the parser. `rangeEnd`
// is set for --until, so that a date alone reaches to the end of its day, and not for --since.
cli::OptionParser::TakeValue TimeInto(std::optional<int64_t>& into, bool rangeEnd) {
  return [&into, rangeEnd](const std::string& value) -> std::string {
    into = InstantOf(value, rangeEnd);
    return into ? "" : "'" + value + "' is not a time (2026-12-24, 2026-12-24T23:19:18, with or without +01:00)";
  };
}

// Refuses an empty value and leaves the target as it was; given twice, the later value wins.
// `into` is held by reference here as well.
cli::OptionParser::TakeValue TextInto(std::string& into) {
  return [&into](const std::string& value) -> std::string {
    if (value.empty()) return "an empty value";
    into = value;
    return "";
  };
}

// The handlers hold references into `o`, so the parser returned must not be used after those
// Options are gone. They check one value at a time; whether the options fit together is left to
// ModeProblem.
cli::OptionParser Parser(Options& o) {
  cli::OptionParser parser(Program);
  parser.Flag("list", 0, [&o] { o.list = true; })
      .Value("entry", 0,
             [&o](const std::string& value) -> std::string {
               EntryName name;
               if (std::string why = EntryNameProblem(value, name); !why.empty()) return why;
               // The same name given twice is kept once. A number and an id that mean the same
               // entry both stay, since telling that takes the journal itself.
               if (std::find(o.entries.begin(), o.entries.end(), name) == o.entries.end()) o.entries.push_back(name);
               return "";
             })
      .Offering({})
      .Flag("apply", 0, [&o] { o.apply = true; })
      .Flag("json", 0, [&o] { o.json = true; })
      .Value("user", 0,
             [&o](const std::string& value) -> std::string {
               if (value.empty()) return "an empty value";
               // All digits means a record number, anything else a name: "12" sets userRecNo,
               // "12A" sets userName. A user whose name is digits alone can thus be chosen only by
               // record number.
               if (value.find_first_not_of("0123456789") == std::string::npos) {
                 std::string why = cli::NumberProblem(value, cli::FirstUsersRecord, cli::LastUsersRecord,
                                                      o.filters.userRecNo.emplace());
                 return why;
               }
               o.filters.userName = value;
               return "";
             })
      .Value("tpa", 0, TextInto(o.filters.tpa))
      .Value("node", 0, TextInto(o.filters.node))
      .Value("since", 0, TimeInto(o.filters.since, false))
      .Value("until", 0, TimeInto(o.filters.until, true))
      .Value("field", 0,
             [&o](const std::string& value) -> std::string {
               if (value.empty()) return "an empty value";
               // Kept as typed and in order; whether the name fits a field is not checked here.
               o.fields.push_back(value);
               return "";
             })
      .Offering(DoorUnitNames())
      .Flag("accept-replaced-files", 0, [&o] { o.acceptReplacedFiles = true; })
      .Value("map-tree", 0, [&o](const std::string& value) { return TakeTreeMapping(value, o.treeMap); })
      .Operands(0, 1, "JOURNAL");
  return parser;
}

// Returns the first rule broken, or an empty string. Past the first three checks exactly one mode
// is left: --list, --entry, or --apply with a filter. The later checks rely on that and look only
// at --list or --apply. For example, --entry 3 alone passes as a preview, and --tpa X alone stops
// at the second check.
std::string ModeProblem(const Options& o) {
  const bool entries = !o.entries.empty(), filters = o.filters.Any();
  if (o.list && entries) return "give either --list or --entry N";
  if (!o.list && !entries && !(o.apply && filters)) return "give --list, --entry N, or --apply with a filter";
  if (entries && filters) return "give either --entry N or filters, not both";
  if (o.list && o.apply) return "--apply goes with --entry N or with filters, not with --list";
  if (o.list && !o.fields.empty()) return "--field goes with --entry N or --apply";
  if (o.acceptReplacedFiles && !o.apply) return "--accept-replaced-files goes with --apply";
  if (o.list && !o.treeMap.Empty()) return "--map-tree goes with --entry N or --apply";
  return "";
}

}  // namespace

ParsedOptions ParseOptions(const std::vector<std::string>& args, const std::optional<std::string>& journalVariable) {
  ParsedOptions parsed;
  Options& o = parsed.options;
  cli::ParseResult result = Parser(o).Parse(args);
  // Help and version return before the journal and the mode are checked, so they work with no
  // JOURNAL and no other option. `error` stays empty for them, which the caller needs, as it tests
  // the error first.
  switch (result.outcome) {
    case cli::Outcome::Help: o.help = true; return parsed;
    case cli::Outcome::Version: o.version = true; return parsed;
    case cli::Outcome::Wrong: parsed.error = result.error; return parsed;
    case cli::Outcome::Run: break;
  }
  // The operand wins over the variable, and a variable set to nothing counts as not set.
  if (!result.operands.empty()) o.journal = result.operands.front();
  else if (journalVariable && !journalVariable->empty()) o.journal = *journalVariable;
  else {
    parsed.error = "missing JOURNAL operand, and ZIBREL_JOURNAL is not set";
    return parsed;
  }
  parsed.error = ModeProblem(o);
  return parsed;
}

// A parser with no options is enough here, as the wording needs only the program's name.
std::string UsageErrorText(const std::string& error) { return cli::OptionParser(Program).UsageError(error); }

// The limits appear here as plain text (7 digits, 8 to 32 hex digits), so changing LastEntry,
// ShortestIdPrefix or EntryIdLength does not update them.
std::string UsageText() {
  return "Usage: zibrel-restore [JOURNAL] --list [FILTER...] [--json]\n"
         "   or: zibrel-restore [JOURNAL] --entry N|ID... [--apply] [--field NAME...]\n"
         "                      [--map-tree FROM=TO...] [--json]\n"
         "   or: zibrel-restore [JOURNAL] --apply FILTER... [--field NAME...]\n"
         "                      [--map-tree FROM=TO...] [--json]\n"
         "Shows the write-backs that 'zibrel /R' recorded in the journal JOURNAL (by\n"
         "default the file ZIBREL_JOURNAL names) and puts them back, field by field.\n"
         "Host files are found as zibrel finds them: from the entry's node directory,\n"
         "with ZIBREL_DRIVE_X mapping drive X:.\n"
         "\n"
         "Options:\n"
         "  --list         one line per entry: number, time, node, user, TPA, outcome,\n"
         "                 id, the host files and the fields it changed (passwords\n"
         "                 masked); a damaged line keeps its number\n"
         "  --entry N|ID   what restoring entry N (up to 7 digits), or the one entry\n"
         "                 whose id begins with ID (8 to 32 hex digits), would change,\n"
         "                 field by field; may be given more than once\n"
         "  --apply        put back each field the entry changed that still holds what\n"
         "                 it wrote; any field changed since to a third value, a file\n"
         "                 that moved, or a place that is not the user's: the entry is\n"
         "                 refused and nothing of it written. Entries are restored\n"
         "                 newest first, each journalled as a restore of its own.\n"
         "  --field NAME   restore only the field NAME (its label, any letter case, as\n"
         "                 --entry shows it, or a name or group of the door\n"
         "                 permissions file: \"Last-read pointers\", \"TPA section\"...);\n"
         "                 may be given more than once\n"
         "  --accept-replaced-files\n"
         "                 restore into a file at the entry's path that is not the file\n"
         "                 the entry wrote (put back from a backup since)\n"
         "  --map-tree FROM=TO\n"
         "                 what the entry recorded under FROM (its node directory, its\n"
         "                 files' host paths) is now under TO: a copy to rehearse on, a\n"
         "                 board that moved; FROM may be a drive (D:, D:\\BBS), and D:\n"
         "                 alone is D: as ZIBREL_DRIVE_D maps it; may be given more\n"
         "                 than once\n"
         "  --json         the report as JSON, problems included, for scripts\n"
         "Filters (of --list, and of --apply instead of --entry; all must match; --apply\n"
         "takes the write-backs they match, never restores, as --list marks them):\n"
         "  --user N|NAME  the user's record number or name (any letter case)\n"
         "  --tpa NAME     the door's TPA name (any letter case); /C: doors run with /C\n"
         "  --node DIR     the node directory, as the entry names it\n"
         "  --since TIME   from TIME on (ISO 8601: 2026-12-24, 2026-12-24T23:19:18,\n"
         "                 with or without an offset such as +01:00; without, local)\n"
         "  --until TIME   up to TIME (a date alone: to its end)\n"
         "  -h, --help     this text\n"
         "  --version      the version\n"
         "\n"
         "Exit codes: 0 done (for --entry N without --apply: the entries can be\n"
         "restored); 1 the journal or a host file cannot be read or written, a line\n"
         "of the journal is damaged, or a restore is refused; 2 a bad command line.\n";
}

std::string VersionText() { return std::string("zibrel-restore ") + ZIBREL_TOOLS_VERSION + "\n"; }

}  // namespace zibrel::restore
