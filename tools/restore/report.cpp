#include "tools/restore/report.h"

#include <algorithm>
#include <map>

#include <nlohmann/json.hpp>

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

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool SameIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
}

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
  void Problem(const std::string& code, const std::string& text) {
    problems_.push_back({code, text});
  }
  bool HasProblems() const { return !problems_.empty(); }
  std::string text;
  Json json = Json::object();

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
  const Options& options_;
  std::vector<restore::Problem> problems_;
};

// ---- entries as text and JSON ----

std::string OutcomeText(const Entry& e) {
  if (!e.outcome) return "no outcome (the run ended before it could tell)";
  const Outcome& o = *e.outcome;
  if (o.completed) return "completed";
  std::string text = "stopped: " + Printable(o.message) + " (written:";
  for (const std::string& f : o.written) text += " " + f;
  if (o.written.empty()) text += " none";
  if (!o.writing.empty()) text += "; stopped writing " + o.writing;
  return text + ")";
}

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

// The restores that name each entry, by the entry's offset.
std::map<uint64_t, std::vector<size_t>> RestoresOf(const Journal& journal) {
  std::map<uint64_t, std::vector<size_t>> by;
  for (const Entry& e : journal.entries)
    if (e.type == "restore" && e.restores && e.outcome && e.outcome->completed) by[*e.restores].push_back(e.number);
  return by;
}

std::string KindText(const Entry& e, const Journal& journal) {
  if (e.type != "restore") return "write-back";
  const Entry* of = e.restores ? EntryAt(journal, *e.restores) : nullptr;
  return of ? "restore of entry " + std::to_string(of->number) : "restore";
}

std::string Heading(const Entry& e, const Journal& journal) {
  return std::to_string(e.number) + "  " + e.time + "  " + Printable(e.node) + "  user " +
         std::to_string(UsersRecordOf(e.userRecNo)) + " " + Printable(e.userName) + "  TPA " + Printable(e.tpa) +
         "  " + KindText(e, journal) + ", " + OutcomeText(e);
}

std::string Labels(const std::vector<FieldChange>& changes) {
  std::string text;
  for (const FieldChange& c : changes) text += (text.empty() ? "" : ", ") + c.label;
  return text;
}

std::string Padded(std::string text, size_t width) {
  if (text.size() < width) text.resize(width, ' ');
  return text;
}

Json ChangeJson(const FieldChange& c) {
  return {{"label", c.label}, {"from", c.from}, {"to", c.to}, {"masked", c.masked}};
}

Json EntryJson(const Entry& e, const Journal& journal, const std::map<uint64_t, std::vector<size_t>>& restoredBy) {
  Json j = {{"number", e.number}, {"offset", e.offset}, {"type", e.type}};
  const Entry* of = e.restores ? EntryAt(journal, *e.restores) : nullptr;
  j["restores"] = of ? Json(of->number) : Json(nullptr);
  auto by = restoredBy.find(e.offset);
  j["restoredBy"] = by != restoredBy.end() ? Json(by->second) : Json::array();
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

bool Matches(const Entry& e, const Filters& f) {
  if (f.userRecNo && UsersRecordOf(e.userRecNo) != *f.userRecNo) return false;
  if (!f.userName.empty() && !SameIgnoringCase(e.userName, f.userName)) return false;
  if (!f.tpa.empty() && !SameIgnoringCase(e.tpa, f.tpa)) return false;
  if (!f.node.empty() && WithoutTrailingSeparators(e.node) != WithoutTrailingSeparators(f.node)) return false;
  if (f.since || f.until) {
    std::optional<int64_t> at = InstantOf(e.time);
    if (!at || (f.since && *at < *f.since) || (f.until && *at > *f.until)) return false;
  }
  return true;
}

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

int List(const Options& o, const Host& host, Report& report, std::vector<std::string>& noteLines) {
  Journal journal;
  if (!ReadJournalInto(o, host, journal, report)) return ExitRefused;
  NotesInto(journal.notes, o.journal + ": ", report.json["notes"], noteLines);
  const auto restoredBy = RestoresOf(journal);
  Json entries = Json::array();
  size_t shown = 0;
  for (const Entry& e : journal.entries) {
    if (!Matches(e, o.filters)) continue;
    ++shown;
    std::string changed;
    for (const Record& r : e.records) {
      std::vector<FieldChange> changes = ChangedFields(e, r, r.before, r.after);
      if (!changes.empty()) changed += (changed.empty() ? "" : "; ") + PlaceName(e, r) + ": " + Labels(changes);
    }
    std::string restored;
    if (auto by = restoredBy.find(e.offset); by != restoredBy.end())
      for (size_t n : by->second)
        restored += (restored.empty() ? ", restored by entry " : ", ") + std::to_string(n) +
                    FieldsPutBack(e, *EntryNumbered(journal, n));
    std::string files = FilesText(e);
    report.text += Heading(e, journal) + restored + "  changed: " + (changed.empty() ? "nothing" : changed) +
                   (files.empty() ? "" : "  files: " + files) + "\n";
    entries.push_back(EntryJson(e, journal, restoredBy));
  }
  if (journal.entries.empty()) report.text += "the journal " + o.journal + " holds no entries\n";
  else if (!shown) report.text += "no entry of the journal " + o.journal + " matches\n";
  report.json["entries"] = entries;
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
    for (const FieldState& f : s.fields) {
      // Each field as the entry found it, wrote it and as it is now.
      const size_t from = f.range.begin, to = f.range.end;
      auto part = [&](const std::vector<Byte>& bytes) {
        std::vector<Byte> only(bytes.size(), 0);
        for (size_t b = from; b < to && b < bytes.size(); ++b) only[b] = bytes[b];
        return only;
      };
      std::vector<FieldChange> now = ChangedFields(e, r, part(r.before), part(s.now));
      std::vector<FieldChange> wrote = ChangedFields(e, r, part(r.before), part(r.after));
      auto value = [](const std::vector<FieldChange>& c, bool to) {
        return c.empty() ? std::string() : to ? c.front().to : c.front().from;
      };
      const bool masked = !wrote.empty() && wrote.front().masked;
      std::string before = value(wrote, false), after = value(wrote, true);
      std::string current = now.empty() ? before : value(now, true);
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

void ShowFiles(const Entry& e, std::string& text) {
  for (const FileId& f : e.files) {
    const std::string now = Dos().HostPathOf(f.name);
    text += "  " + f.file + " (" + Printable(f.name) + "): " + Printable(f.path) +
            (now == f.path ? "" : "; now " + (now.empty() ? std::string("nowhere") : Printable(now))) + "\n";
  }
}

std::vector<size_t> Selected(const Options& o, const Journal& journal, Report& report) {
  std::vector<size_t> numbers;
  if (!o.entries.empty()) {
    for (size_t n : o.entries) {
      if (EntryNumbered(journal, n)) {
        numbers.push_back(n);
      } else if (journal.entries.empty()) {
        report.Problem("entry-not-found", "the journal " + o.journal + " holds no entries");
        return {};
      } else {
        report.Problem("entry-not-found", "the journal has no entry " + std::to_string(n) + ": its entries are 1 to " +
                                              std::to_string(journal.entries.size()));
        return {};
      }
    }
  } else {
    // A filter takes write-backs only: a restore is put back by its number
    // alone, so a filter given twice never undoes its own restores.
    for (const Entry& e : journal.entries)
      if (e.type == "write-back" && Matches(e, o.filters)) numbers.push_back(e.number);
    if (numbers.empty()) report.Problem("no-entry-matches", "no write-back of the journal " + o.journal + " matches");
  }
  if (o.apply) std::sort(numbers.rbegin(), numbers.rend());  // newest first
  return numbers;
}

std::string Numbers(const std::vector<size_t>& numbers) {
  std::string text;
  for (size_t n : numbers) text += (text.empty() ? "" : ", ") + std::to_string(n);
  return text;
}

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
  const auto restoredBy = RestoresOf(journal);
  CheckOptions checkOptions{o.fields, o.acceptReplacedFiles, &journal, o.journal};
  // Every entry is checked in itself before the first is written, so that
  // one that fails is refused in its turn and never stops the command part
  // way; what the restores before it write cannot change these checks.
  std::map<size_t, std::vector<Problem>> refusedItself;
  if (o.apply)
    for (size_t n : numbers) {
      const Entry& e = *EntryNumbered(journal, n);
      if (host.enter(e.node).empty()) refusedItself[n] = EntryRefusals(e, checkOptions);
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
    if (std::string why = host.enter(e.node); !why.empty()) {
      report.Problem("node-unreachable", "cannot enter the node directory " + Printable(e.node) + " of entry " +
                                             std::to_string(n) + ": " + why);
      refuse("node-unreachable");
      ej["result"] = {{"outcome", "refused"}, {"codes", {"node-unreachable"}}};
      entries.push_back(ej);
      continue;
    }
    ShowFiles(e, report.text);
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
  if (!o.json) out.problems.insert(out.problems.begin(), noteLines.begin(), noteLines.end());
  return code;
}

}  // namespace zibrel::restore
