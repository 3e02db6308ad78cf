#include "tools/restore/report.h"

#include "fileio/dos_layer.h"
#include "tools/inspect/values.h"
#include "tools/restore/fields.h"
#include "tools/restore/options.h"
#include "tools/restore/restore.h"

namespace zibrel::restore {

namespace {

std::string DosError(uint16_t error) { return "DOS error " + DosErrorText(error); }

std::string Printable(const std::string& bytes) {
  return inspect::Printable(ConstBytes(reinterpret_cast<const Byte*>(bytes.data()), bytes.size()));
}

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

std::string KindText(const Entry& e, const Journal& journal) {
  if (e.type != "restore") return "write-back";
  const Entry* of = e.restores ? EntryAt(journal, *e.restores) : nullptr;
  return of ? "restore of entry " + std::to_string(of->number) : "restore";
}

std::string Heading(const Entry& e, const Journal& journal) {
  return std::to_string(e.number) + "  " + e.time + "  " + Printable(e.node) + "  user " +
         std::to_string(e.userRecNo) + " " + Printable(e.userName) + "  TPA " + Printable(e.tpa) + "  " +
         KindText(e, journal) + ", " + OutcomeText(e);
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

void ShowChanges(const std::vector<FieldChange>& changes, Output& out) {
  for (const FieldChange& c : changes)
    out.text += "    " + Padded(c.label, 36) + " " + c.from + " -> " + c.to + (c.masked ? " (masked)" : "") + "\n";
}

std::string Place(const Entry& e, const Record& r) {
  return PlaceName(e, r) + " (" + Printable(r.name) + ", byte " + std::to_string(r.offset) + ")";
}

bool ReadJournalInto(const std::string& name, Journal& journal, Output& out) {
  if (uint16_t error = ReadJournal(name, journal)) {
    out.problems.push_back("cannot read the journal " + name + ": " + DosError(error));
    return false;
  }
  for (const std::string& p : journal.problems) out.problems.push_back(name + ": " + p);
  return true;
}

}  // namespace

int ListEntries(const std::string& name, Output& out) {
  Journal journal;
  if (!ReadJournalInto(name, journal, out)) return ExitRefused;
  for (const Entry& e : journal.entries) {
    std::string changed;
    for (const Record& r : e.records) {
      std::vector<FieldChange> changes = ChangedFields(e, r, r.before, r.after);
      if (!changes.empty()) changed += (changed.empty() ? "" : "; ") + PlaceName(e, r) + ": " + Labels(changes);
    }
    out.text += Heading(e, journal) + "  changed: " + (changed.empty() ? "nothing" : changed) + "\n";
  }
  return journal.problems.empty() ? ExitOk : ExitRefused;
}

int ShowOrApplyEntry(const std::string& name, size_t number, bool apply, const EnterNode& enter,
                     Output& out) {
  Journal journal;
  if (!ReadJournalInto(name, journal, out)) return ExitRefused;
  const Entry* found = EntryNumbered(journal, number);
  if (!found) {
    out.problems.push_back("the journal has no entry " + std::to_string(number) + " (it has " +
                           std::to_string(journal.entries.size()) + ")");
    return ExitRefused;
  }
  const Entry& e = *found;
  out.text += "Entry " + Heading(e, journal) + "\n";
  if (std::string why = enter(e.node); !why.empty()) {
    out.problems.push_back("cannot enter the node directory " + Printable(e.node) + ": " + why);
    return ExitRefused;
  }
  std::vector<RecordState> states = CheckEntry(e);
  std::vector<std::string> refusals;
  for (size_t i = 0; i < e.records.size(); ++i) {
    const Record& r = e.records[i];
    const RecordState& s = states[i];
    switch (s.holds) {
      case Holds::After:
      case Holds::PartlyWritten:
        out.text += Place(e, r) + (s.holds == Holds::After ? "" : ", partly written") + ": restoring changes\n";
        ShowChanges(ChangedFields(e, r, s.now, r.before), out);
        break;
      case Holds::Before:
        out.text += Place(e, r) + ": holds its bytes from before the entry; nothing to change\n";
        break;
      case Holds::Other: {
        std::vector<FieldChange> since = ChangedFields(e, r, r.after, s.now);
        out.text += Place(e, r) + ": changed since the entry wrote it\n";
        ShowChanges(since, out);
        refusals.push_back(PlaceName(e, r) + ": " + Labels(since));
        break;
      }
      case Holds::Unreadable:
        refusals.push_back(PlaceName(e, r) + ": cannot be read (" + DosError(s.error) + ")");
        out.text += Place(e, r) + ": cannot be read (" + DosError(s.error) + ")\n";
        break;
    }
  }
  if (!refusals.empty()) {
    std::string why;
    for (const std::string& r : refusals) why += (why.empty() ? "" : "; ") + r;
    out.problems.push_back((apply ? "refusing to restore entry " : "entry ") + std::to_string(number) +
                           (apply ? "" : " cannot be restored") + ", nothing written; changed since: " + why);
    return ExitRefused;
  }
  if (!apply) return ExitOk;
  RestoreResult result = ApplyEntry(e, states, name);
  if (!result.done) {
    out.problems.push_back(result.message);
    return ExitRefused;
  }
  out.text += result.message + "\n";
  return ExitOk;
}

}  // namespace zibrel::restore
