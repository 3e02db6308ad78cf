#include "tools/restore/report.h"

#include <algorithm>
#include <map>
#include <optional>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "common/door_permissions.h"
#include "common/run_state.h"
#include "fileio/dos_layer.h"
#include "tools/inspect/values.h"
#include "tools/restore/fields.h"
#include "tools/restore/restore.h"
#include "tools/restore/times.h"

namespace zibrel::restore {

namespace {

using Json = nlohmann::ordered_json;

std::string DosError(uint16_t error) { return "DOS error " + DosErrorText(error); }

std::string Printable(const std::string& bytes) {
  return inspect::Printable(ConstBytes(reinterpret_cast<const Byte*>(bytes.data()), bytes.size()));
}

// Only A to Z are folded. Bytes above 127 must match exactly, whatever code page a name is in.
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool SameIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
}

// These words are the "holds" values of the JSON report, so changing one changes what readers of
// that report must look for.
std::string HoldsName(Holds h) {
  switch (h) {
    case Holds::After: return "after";
    case Holds::Before: return "before";
    case Holds::PartlyWritten: return "partly-written";
    case Holds::Other: return "third-value";
    case Holds::Unreadable: return "unreadable";
  }
  return "";
}

// The report as it is built: text and JSON side by side, and the problems.
class Report {
 public:
  explicit Report(const Options& o) : options_(o) {}
  // Recording a problem also turns the exit code of List and ShowOrApply into ExitRefused, even
  // when entries were shown or restored. What should leave the exit code alone goes through
  // NotesInto.
  void Problem(const std::string& code, const std::string& text) {
    problems_.push_back({code, text});
  }
  bool HasProblems() const { return !problems_.empty(); }
  std::string text;
  Json json = Json::object();

  // Call this once, after the last problem is recorded: "problems" enters the JSON only here, and
  // later additions to the report would not reach `out`.
  void Into(Output& out) {
    if (options_.json) {
      Json problems = Json::array();
      for (const auto& p : problems_) problems.push_back({{"code", p.code}, {"message", p.text}});
      json["problems"] = problems;
      // A host path need not be UTF-8: what is not is replaced, never a throw.
      out.text = json.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
    } else {
      out.text = text;
      for (const auto& p : problems_) out.problems.push_back("zibrel-restore: " + p.text);
    }
  }

 private:
  // Held by reference, so the Options must outlive the Report.
  const Options& options_;
  std::vector<restore::Problem> problems_;
};

// ---- entries as text and JSON ----

std::string Numbers(const std::vector<size_t>& numbers) {
  std::string text;
  for (size_t n : numbers) text += (text.empty() ? "" : ", ") + std::to_string(n);
  return text;
}

std::string OutcomeText(const Entry& e) {
  if (!e.outcome) return "no outcome (the run ended before it could tell)";
  const Outcome& o = *e.outcome;
  if (o.completed) return "completed";
  // A stop while writing EXTUSER, after USERS was done, reads "stopped: ... (written: USERS;
  // stopped writing EXTUSER)". With no file finished the list reads "none".
  std::string text = "stopped: " + Printable(o.message) + " (written:";
  for (const std::string& f : o.written) text += " " + f;
  if (o.written.empty()) text += " none";
  if (!o.writing.empty()) text += "; stopped writing " + o.writing;
  return text + ")";
}

// Null stands for a run that left no outcome. The message and the file lists are present only when
// the run stopped.
Json OutcomeJson(const Entry& e) {
  if (!e.outcome) return nullptr;
  const Outcome& o = *e.outcome;
  Json j = {{"completed", o.completed}, {"time", Printable(o.time)}};
  if (!o.completed) {
    j["message"] = Printable(o.message);
    j["written"] = o.written;
    j["writing"] = o.writing;
  }
  return j;
}


// The restores that name each entry, by the entry's offset: those into the
// tree the command works on; a rehearsal on a copy restored the copy only.
std::map<uint64_t, std::vector<size_t>> RestoresOf(const Journal& journal, const TreeMap& map = {}) {
  std::map<uint64_t, std::vector<size_t>> by;
  for (const Entry& e : journal.entries)
    if (e.type == "restore" && e.restores && e.outcome && e.outcome->completed && SameTrees(e, map))
      by[*e.restores].push_back(e.number);
  return by;
}

std::string KindText(const Entry& e, const Journal& journal) {
  if (e.type != "restore") return "write-back";
  const Entry* of = e.restores ? EntryAt(journal, *e.restores) : nullptr;
  std::string trees;
  for (const auto& [from, to] : e.mappedTrees) trees += (trees.empty() ? "" : ", ") + Printable(from) + "=" + Printable(to);
  return (of ? "restore of entry " + std::to_string(of->number) : "restore") +
         (trees.empty() ? "" : " into another tree (" + trees + ")");
}

// A door run with /C: the run names its TPA as the host does for such a
// door, and the entry holds no directory entry of a TPA section.
bool IsNonTpaDoor(const Entry& e) { return e.tpa == NonTpaName && e.tpaEntry.empty(); }

// A door run with /C by both its names: the permissions file's section
// and the TPA name the host gives it.
std::string DoorText(const Entry& e) {
  return IsNonTpaDoor(e) ? std::string(NonTpaSection) + " (" + Printable(e.tpa) + ")" : Printable(e.tpa);
}

// The id is what a sysop writes down: a number counts the entries before it,
// an id names the entry whatever the journal holds around it.
std::string Heading(const Entry& e, const Journal& journal, const std::string& restored = "") {
  return std::to_string(e.number) + "  " + e.time + "  " + Printable(e.node) + "  user " +
         std::to_string(UsersRecordOf(e.userRecNo)) + " " + Printable(e.userName) + "  TPA " + DoorText(e) +
         "  " + KindText(e, journal) + ", " + OutcomeText(e) + restored +
         (e.id.empty() ? "" : "  id " + Printable(e.id));
}

std::string DamagedHeading(const DamagedEntry& d) {
  return std::to_string(d.number) + "  damaged, never restored: " + d.problem;
}

std::string Labels(const std::vector<FieldChange>& changes) {
  std::string text;
  for (const FieldChange& c : changes) text += (text.empty() ? "" : ", ") + c.label;
  return text;
}

// Past this many characters, a place's fields are told in groups on --list.
constexpr size_t ScreenWidth = 80;

std::string WithThousands(size_t n) {
  std::string digits = std::to_string(n), text;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
    text += digits[i];
  }
  return text;
}

// A label of one conference's field as the group of all such fields, the
// text before and after the count: "Last message read, conference 50" is
// "Last message read, " "N conferences", "Conference 50 flags" is "Flags, "
// "N conferences", "Section of MYDOOR, conference 3 data" is "Section of
// MYDOOR, data of " "N conferences". Nothing for a label of no conference.
std::optional<std::pair<std::string, std::string>> GroupOf(const std::string& label) {
  constexpr std::string_view Leading = "Conference ", Inner = ", conference ";
  const std::string counted = " conferences";
  auto digitsFrom = [&label](size_t at) {
    size_t end = at;
    while (end < label.size() && label[end] >= '0' && label[end] <= '9') ++end;
    return end > at ? end : std::string::npos;
  };
  if (label.starts_with(Leading)) {
    const size_t end = digitsFrom(Leading.size());
    if (end == std::string::npos || end + 1 >= label.size() || label[end] != ' ') return std::nullopt;
    std::string rest = label.substr(end + 1);
    if (rest[0] >= 'a' && rest[0] <= 'z') rest[0] = static_cast<char>(rest[0] - 'a' + 'A');
    return std::make_pair(rest + ", ", counted);
  }
  const size_t at = label.rfind(Inner);
  if (at == std::string::npos) return std::nullopt;
  const size_t end = digitsFrom(at + Inner.size());
  if (end == std::string::npos) return std::nullopt;
  if (end == label.size()) return std::make_pair(label.substr(0, at) + ", ", counted);
  if (label[end] != ' ') return std::nullopt;
  return std::make_pair(label.substr(0, at) + ", " + label.substr(end + 1) + " of ", counted);
}

// The labels, or where they would run past a screen width, each group of
// two or more conferences' fields told by its count, in the order first met.
std::string ListedLabels(const std::vector<FieldChange>& changes) {
  std::string all = Labels(changes);
  if (all.size() <= ScreenWidth) return all;
  struct Told {
    std::string label;  // the first label
    std::optional<std::pair<std::string, std::string>> group;
    size_t count = 1;
  };
  std::vector<Told> told;
  std::map<std::pair<std::string, std::string>, size_t> groupAt;
  for (const FieldChange& c : changes) {
    auto group = GroupOf(c.label);
    if (auto it = group ? groupAt.find(*group) : groupAt.end(); it != groupAt.end()) {
      ++told[it->second].count;
      continue;
    }
    if (group) groupAt.emplace(*group, told.size());
    told.push_back({c.label, std::move(group), 1});
  }
  std::string text;
  for (const Told& t : told) {
    // A group of one is told by its own label.
    const std::string one = t.count > 1 ? t.group->first + WithThousands(t.count) + t.group->second : t.label;
    text += (text.empty() ? "" : ", ") + one;
  }
  return text;
}

// Pads only; a longer text is kept whole and pushes the rest of its line to the right.
std::string Padded(std::string text, size_t width) {
  if (text.size() < width) text.resize(width, ' ');
  return text;
}

Json ChangeJson(const FieldChange& c) {
  return {{"label", c.label}, {"from", c.from}, {"to", c.to}, {"masked", c.masked}};
}

Json EntryJson(const Entry& e, const Journal& journal, const std::map<uint64_t, std::vector<size_t>>& restoredBy) {
  Json j = {{"number", e.number}, {"id", Printable(e.id)}, {"offset", e.offset}, {"type", e.type}};
  const Entry* of = e.restores ? EntryAt(journal, *e.restores) : nullptr;
  j["restores"] = of ? Json(of->number) : Json(nullptr);
  auto by = restoredBy.find(e.offset);
  j["restoredBy"] = by != restoredBy.end() ? Json(by->second) : Json::array();
  if (!e.mappedTrees.empty()) {
    Json trees = Json::array();
    for (const auto& [from, to] : e.mappedTrees) trees.push_back({{"from", Printable(from)}, {"to", Printable(to)}});
    j["mapTree"] = trees;
  }
  j["time"] = e.time;
  j["node"] = Printable(e.node);
  j["user"] = {{"recNo", UsersRecordOf(e.userRecNo)}, {"name", Printable(e.userName)}};
  j["tpa"] = Printable(e.tpa);
  j["outcome"] = OutcomeJson(e);
  Json files = Json::array();
  for (const FileId& f : e.files)
    files.push_back({{"file", f.file}, {"name", Printable(f.name)}, {"path", Printable(f.path)}});
  j["files"] = files;
  Json changes = Json::array();
  for (const Record& r : e.records) {
    Json fields = Json::array();
    for (const FieldChange& c : ChangedFields(e, r, r.before, r.after)) fields.push_back(ChangeJson(c));
    changes.push_back({{"place", PlaceName(e, r)}, {"file", r.file}, {"offset", r.offset}, {"fields", fields}});
  }
  j["changes"] = changes;
  return j;
}

std::string FilesText(const Entry& e) {
  std::string text;
  for (const FileId& f : e.files) text += (text.empty() ? "" : ", ") + f.file + " " + Printable(f.path);
  return text;
}

// ---- which entries ----

std::string WithoutTrailingSeparators(std::string path) {
  while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  return path;
}

// --tpa /C names the doors run with /C, as their section of the door
// permissions file does; their TPA name works as well.
bool TpaMatches(const Entry& e, const std::string& tpa) {
  if (SameIgnoringCase(tpa, NonTpaSection)) return IsNonTpaDoor(e);
  return SameIgnoringCase(e.tpa, tpa);
}

bool Matches(const Entry& e, const Filters& f) {
  if (f.userRecNo && UsersRecordOf(e.userRecNo) != *f.userRecNo) return false;
  if (!f.userName.empty() && !SameIgnoringCase(e.userName, f.userName)) return false;
  if (!f.tpa.empty() && !TpaMatches(e, f.tpa)) return false;
  if (!f.node.empty() && WithoutTrailingSeparators(e.node) != WithoutTrailingSeparators(f.node)) return false;
  if (f.since || f.until) {
    std::optional<int64_t> at = InstantOf(e.time);
    if (!at || (f.since && *at < *f.since) || (f.until && *at > *f.until)) return false;
  }
  return true;
}

// The entries --apply with filters restores, and --list with the same
// filters marks: write-backs only, so that a filter given twice never
// undoes its own restores; a restore is put back by its number or id alone.
bool TakenByApply(const Entry& e, const Filters& f) { return e.type == "write-back" && Matches(e, f); }

// False means the journal could not be read at all. Damage inside it is reported as problems and
// the work goes on with the entries that were read, though the exit code will be ExitRefused.
bool ReadJournalInto(const Options& o, const Host& host, Journal& journal, Report& report) {
  if (uint16_t error = ReadJournal(o.journal, journal)) {
    std::string why = host.reason ? host.reason(o.journal) : "";
    report.Problem("journal-unreadable", "cannot read the journal " + o.journal + ": " + DosError(error) +
                                             (why.empty() ? "" : " (" + why + ")"));
    return false;
  }
  for (const Problem& p : journal.problems) report.Problem(p.code, o.journal + ": " + p.text);
  return true;
}

// A note is no damage: in text it goes to the error output, beside the
// problems, and leaves the exit code alone; in JSON it is in "notes".
void NotesInto(const std::vector<Problem>& notes, const std::string& prefix, Json& into, std::vector<std::string>& lines) {
  // Replaces `into` but appends to `lines`: each caller gives its own JSON place, while the lines
  // of several calls can collect in one list.
  Json list = Json::array();
  for (const Problem& n : notes) {
    list.push_back({{"code", n.code}, {"message", prefix + n.text}});
    lines.push_back("zibrel-restore: note: " + prefix + n.text);
  }
  into = list;
}

// ---- --list ----

// The fields of `e` a restore of it put back, where it put back only some:
// " (Security level)"; empty where it put back all it changed, or where the
// restore does not say (an older journal's).
std::string FieldsPutBack(const Entry& e, const Entry& restore) {
  if (!restore.restoredFields) return "";
  std::vector<std::string> labels;  // each once: a security level in USERS and EXTUSER is one
  bool all = true;
  for (const Record& r : e.records)
    for (const FieldRange& f : ChangedRanges(e, r)) {
      const bool put = std::any_of(restore.restoredFields->begin(), restore.restoredFields->end(),
                                   [&](const RestoredPlace& p) {
                                     return p.file == r.file && p.offset == r.offset &&
                                            std::find(p.fields.begin(), p.fields.end(), FieldName(f)) != p.fields.end();
                                   });
      if (put && std::find(labels.begin(), labels.end(), f.label) == labels.end()) labels.push_back(f.label);
      all &= put;
    }
  std::string text;
  for (const std::string& label : labels) text += (text.empty() ? "" : ", ") + label;
  return all || text.empty() ? "" : " (" + text + ")";
}

// Whether the restore put back every field the entry changed (one of an
// older journal, which does not say, counts as having put back all).
bool PutBackWhole(const Entry& e, const Entry& restore) {
  if (!restore.restoredFields) return true;
  for (const Record& r : e.records)
    for (const FieldRange& f : ChangedRanges(e, r))
      if (std::none_of(restore.restoredFields->begin(), restore.restoredFields->end(), [&](const RestoredPlace& p) {
            return p.file == r.file && p.offset == r.offset &&
                   std::find(p.fields.begin(), p.fields.end(), FieldName(f)) != p.fields.end();
          }))
        return false;
  return true;
}

// The newest restore that stands and put back the whole entry; 0 when
// there is none, and --apply would still put back some.
size_t RestoredWholeBy(const Entry& e, const Journal& journal) {
  for (const Entry* r : StandingRestoresOf(journal, e))
    if (PutBackWhole(e, *r)) return r->number;
  return 0;
}

// What --apply with the list's filters would do with the entries shown:
// the write-backs newest first, each restored or restored already, and the
// restores passed over.
std::string ApplyPreview(std::vector<size_t> toRestore, std::vector<size_t> nothing, std::vector<size_t> passedOver) {
  auto some = [](std::vector<size_t>& numbers) {
    std::sort(numbers.rbegin(), numbers.rend());
    return std::to_string(numbers.size()) + (numbers.empty() ? "" : " (entries " + Numbers(numbers) + ")");
  };
  return "--apply with these filters: to restore: " + some(toRestore) + "; restored already: " + some(nothing) +
         "; restores passed over: " + some(passedOver) + "\n";
}

int List(const Options& o, const Host& host, Report& report, std::vector<std::string>& noteLines) {
  Journal journal;
  if (!ReadJournalInto(o, host, journal, report)) return ExitRefused;
  NotesInto(journal.notes, o.journal + ": ", report.json["notes"], noteLines);
  const auto restoredBy = RestoresOf(journal);
  Json entries = Json::array(), damaged = Json::array();
  size_t shown = 0;
  // A damaged line keeps its number in the list; no filter can match it.
  auto damagedUpTo = [&, next = journal.damaged.begin()](size_t number) mutable {
    for (; next != journal.damaged.end() && next->number < number; ++next) {
      if (o.filters.Any()) continue;
      report.text += DamagedHeading(*next) + "\n";
      damaged.push_back({{"number", next->number}, {"offset", next->offset}, {"id", Printable(next->id)},
                         {"problem", next->problem}});
    }
  };
  std::vector<size_t> toRestore, nothing, passedOver;
  for (const Entry& e : journal.entries) {
    damagedUpTo(e.number);
    if (!Matches(e, o.filters)) continue;
    ++shown;
    std::string entryApply;
    std::string changed;
    for (const Record& r : e.records) {
      std::vector<FieldChange> changes = ChangedFields(e, r, r.before, r.after);
      if (!changes.empty()) changed += (changed.empty() ? "" : "; ") + PlaceName(e, r) + ": " + ListedLabels(changes);
    }
    // Marked as --apply with the same filters would take it: a restore is
    // passed over, a write-back restored already is nothing to do.
    const size_t standing = RestoredWholeBy(e, journal);
    std::string restored;
    if (auto by = restoredBy.find(e.offset); by != restoredBy.end()) {
      for (size_t n : by->second)
        restored += (restored.empty() ? ", restored by entry " : ", ") + std::to_string(n) +
                    FieldsPutBack(e, *EntryNumbered(journal, n));
      if (StandingRestoresOf(journal, e).empty()) restored += " (put back in turn since)";
    }
    if (o.filters.Any()) {
      const bool taken = TakenByApply(e, o.filters);
      if (!taken) restored += ", passed over by --apply (a restore)";
      (!taken ? passedOver : standing ? nothing : toRestore).push_back(e.number);
      entryApply = !taken ? "passed-over" : standing ? "nothing-to-do" : "restore";
    }
    std::string files = FilesText(e);
    report.text += Heading(e, journal, restored) + "  changed: " + (changed.empty() ? "nothing" : changed) +
                   (files.empty() ? "" : "  files: " + files) + "\n";
    entries.push_back(EntryJson(e, journal, restoredBy));
    if (!entryApply.empty()) entries.back()["apply"] = entryApply;
  }
  damagedUpTo(journal.lastNumber + 1);
  if (journal.lastNumber == 0) report.text += "the journal " + o.journal + " holds no entries\n";
  else if (!shown && o.filters.Any()) report.text += "no entry of the journal " + o.journal + " matches\n";
  else if (o.filters.Any()) report.text += ApplyPreview(toRestore, nothing, passedOver);
  report.json["entries"] = entries;
  report.json["damaged"] = damaged;
  return report.HasProblems() ? ExitRefused : ExitOk;
}

// ---- --entry and --apply ----

struct Tally {
  std::vector<size_t> restored, nothing;
  std::vector<std::pair<size_t, std::string>> refused;  // the entry and its reasons' codes
};

// A refusal in a few words, for the lines of the places it concerns; the
// whole sentence goes with the problems.
std::string RefusalBrief(const Problem& p) {
  const std::string file = p.file.empty() ? std::string("a file") : p.file;
  static const std::map<std::string, std::string> briefs = {
      {"file-moved", " now leads to another file"},
      {"file-replaced", " is another file now"},
      {"file-unreadable", " cannot be read"},
      {"file-shorter", " ends before the place ends"},
      {"file-not-a-user-file", " is not a user file"},
  };
  static const std::map<std::string, std::string> ofRecord = {
      {"place-not-in-layout", "the place is not the user's record"},
      {"name-mismatch", "the record held another user's name"},
      {"record-too-short", "the place is too short for a user's name"},
      {"record-not-in-files", "the record names no file the entry records"},
      {"record-reassigned", "the record belongs to someone else now"},
      {"field-conflict", "a field changed since"},
  };
  std::string brief = p.code;
  if (p.code == "record-not-in-files" && p.file.empty()) brief = "the entry records no files";
  else if (auto it = briefs.find(p.code); it != briefs.end()) brief = file + it->second;
  else if (auto of = ofRecord.find(p.code); of != ofRecord.end()) brief = of->second;
  return brief + " (" + p.code + ")";
}

bool Concerns(const Problem& p, const Record& r) {
  return p.file == r.file && (!p.place || *p.place == r.offset);
}

// Why the entry is refused, as the lines of this place say it: the
// refusals that concern the place, or else every refusal of the entry.
std::string WhyRefused(const EntryCheck& check, const Record& r, std::vector<std::string>& codes) {
  std::string why;
  for (bool own : {true, false}) {
    for (const Problem& p : check.refusals)
      if (!own || Concerns(p, r)) {
        why += (why.empty() ? "" : "; ") + RefusalBrief(p);
        if (std::find(codes.begin(), codes.end(), p.code) == codes.end()) codes.push_back(p.code);
      }
    if (!why.empty()) break;
  }
  return why;
}

std::unordered_map<std::string, FieldChange> ByLabel(std::vector<FieldChange> changes) {
  std::unordered_map<std::string, FieldChange> by;
  by.reserve(changes.size());
  for (FieldChange& c : changes) by.emplace(c.label, std::move(c));
  return by;
}

void ShowPlaces(const Entry& e, const EntryCheck& check, std::string& text, Json& places) {
  places = Json::array();
  const bool refused = !Restorable(check);
  for (size_t i = 0; i < e.records.size(); ++i) {
    const Record& r = e.records[i];
    const RecordState& s = check.records[i];
    Json place = {{"place", PlaceName(e, r)}, {"name", Printable(r.name)}, {"offset", r.offset},
                  {"holds", HoldsName(s.holds)}};
    Json placeRefusals = Json::array();
    std::string own;
    for (const Problem& p : check.refusals)
      if (Concerns(p, r)) {
        placeRefusals.push_back({{"code", p.code}, {"message", Printable(p.text)}});
        own += (own.empty() ? "" : "; ") + RefusalBrief(p);
      }
    place["refusals"] = placeRefusals;
    std::vector<std::string> codes;
    const std::string why = refused ? WhyRefused(check, r, codes) : "";
    text += PlaceName(e, r) + " (" + Printable(r.name) + ", byte " + std::to_string(r.offset) + ")";
    if (!s.read || s.error != 0) {
      text += s.read ? ": cannot be read" : ": not read: the entry records no such file";
      text += (own.empty() ? "" : "; refused: " + own) + "\n";
      places.push_back(place);
      continue;
    }
    text += (own.empty() ? "" : ": refused: " + own) + (s.fields.empty() ? ": changed nothing\n" : ":\n");
    Json fields = Json::array();
    // Each field as the entry found it, wrote it and as it is now, decoded
    // once for the whole place: a field's label names it within its record.
    const std::unordered_map<std::string, FieldChange> wrote = ByLabel(ChangedFields(e, r, r.before, r.after));
    const std::unordered_map<std::string, FieldChange> now = ByLabel(ChangedFields(e, r, r.before, s.now));
    for (const FieldState& f : s.fields) {
      const auto w = wrote.find(f.range.label), n = now.find(f.range.label);
      const bool masked = w != wrote.end() && w->second.masked;
      std::string before = w != wrote.end() ? w->second.from : "", after = w != wrote.end() ? w->second.to : "";
      std::string current = n == now.end() ? before : n->second.to;
      std::string verdict, verdictName;
      if (!f.chosen) verdict = "left alone (not named by --field)", verdictName = "left-alone";
      else if (f.restoredBy) verdict = "restored already, by entry " + std::to_string(f.restoredBy), verdictName = "restored-already";
      else if (f.holds == Holds::Before) verdict = "holds its value from before: nothing to do", verdictName = "nothing-to-do";
      else if (f.holds == Holds::Other) verdict = "changed since to a third value" + (f.laterEntry ? " by entry " + std::to_string(f.laterEntry) : std::string()) + ": conflict", verdictName = "conflict";
      else if (refused) verdict = "refused: " + why, verdictName = "refused";
      else if (f.holds == Holds::After) verdict = "put back", verdictName = "put-back";
      else verdict = "partly written: put back", verdictName = "put-back";
      text += "    " + Padded(f.range.label, 36) + " " + current + " -> " + before + "  (entry wrote " + after +
              (masked ? "; masked" : "") + "): " + verdict + "\n";
      Json field = {{"key", f.range.key}, {"label", f.range.label}, {"holds", HoldsName(f.holds)},
                    {"chosen", f.chosen}, {"before", before}, {"after", after}, {"now", current},
                    {"masked", masked}};
      field["laterEntry"] = f.laterEntry ? Json(f.laterEntry) : Json(nullptr);
      field["restoredBy"] = f.restoredBy ? Json(f.restoredBy) : Json(nullptr);
      field["verdict"] = verdictName;
      if (verdictName == "refused") field["refusedBy"] = codes;
      fields.push_back(field);
    }
    place["fields"] = fields;
    places.push_back(place);
  }
}

void ShowFiles(const Entry& e, const TreeMap& map, std::string& text) {
  for (const FileId& f : e.files) {
    const std::string now = Dos().HostPathOf(f.name);
    const std::optional<std::string> mapped = map.Empty() ? std::nullopt : MappedPath(map, f.path);
    const bool there = map.Empty() ? now == f.path : SameMappedPath(map, f.path, now);
    text += "  " + f.file + " (" + Printable(f.name) + "): " + Printable(f.path) +
            (mapped ? "; under --map-tree " + Printable(*mapped) : "") +
            (there ? "" : "; now " + (now.empty() ? std::string("nowhere") : Printable(now))) + "\n";
  }
}

// The entry line's number a number or an id prefix names; 0, with the
// problem told, when it names none or more than one.
size_t NumberNamed(const EntryName& name, const Options& o, const Journal& journal, Report& report) {
  if (name.idPrefix.empty()) {
    if (EntryNumbered(journal, name.number) || DamagedNumbered(journal, name.number)) return name.number;
    report.Problem("entry-not-found", "the journal has no entry " + std::to_string(name.number) +
                                          ": its entries are 1 to " + std::to_string(journal.lastNumber));
    return 0;
  }
  const std::vector<size_t> numbers = NumbersWithIdPrefix(journal, name.idPrefix);
  if (numbers.size() == 1) return numbers.front();
  if (numbers.empty())
    report.Problem("entry-not-found", "no entry of the journal " + o.journal + " has an id beginning " + name.idPrefix);
  else
    report.Problem("entry-id-ambiguous", "the id " + name.idPrefix + " begins the ids of entries " + Numbers(numbers) +
                                             ": give more of it");
  return 0;
}

std::vector<size_t> Selected(const Options& o, const Journal& journal, Report& report) {
  std::vector<size_t> numbers;
  if (!o.entries.empty()) {
    if (journal.lastNumber == 0) {
      report.Problem("entry-not-found", "the journal " + o.journal + " holds no entries");
      return {};
    }
    for (const EntryName& name : o.entries) {
      const size_t n = NumberNamed(name, o, journal, report);
      if (n == 0) return {};
      if (const DamagedEntry* d = DamagedNumbered(journal, n)) {
        report.Problem("entry-damaged", "entry " + std::to_string(n) + " is damaged and is never restored: " +
                                            d->problem + "; nothing written");
        return {};
      }
      if (std::find(numbers.begin(), numbers.end(), n) == numbers.end()) numbers.push_back(n);
    }
  } else {
    for (const Entry& e : journal.entries)
      if (TakenByApply(e, o.filters)) numbers.push_back(e.number);
    if (numbers.empty()) report.Problem("no-entry-matches", "no write-back of the journal " + o.journal + " matches");
  }
  if (o.apply) std::sort(numbers.rbegin(), numbers.rend());  // newest first
  return numbers;
}

// Example: "restored: 2 (entries 5, 3); nothing to do: 0; refused: 1 (entry 4: field-conflict)".
void Summary(const Tally& t, Report& report) {
  std::string refused;
  Json refusedJson = Json::array();
  for (const auto& [n, codes] : t.refused) {
    refused += (refused.empty() ? "" : "; ") + std::string("entry ") + std::to_string(n) + ": " + codes;
    refusedJson.push_back({{"entry", n}, {"codes", codes}});
  }
  report.text += "restored: " + std::to_string(t.restored.size()) +
                 (t.restored.empty() ? "" : " (entries " + Numbers(t.restored) + ")") +
                 "; nothing to do: " + std::to_string(t.nothing.size()) +
                 (t.nothing.empty() ? "" : " (entries " + Numbers(t.nothing) + ")") +
                 "; refused: " + std::to_string(t.refused.size()) + (refused.empty() ? "" : " (" + refused + ")") + "\n";
  report.json["summary"] = {{"restored", t.restored}, {"nothingToDo", t.nothing}, {"refused", refusedJson}};
}

int ShowOrApply(const Options& o, const Host& host, Report& report, std::vector<std::string>& noteLines) {
  Journal journal;
  if (!ReadJournalInto(o, host, journal, report)) return ExitRefused;
  NotesInto(journal.notes, o.journal + ": ", report.json["notes"], noteLines);
  std::vector<size_t> numbers = Selected(o, journal, report);
  if (numbers.empty()) return ExitRefused;
  for (const std::string& name : o.fields) {
    bool any = std::any_of(numbers.begin(), numbers.end(),
                           [&](size_t n) { return ChangesField(*EntryNumbered(journal, n), name); });
    if (!any) {
      report.Problem("no-such-field", "no entry given changed a field named '" + name + "'; nothing written");
      return ExitRefused;
    }
  }
  const auto restoredBy = RestoresOf(journal, o.treeMap);
  CheckOptions checkOptions{o.fields, o.acceptReplacedFiles, &journal, o.journal, o.treeMap};
  // Every entry is checked in itself before the first is written, so that
  // one that fails is refused in its turn and never stops the command part
  // way; what the restores before it write cannot change these checks.
  std::map<size_t, std::vector<Problem>> refusedItself;
  if (o.apply)
    for (size_t n : numbers) {
      const Entry& e = *EntryNumbered(journal, n);
      const std::optional<std::string> node =
          o.treeMap.Empty() ? std::optional<std::string>(e.node) : MappedPath(o.treeMap, e.node);
      if (node && host.enter(o.treeMap.Empty() ? *node : ExistingDirectory(*node)).empty())
        refusedItself[n] = EntryRefusals(e, checkOptions);
    }
  Tally tally;
  bool refusedAny = false;
  Json entries = Json::array();
  for (size_t n : numbers) {
    const Entry& e = *EntryNumbered(journal, n);
    Json ej = EntryJson(e, journal, restoredBy);
    report.text += "Entry " + Heading(e, journal) + "\n";
    auto refuse = [&](const std::string& codes) {
      refusedAny = true;
      tally.refused.push_back({n, codes});
    };
    const std::optional<std::string> node =
        o.treeMap.Empty() ? std::optional<std::string>(e.node) : MappedPath(o.treeMap, e.node);
    if (!node) {
      report.Problem("node-not-mapped", "the node directory " + Printable(e.node) + " of entry " + std::to_string(n) +
                                            " lies under no FROM of --map-tree");
      refuse("node-not-mapped");
      ej["result"] = {{"outcome", "refused"}, {"codes", {"node-not-mapped"}}};
      entries.push_back(ej);
      continue;
    }
    const std::string nodeDir = o.treeMap.Empty() ? *node : ExistingDirectory(*node);
    if (std::string why = host.enter(nodeDir); !why.empty()) {
      report.Problem("node-unreachable", "cannot enter the node directory " + Printable(nodeDir) +
                                             (nodeDir == e.node ? "" : " (" + Printable(e.node) + " under --map-tree)") +
                                             " of entry " + std::to_string(n) + ": " + why);
      refuse("node-unreachable");
      ej["result"] = {{"outcome", "refused"}, {"codes", {"node-unreachable"}}};
      entries.push_back(ej);
      continue;
    }
    if (!o.treeMap.Empty()) report.text += "  node directory under --map-tree: " + Printable(nodeDir) + "\n";
    ShowFiles(e, o.treeMap, report.text);
    EntryCheck check = CheckEntry(e, checkOptions);
    for (const Problem& p : refusedItself[n])
      if (std::none_of(check.refusals.begin(), check.refusals.end(),
                       [&p](const Problem& q) { return q.code == p.code && q.text == p.text; }))
        check.refusals.push_back(p);
    ShowPlaces(e, check, report.text, ej["places"]);
    ej["restorable"] = Restorable(check);
    std::vector<std::string> entryNotes;
    NotesInto(check.notes, "entry " + std::to_string(n) + ": ", ej["notes"], entryNotes);
    noteLines.insert(noteLines.end(), entryNotes.begin(), entryNotes.end());
    if (size_t by = o.apply ? RestoredAlreadyBy(check) : 0) {
      const std::string message = "entry " + std::to_string(n) + " is restored already, by entry " +
                                  std::to_string(by) + "; nothing written";
      report.text += message + "\n";
      tally.nothing.push_back(n);
      ej["result"] = {{"outcome", "nothing-to-do"}, {"message", message}};
      entries.push_back(ej);
      continue;
    }
    if (!Restorable(check)) {
      std::string codes;
      Json codeList = Json::array();
      for (const Problem& p : check.refusals) {
        report.Problem(p.code, (o.apply ? "refusing to restore entry " + std::to_string(n) + ", nothing written: "
                                        : "entry " + std::to_string(n) + " cannot be restored: ") + p.text);
        if (std::find(codeList.begin(), codeList.end(), p.code) == codeList.end()) {
          codes += (codes.empty() ? "" : ", ") + p.code;
          codeList.push_back(p.code);
        }
      }
      report.text += "entry " + std::to_string(n) + (o.apply ? " is refused (" + codes + "); nothing written\n"
                                                            : " cannot be restored (" + codes + ")\n");
      refuse(codes);
      ej["result"] = {{"outcome", "refused"}, {"codes", codeList}};
      entries.push_back(ej);
      continue;
    }
    if (!o.apply) {
      entries.push_back(ej);
      continue;
    }
    RestoreResult result = ApplyEntry(e, check, o.journal);
    if (!result.done) {
      std::string why = result.code == "journal-unwritable" && host.reason ? host.reason(o.journal) : "";
      report.Problem(result.code, result.message + (why.empty() ? "" : " (" + why + ")"));
      refuse(result.code);
      ej["result"] = {{"outcome", result.wrote ? "failed" : "refused"}, {"codes", {result.code}}};
    } else {
      report.text += result.message + "\n";
      (result.wrote ? tally.restored : tally.nothing).push_back(n);
      ej["result"] = {{"outcome", result.wrote ? "restored" : "nothing-to-do"}, {"message", result.message}};
    }
    entries.push_back(ej);
  }
  report.json["entries"] = entries;
  if (o.apply && (numbers.size() > 1 || o.filters.Any())) Summary(tally, report);
  return refusedAny || report.HasProblems() ? ExitRefused : ExitOk;
}

}  // namespace

int RunRestore(const Options& o, const Host& host, Output& out) {
  Report report(o);
  report.json["formatVersion"] = ReportFormatVersion;
  report.json["journal"] = o.journal;
  std::vector<std::string> noteLines;
  int code = o.list ? List(o, host, report, noteLines) : ShowOrApply(o, host, report, noteLines);
  report.Into(out);
  // In text the notes go ahead of the problems. In JSON they are already in the report, and adding
  // them here would tell them twice.
  if (!o.json) out.problems.insert(out.problems.begin(), noteLines.begin(), noteLines.end());
  return code;
}

}  // namespace zibrel::restore
