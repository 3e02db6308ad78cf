/*
 * Turns the entries of a write-back journal into sets of units, the fields a permissions file can
 * name, grouped by door. One path writes such a file from what the doors changed; the other holds
 * an existing file against the same entries and reports what it would have let through. Both take
 * a door's name from DoorOfEntry and its changes from ChangesOfEntry, and both set aside
 * write-backs without a completed outcome, so their counts can be compared. Journal lines that
 * could not be read do not stop either path, but they show in the exit code.
 */
#include "tools/inspect/door_journal.h"

#include <algorithm>
#include <map>
#include <ostream>

#include "common/conf_tables.h"
#include "common/run_state.h"
#include "common/users_sys_record.h"
#include "driver/permissions.h"
#include "hostrecords/extuser.h"
#include "tools/inspect/options.h"
#include "tools/inspect/values.h"
#include "tools/restore/fields.h"
#include "tools/restore/times.h"

namespace zibrel::inspect {

namespace {

namespace nm = users_sys_field_name;
using restore::Entry;
using restore::FieldRange;
using restore::Record;

constexpr std::string_view WriteBack = "write-back";
// Comment cuts its text to this length, counting the leading "; " and the closing dots but not the
// line end.
constexpr size_t CommentLimit = PermissionsLineLimit;
// A may-change line is cut after this many characters of names, well
// inside the file's line limit.
constexpr size_t MayChangeWidth = 64;

// Bytes outside a to z stay as they are, accented letters of the code page included, so two names
// that differ in the case of such a letter remain two doors.
std::string UpperAscii(std::string_view text) {
  std::string upper(text);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return upper;
}

// DoorUnitsNamed can answer with several units, as a group name does. Such an answer is turned
// down here, since a changed field has to map to exactly one unit.
std::optional<size_t> UnitNamed(std::string_view name) {
  std::optional<DoorUnits> units = DoorUnitsNamed(name);
  if (!units || units->count() != 1) return std::nullopt;
  for (size_t unit = 0; unit < DoorUnitCount; ++unit)
    if ((*units)[unit]) return unit;
  return std::nullopt;
}

// EXTUSER repeats what USERS and USERS.INF hold (the security level, the
// last-read pointers and bit sets 1 and 3 of the conferences from 40 on),
// and zibrel builds USERS.SYS from those: a change there is learned where
// the value is read from. Bit set 6 of those conferences lives only in the
// entries' flag bytes, and is never read back into USERS.SYS: only a flag
// a door set is its change; one cleared is the write-back taking it out
// again, as it does at every write-back after a door that set it.
bool DoorSetBitSet6(Byte before, Byte after) { return !(before & ExtFlagBitmap6) && (after & ExtFlagBitmap6); }

bool EndsWith(std::string_view text, std::string_view end) { return text.ends_with(end); }

// The unit of a changed field of a host record, by the key the field
// tables give it; none for bytes no unit carries.
std::optional<size_t> UnitOfRange(const FieldRange& range) {
  // The tests run from the general keys to the single ones, and the label is tried last, when no
  // key has matched.
  const std::string_view key = range.key;
  // Takes both the last-read table as a whole and the pointer inside one conference's entry, whose
  // key ends in ".lastRead"; a pointer of any conference counts as the one unit.
  if (key.starts_with("lastRead") || EndsWith(key, ".lastRead")) return LastReadUnit;
  if (key.starts_with("section.")) return TpaSectionUnit;
  // The length is tested before key[6] is read. The digit gives the unit: "bitSet3" has '3' - '1'
  // = 2, so it is FirstBitSetUnit + 2.
  if (key.size() > 6 && key.starts_with("bitSet") && key[6] >= '1' && key[6] <= '7')
    return FirstBitSetUnit + static_cast<size_t>(key[6] - '1');
  if (key == "carried4") return UnitNamed(nm::Carried4);
  if (key == "carried2") return UnitNamed(nm::Carried2);
  if (key == "lastConferenceWide") return UnitNamed(nm::LastConference);
  // A range without a key ends here, before its label could be mistaken for a unit's name;
  // AddRecordChanges then lists it by place.
  if (key.empty()) return std::nullopt;
  return UnitNamed(range.label);
}

// Adds to what `changes` already holds, so that the records of one entry build up a single set.
void AddRecordChanges(const Entry& entry, const Record& record, EntryChanges& changes) {
  const bool extUser = record.file == "EXTUSER";
  for (const FieldRange& range : restore::ChangedRanges(entry, record)) {
    if (extUser) {
      // The flag byte must be a changed range of exactly one byte, as its bits are compared before
      // and after. If ExtFlagBitmap6 goes from clear to set, bit set 6 is marked, which is
      // FirstBitSetUnit + 5.
      if (range.key.ends_with(".flags") && range.end == range.begin + 1 &&
          DoorSetBitSet6(record.before[range.begin], record.after[range.begin]))
        changes.units.set(FirstBitSetUnit + 5);
      // Other EXTUSER changes are dropped without being listed as unnamed; otherwise the copies
      // kept there would be reported as changes of the door.
      continue;
    }
    // A range is either counted as a unit or listed by its place, so no change outside EXTUSER is
    // lost.
    if (std::optional<size_t> unit = UnitOfRange(range)) changes.units.set(*unit);
    else changes.unnamed.push_back(restore::PlaceName(entry, record) + ", " + range.label);
  }
}

// A name a section can give: what a permissions file's section line reads
// back as this door's name.
std::string SectionProblem(const std::string& door) {
  // The empty name has to be ruled out first, because front() further down needs at least one
  // character. An empty result means the name can be used.
  if (door.empty()) return "it has no name";
  if (door.size() > TpaNameLength) return "its name is longer than " + std::to_string(TpaNameLength) + " characters";
  if (door.front() == ' ' || door.front() == '\t') return "its name begins with a blank";
  // A tab is let through inside the name, although the test above refuses it as the first
  // character.
  for (char c : door)
    if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F) return "its name holds a control byte";
  // A door whose own name is the same as the general section's would otherwise hand its
  // permissions to the doors without a section.
  if (door == AnyDoorSection) return "[*] is the section of every other door";
  return "";
}

// A comment line: its bytes as they are, but no control byte and no more
// than a line may hold.
std::string Comment(std::string text) {
  // Carriage returns and line feeds become '?' too. Without this, a journal path or door name
  // holding one could end the comment and begin a line that is read as a setting.
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  text = "; " + text;
  // Three characters are given up for the dots, so a cut line is exactly CommentLimit long.
  if (text.size() > CommentLimit) text = text.substr(0, CommentLimit - 3) + "...";
  return text;
}

std::string DateOf(const std::string& time) { return time.substr(0, std::min<size_t>(10, time.size())); }

// One alone takes the singular; zero reads as "0 doors".
std::string Plural(size_t n, const std::string& one, const std::string& many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The entry's door and time are among those asked for, whatever its type.
bool InSelection(const Entry& e, const JournalSelection& s) {
  // The name asked for is upper-cased because DoorOfEntry gives its names that way; an empty one
  // lets all doors pass.
  if (!s.door.empty() && DoorOfEntry(e) != UpperAscii(s.door)) return false;
  if (s.since || s.until) {
    // Both bounds are inclusive. Once either is given, an entry whose time cannot be read is left
    // out, as it cannot be placed inside the span.
    std::optional<int64_t> at = restore::InstantOf(e.time);
    if (!at || (s.since && *at < *s.since) || (s.until && *at > *s.until)) return false;
  }
  return true;
}

// For the check against a file. SuggestDoors calls InSelection directly instead, because it also
// counts the restores within the selection.
bool Selected(const Entry& e, const JournalSelection& s) { return e.type == WriteBack && InSelection(e, s); }

// What was learned of one door.
struct Learned {
  // The union over the door's write-backs: a unit changed in one of them is enough.
  DoorUnits units;
  size_t writeBacks = 0;
  std::string first, last;  // the journal's times of the first and last write-back
  // Set together with the texts above, which are printed while these are compared; empty when the
  // time could not be read.
  std::optional<int64_t> firstAt, lastAt;
  std::vector<std::string> unnamed;
};

void Learn(Learned& door, const Entry& e, const EntryChanges& changes) {
  door.units |= changes.units;
  ++door.writeBacks;
  const std::optional<int64_t> at = restore::InstantOf(e.time);
  // Entries need not come in order of time: with times 3, 1, 2 the first becomes 1 and the last
  // stays 3. Times are compared only when both could be read as instants.
  if (door.first.empty() || (at && door.firstAt && *at < *door.firstAt)) door.first = e.time, door.firstAt = at;
  if (door.last.empty() || (at && door.lastAt && *at > *door.lastAt)) door.last = e.time, door.lastAt = at;
  // The same place changed in several write-backs is listed once, in the order first seen.
  for (const std::string& u : changes.unnamed)
    if (std::find(door.unnamed.begin(), door.unnamed.end(), u) == door.unnamed.end()) door.unnamed.push_back(u);
}

std::string Dates(const Learned& door) {
  const std::string first = DateOf(door.first), last = DateOf(door.last);
  return first == last ? "on " + first : first + " to " + last;
}

void WriteMayChange(std::ostream& out, const std::vector<std::string>& names) {
  // A door that changed nothing still gets the line, with no names, so that its section states the
  // empty list openly.
  if (names.empty()) {
    out << "may-change =\r\n";
    return;
  }
  std::string line;
  for (const std::string& name : names) {
    // The 2 is for the ", " before the name. With 50 characters on the line, a name of 12 makes 64
    // and still fits, while one of 13 starts a new line. Names are not split.
    if (!line.empty() && line.size() + 2 + name.size() > MayChangeWidth) {
      out << "may-change = " << line << "\r\n";
      line.clear();
    }
    line += (line.empty() ? "" : ", ") + name;
  }
  // Writes the names still held back; there is at least one here, since the line is cleared only
  // just before a name is added.
  out << "may-change = " << line << "\r\n";
}

bool ReadJournalOrSay(const std::string& journal, restore::Journal& j, std::ostream& errors) {
  if (uint16_t error = restore::ReadJournal(journal, j)) {
    errors << "zibrel-inspect: cannot read the journal " << journal << ": DOS error " << error << "\n";
    return false;
  }
  return true;
}

// zibrel names a door run with /C in USERS.SYS as it names no TPA, and the
// entry keeps that name.
bool RunWithC(const Entry& entry) { return entry.tpa.starts_with(NonTpaName); }
}  // namespace

std::string DoorOfEntry(const Entry& entry) {
  // Tested before the name is taken apart, since the text kept for such a run is no TPA's name.
  // All doors run with /C therefore share one section.
  if (RunWithC(entry)) return std::string(NonTpaSection);
  return UpperAscii(DoorNameOf(entry.tpa));
}

EntryChanges ChangesOfEntry(const Entry& entry) {
  EntryChanges changes;
  // A unit changed in several host records of the entry is counted once.
  for (const Record& record : entry.records) AddRecordChanges(entry, record, changes);
  return changes;
}

std::vector<std::string> MayChangeNames(const DoorUnits& units) {
  std::vector<std::string> names;
  DoorUnits flags;
  for (size_t n = 0; n < BitSetCount; ++n) flags.set(FirstBitSetUnit + n);
  // True only when all the bit sets changed. Naming the group for fewer would permit changes the
  // door did not make.
  const bool allFlags = (units & flags) == flags;
  for (size_t unit = 0; unit < DoorUnitCount; ++unit) {
    if (!units[unit]) continue;
    if (unit == LastReadUnit) names.emplace_back(LastReadGroupName);
    else if (flags[unit] && allFlags) {
      // The group's name is given once, at the first bit set, and the other bit sets add nothing.
      // With only bit sets 1 and 3 changed, the branch below names both by themselves.
      if (unit == FirstBitSetUnit) names.emplace_back(ConferenceFlagsGroupName);
    } else names.push_back(DoorUnitName(unit));
  }
  return names;
}

int SuggestDoors(const std::string& journal, const JournalSelection& selection, Otherwise otherwise,
                 std::ostream& out, std::ostream& errors) {
  restore::Journal j;
  // Nothing has gone to `out` yet, so an unreadable journal leaves no half-written permissions
  // file behind.
  if (!ReadJournalOrSay(journal, j, errors)) return ExitUsageOrFailure;
  for (const restore::Problem& p : j.problems) errors << "zibrel-inspect: " << journal << ": " << p.text << "\n";
  std::map<std::string, Learned> doors;
  // The map sorts by name, so this list is what keeps the sections in journal order.
  std::vector<std::string> order;  // the doors as first seen
  size_t learned = 0, stopped = 0, unknown = 0, restores = 0;
  for (const Entry& e : j.entries) {
    if (!InSelection(e, selection)) continue;
    if (e.type != WriteBack) {
      ++restores;
      continue;
    }
    // The outcome has to be there before its `completed` can be read; the two cases are counted
    // apart for the heading.
    if (!e.outcome) {
      ++unknown;
      continue;
    }
    if (!e.outcome->completed) {
      ++stopped;
      continue;
    }
    const std::string door = DoorOfEntry(e);
    // Has to come before doors[door], which creates the element and would make each door look
    // already seen.
    if (!doors.contains(door)) order.push_back(door);
    Learn(doors[door], e, ChangesOfEntry(e));
    ++learned;
  }

  out << Comment("Door permissions learned by zibrel-inspect --suggest-doors from the journal " + journal) << "\r\n";
  out << Comment("from " + Plural(learned, "completed write-back", "completed write-backs") + " of " +
                 Plural(order.size(), "door", "doors") + "; not learned from: " +
                 Plural(stopped, "write-back that stopped part way", "write-backs that stopped part way") + ", " +
                 Plural(unknown, "without an outcome", "without an outcome") + ", " +
                 Plural(restores, "restore", "restores") + ".")
      << "\r\n";
  out << Comment("A door may change only what it changed in those write-backs; read each section") << "\r\n";
  out << Comment("before you use the file, and check it with zibrel-inspect --check-doors FILE --journal.")
      << "\r\n";
  for (const std::string& door : order) {
    const Learned& d = doors[door];
    out << "\r\n";
    std::string from = door + ": learned from " + Plural(d.writeBacks, "write-back", "write-backs") + ", " + Dates(d);
    if (d.writeBacks == 1) from += " (seen only once: what it changed then may not be all it changes)";
    out << Comment(from) << "\r\n";
    // The door keeps its comment lines but gets no section, and the loop goes on with the next
    // one.
    if (std::string problem = SectionProblem(door); !problem.empty()) {
      out << Comment("no section for this door: " + problem + "; [*] or no section applies to it") << "\r\n";
      continue;
    }
    for (const std::string& u : d.unnamed)
      out << Comment("it changed bytes no field names, which no section can let through: " + u) << "\r\n";
    out << "[" << door << "]\r\n";
    WriteMayChange(out, MayChangeNames(d.units));
    out << "otherwise = " << OtherwiseName(otherwise) << "\r\n";
  }
  // The text is complete for the entries that could be read; the exit code tells that some journal
  // lines could not.
  return j.problems.empty() ? ExitEverythingRead : ExitFileProblem;
}

namespace {

// The number is what the report's text shows; the JSON gives the id as well.
struct EntryRef {
  size_t number;
  std::string id;
};

// "entry 4", "entries 1, 2, 3": the numbers zibrel-restore --entry takes.
std::string NumbersOf(const std::vector<EntryRef>& entries) {
  std::string text = entries.size() == 1 ? "entry " : "entries ";
  for (size_t i = 0; i < entries.size(); ++i) text += (i ? ", " : "") + std::to_string(entries[i].number);
  return text;
}

Json RefsJson(const std::vector<EntryRef>& entries) {
  Json list = Json::array();
  // An entry without an id gives null, so a reader can tell it from an id that is an empty text.
  for (const EntryRef& e : entries) list.push_back({{"number", e.number}, {"id", e.id.empty() ? Json(nullptr) : Json(e.id)}});
  return list;
}

// One door's write-backs under the file.
struct Judged {
  std::string section;    // empty: none applies
  std::string otherwise;
  size_t writeBacks = 0;
  // Each judged write-back goes into either this list or the next, so their sizes add up to
  // writeBacks.
  std::vector<EntryRef> whole;
  std::vector<EntryRef> notWhole;
  // Field by field, in the order of the field table: the decision and the entries.
  std::map<size_t, std::vector<EntryRef>> fields;
};

// An empty text, for a door no section applies to, would also give "kept", but such a door has no
// fields to print a decision for.
std::string Decision(const std::string& otherwise) {
  if (otherwise == OtherwiseName(Otherwise::Refuse)) return "refused";
  if (otherwise == OtherwiseName(Otherwise::Allow)) return "unlisted";
  return "kept";
}

std::string DecisionText(const std::string& decision) {
  if (decision == "refused") return "refused (nothing written back) in ";
  if (decision == "unlisted") return "carried, noted as unlisted, in ";
  return "kept as the host has it in ";
}

}  // namespace

int CheckDoorsAgainstJournal(Report& r, const std::string& file, const std::string& journal,
                             const JournalSelection& selection) {
  // The file is read again here; with a problem in it there are no rules to judge by.
  const DoorsFile doors = ReadDoorsFile(file);
  if (doors.problem.Found()) return ExitFileProblem;  // CheckDoors has said why
  Json& section = r.Root()["doors"]["journal"] = Json::object();
  section["file"] = Printable(journal);
  r.Heading("Against the write-backs of the journal " + Printable(journal));
  restore::Journal j;
  if (uint16_t error = restore::ReadJournal(journal, j)) {
    r.Problem(section, "journal-unreadable", "cannot read the journal " + Printable(journal) + ": DOS error " +
                                                 std::to_string(error));
    return ExitFileProblem;
  }
  for (const restore::Problem& p : j.problems) r.Problem(section, p.code, Printable(journal) + ": " + p.text);
  std::map<std::string, Judged> judged;
  std::vector<std::string> order;
  // The write-backs --suggest-doors learns from: a stopped one, or one
  // whose outcome is unknown, is counted apart.
  size_t total = 0, notJudged = 0;
  for (const Entry& e : j.entries) {
    if (!Selected(e, selection)) continue;
    if (!e.outcome || !e.outcome->completed) {
      ++notJudged;
      continue;
    }
    ++total;
    const std::string door = DoorOfEntry(e);
    if (!judged.contains(door)) order.push_back(door);
    Judged& d = judged[door];
    // The last argument tells a TPA door from one run with /C. The result can be null, when
    // neither a section of its own nor [*] applies.
    const DoorRule* rule = DoorRuleFor(doors.permissions, e.tpa, !RunWithC(e));
    if (rule) d.section = rule->door, d.otherwise = std::string(OtherwiseName(rule->otherwise));
    ++d.writeBacks;
    const EntryRef ref{e.number, e.id};
    // What the entry changed beyond the rule: changes to A and B under a rule that lists A leave
    // B. Without a rule nothing is outside, so the write-back counts as whole.
    const DoorUnits outside = rule ? ChangesOfEntry(e).units & ~rule->mayChange : DoorUnits{};
    // Under Allow, units outside the list are carried too, so the write-back is whole, yet the
    // loop below still records them as unlisted.
    if (outside.none() || (rule && rule->otherwise == Otherwise::Allow)) d.whole.push_back(ref);
    else d.notWhole.push_back(ref);
    for (size_t unit = 0; unit < DoorUnitCount; ++unit)
      if (outside[unit]) d.fields[unit].push_back(ref);
  }
  section["writeBacks"] = total;
  section["notJudged"] = notJudged;
  Json& list = section["doors"] = Json::array();
  if (total == 0) r.Line("no completed write-back of the journal is selected");
  if (notJudged > 0)
    r.Line("Not judged: " + Plural(notJudged, "write-back", "write-backs") +
           " that stopped part way or whose outcome is unknown");
  bool anyNotWhole = false;
  for (const std::string& door : order) {
    const Judged& d = judged[door];
    anyNotWhole = anyNotWhole || !d.notWhole.empty();
    const std::string rule = d.section.empty() ? "no section and no [*]: it may change everything"
                                               : "section [" + Printable(d.section) + "], otherwise " + d.otherwise;
    r.OpenPart("[" + Printable(door) + "] (" + rule + "): " + Plural(d.writeBacks, "write-back", "write-backs"));
    r.Line(LabelColumn("Carried whole") + std::to_string(d.whole.size()) +
           (d.whole.empty() ? "" : " (" + NumbersOf(d.whole) + ")"));
    if (!d.notWhole.empty())
      r.Line(LabelColumn("Not carried whole") + std::to_string(d.notWhole.size()) + " (" + NumbersOf(d.notWhole) +
             ")");
    Json fields = Json::array();
    // One decision serves all the fields of a door, as it comes from the section's single
    // `otherwise`.
    const std::string decision = Decision(d.otherwise);
    for (const auto& [unit, entries] : d.fields) {
      r.Line(LabelColumn(DoorUnitName(unit)) + DecisionText(decision) + NumbersOf(entries));
      fields.push_back({{"field", DoorUnitName(unit)}, {"decision", decision}, {"entries", RefsJson(entries)}});
    }
    r.ClosePart();
    list.push_back({{"door", Printable(door)},
                    {"section", d.section.empty() ? Json(nullptr) : Json(Printable(d.section))},
                    {"otherwise", d.otherwise.empty() ? Json(nullptr) : Json(d.otherwise)},
                    {"writeBacks", d.writeBacks},
                    {"carriedWhole", RefsJson(d.whole)},
                    {"notCarriedWhole", RefsJson(d.notWhole)},
                    {"fields", fields}});
  }
  size_t whole = 0;
  // The order of the doors does not matter for a sum, so the map is walked directly.
  for (const auto& [door, d] : judged) whole += d.whole.size();
  section["carriedWhole"] = whole;
  if (total > 0)
    r.Line("In all, " + std::to_string(whole) + " of " + Plural(total, "write-back", "write-backs") +
           " would have been carried whole");
  // A write-back not carried whole and a bad journal line give the same exit code; the report
  // tells them apart.
  return anyNotWhole || !j.problems.empty() ? ExitFileProblem : ExitEverythingRead;
}

}  // namespace zibrel::inspect
