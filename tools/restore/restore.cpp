#include "tools/restore/restore.h"

#include <algorithm>
#include <cctype>

#include "fileio/direct_io.h"
#include "fileio/dos_layer.h"
#include "fileio/journal_file.h"
#include "hostrecords/extuser.h"
#include "hostrecords/users.h"
#include "hostrecords/users_inf.h"
#include "tools/inspect/layouts.h"

namespace zibrel::restore {

namespace {

std::string DosError(uint16_t error) { return "DOS error " + DosErrorText(error); }

bool Completed(const Entry& e) { return e.outcome && e.outcome->completed; }

std::string EntryName(const Entry& e) { return "entry " + std::to_string(e.number); }

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
}

bool Chosen(const FieldRange& f, const std::vector<std::string>& names) {
  return names.empty() ||
         std::any_of(names.begin(), names.end(), [&f](const std::string& n) { return FieldIsNamed(f, n); });
}

// ---- the entry's places against the files' layouts ----

const Record* RecordOfFile(const Entry& e, std::string_view file, std::string_view part = {}) {
  for (const Record& r : e.records)
    if (r.file == file && (part.empty() || r.part == part)) return &r;
  return nullptr;
}

std::string NameIn(ConstBytes bytes, Field f) {
  std::string name(reinterpret_cast<const char*>(bytes.data() + f.offset), f.width);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name;
}

// The bytes a name is read from: before the entry, or, for a record the
// entry appended, what it wrote.
ConstBytes NamedBytes(const Record& r, Field name) {
  return r.before.size() >= name.End() ? ConstBytes(r.before) : ConstBytes(r.after);
}

std::string PlaceText(const Record& r) {
  return r.file + " place at byte " + std::to_string(r.offset) + " (" + std::to_string(r.after.size()) + " bytes)";
}

void CheckName(const Entry& e, const Record& r, Field name, std::vector<Problem>& refusals) {
  ConstBytes bytes = NamedBytes(r, name);
  if (bytes.size() < name.End()) {
    refusals.push_back({"record-too-short", PlaceText(r) + " is too short to hold a user's name"});
    return;
  }
  std::string held = NameIn(bytes, name);
  if (held != e.userName)
    refusals.push_back({"name-mismatch", PlaceText(r) + " holds the name '" + held + "', not the entry's user '" +
                                             e.userName + "'"});
}

void CheckUsersPlace(const Entry& e, const Record& r, std::vector<Problem>& refusals) {
  const int64_t recNo = UsersRecordOf(e.userRecNo);
  const uint64_t expected = uint64_t(recNo - 1) * UsersRecordSize;
  if (r.offset != expected || r.after.size() != UsersRecordSize || r.before.size() != UsersRecordSize) {
    refusals.push_back({"place-not-in-layout", PlaceText(r) + " is not USERS record " + std::to_string(recNo) +
                                                   " (byte " + std::to_string(expected) + ", " +
                                                   std::to_string(UsersRecordSize) + " bytes)"});
    return;
  }
  CheckName(e, r, users_field::Name, refusals);
}

void CheckExtUserPlace(const Entry& e, const Record& r, std::vector<Problem>& refusals) {
  const Record* users = RecordOfFile(e, "USERS");
  if (!users || users->before.size() != UsersRecordSize) {
    refusals.push_back({"place-not-in-layout", PlaceText(r) + " cannot be checked: the entry holds no USERS record"});
    return;
  }
  const uint16_t extRecNo = ReadU16(users->before, users_field::ExtUserRecNo);
  const size_t size = r.after.size();
  const bool shaped = size >= ExtFixedSize && (size - ExtFixedSize) % ExtConfEntrySize == 0;
  if (!shaped || r.offset != uint64_t{extRecNo} * size || extRecNo == 0) {
    refusals.push_back({"place-not-in-layout", PlaceText(r) + " is not the EXTUSER record " + std::to_string(extRecNo) +
                                                   " that the USERS record names"});
    return;
  }
  CheckName(e, r, extuser_field::Name, refusals);
}

void CheckUsersInfPlace(const Entry& e, const Record& r, std::vector<Problem>& refusals) {
  const Record* users = RecordOfFile(e, "USERS");
  if (!users || users->before.size() != UsersRecordSize || e.usersInfHeader.size() != UsersInfHeaderSize) {
    refusals.push_back({"place-not-in-layout", PlaceText(r) + " cannot be checked: the entry holds no USERS record "
                                                              "or no USERS.INF header"});
    return;
  }
  const inspect::UsersInfGeometry g = inspect::UsersInfGeometryOf(e.usersInfHeader);
  const int32_t recNo = ReadI32(users->before, users_field::UsersInfRecNo);
  const uint64_t start = recNo >= 1 ? inspect::UsersInfRecordStart(g, recNo) : 0;
  const uint64_t end = start + g.recordSize;
  uint64_t expected = start;
  if (r.part == "section" && e.tpaEntry.size() == UsersInfAppEntrySize)
    expected = start + ReadU32(e.tpaEntry, users_inf_app_field::Offset);
  else if (r.part != "conferences")
    expected = end;  // no other part is ever written
  if (recNo < 1 || r.offset != expected || r.offset + r.after.size() > end)
    refusals.push_back({"place-not-in-layout",
                        PlaceText(r) + " is not the " + (r.part.empty() ? std::string("part") : r.part) +
                            " of USERS.INF record " + std::to_string(recNo) + " as the USERS record and the "
                            "USERS.INF header name it (record size " + std::to_string(g.recordSize) + ")"});
}

void CheckLayouts(const Entry& e, std::vector<Problem>& refusals) {
  for (const Record& r : e.records) {
    if (r.file == "USERS") CheckUsersPlace(e, r, refusals);
    else if (r.file == "EXTUSER") CheckExtUserPlace(e, r, refusals);
    else if (r.file == "USERS.INF") CheckUsersInfPlace(e, r, refusals);
    else refusals.push_back({"place-not-in-layout", PlaceText(r) + " is in no file a write-back writes"});
  }
}

// ---- each file where the entry found it ----

// For a DOS name with a drive that leads nowhere: the ZIBREL_DRIVE_X that
// would lead it to `path`, where the path ends in the name's directories.
std::string DriveHint(std::string_view name, const std::string& path) {
  if (name.size() < 2 || name[1] != ':' || !std::isalpha(static_cast<unsigned char>(name[0]))) return "";
  const std::string variable = std::string("ZIBREL_DRIVE_") + static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
  std::string_view rest = name.substr(2);
  while (!rest.empty() && (rest.front() == '\\' || rest.front() == '/')) rest.remove_prefix(1);
  auto same = [](char a, char b) {
    return (a == '\\' || a == '/') ? (b == '\\' || b == '/') : LowerAscii(a) == LowerAscii(b);
  };
  const bool ends = path.size() > rest.size() && (path[path.size() - rest.size() - 1] == '/' ||
                                                  path[path.size() - rest.size() - 1] == '\\') &&
                    std::equal(rest.begin(), rest.end(), path.end() - static_cast<std::ptrdiff_t>(rest.size()), same);
  if (!ends || rest.empty()) return " (" + variable + " maps drive " + std::string(name.substr(0, 2)) + ")";
  std::string root = path.substr(0, path.size() - rest.size() - 1);
  if (root.empty()) root = "/";
  const std::optional<std::string> set = Dos().Environment(variable);
  return " (" + variable + "=" + root + " would lead there" + (set && !set->empty() ? "; it is " + *set : "; it is not set") + ")";
}

// The files refused whole, so that their places are not named again.
std::vector<std::string> CheckFiles(const Entry& e, const CheckOptions& options, std::vector<Problem>& refusals,
                                    std::vector<Problem>& notes) {
  std::vector<std::string> refused;
  const TreeMap& map = options.treeMap;
  std::vector<std::pair<FileIdentity, std::string>> seen;  // under a mapping: each file once
  for (const FileId& f : e.files) {
    const std::string now = Dos().HostPathOf(f.name);
    const std::optional<std::string> mapped = map.Empty() ? std::optional<std::string>(f.path) : MappedPath(map, f.path);
    if (!mapped) {
      refused.push_back(f.file);
      refusals.push_back({"file-not-mapped", f.file + " of " + EntryName(e) + " at " + f.path +
                                                 " lies under no FROM of --map-tree"});
      continue;
    }
    const std::string where = map.Empty() ? f.path : *mapped + " (" + f.path + " under --map-tree)";
    if (map.Empty() ? now != f.path : !SameMappedPath(map, f.path, now)) {
      refused.push_back(f.file);
      refusals.push_back({"file-moved", f.file + " (" + f.name + ") now leads to " +
                                            (now.empty() ? "no host file" + DriveHint(f.name, *mapped) : now) +
                                            ", not to " + where + " where " + EntryName(e) + " wrote it"});
      continue;
    }
    DosHandle handle = NoHandle;
    FileIdentity identity;
    uint16_t error = Dos().OpenFile(f.name, AccessReadOnly | ShareDenyNone, handle);
    if (error == dos_error::None) {
      error = Dos().IdentifyFile(handle, identity);
      Dos().CloseFile(handle);
    }
    if (error != dos_error::None) {
      refused.push_back(f.file);
      refusals.push_back({"file-unreadable", f.file + " at " + where + " cannot be opened: " + DosError(error)});
    } else if (!map.Empty()) {
      // Under a mapping a copy is another file by its nature; what must
      // hold is that no two of the entry's files are one.
      auto same = std::find_if(seen.begin(), seen.end(), [&](const auto& s) { return s.first == identity; });
      if (same != seen.end()) {
        refused.push_back(f.file);
        refusals.push_back({"files-same", f.file + " and " + same->second + " of " + EntryName(e) +
                                              " lead to one file, " + now + ", under --map-tree"});
      } else if (!(identity == f.identity)) {
        notes.push_back({"file-mapped", f.file + " at " + now + " is not the file " + EntryName(e) +
                                            " wrote (a copy, or a board that moved): restoring into it under --map-tree"});
      } else {
        // A board moved whole keeps its files; a copy made of hard links
        // is no copy at all, and a rehearsal on it would write the node.
        notes.push_back({"file-mapped-is-own", f.file + " at " + now + " is the very file " + EntryName(e) +
                                                   " wrote, under another name (a board that moved, or a copy "
                                                   "made of hard links): restoring into it restores the node itself"});
      }
      seen.emplace_back(identity, f.file);
    } else if (!(identity == f.identity)) {
      const std::string text = f.file + " at " + f.path + " is another file than the one " + EntryName(e) +
                               " wrote (its identity changed: put back from a backup, or made anew)";
      if (options.acceptReplacedFiles) notes.push_back({"file-replaced", text + "; restoring into it as asked"});
      else refusals.push_back({"file-replaced", text + "; --accept-replaced-files restores into it"});
    }
  }
  return refused;
}

// ---- what each field holds ----

// Every byte as before or as after.
bool EachByteBeforeOrAfter(const Record& r, ConstBytes now, size_t begin, size_t end) {
  for (size_t i = begin; i < end; ++i)
    if (now[i] != r.after[i] && now[i] != r.before[i]) return false;
  return true;
}

bool Equal(const std::vector<Byte>& a, ConstBytes b, size_t begin, size_t end) {
  return std::equal(a.begin() + static_cast<std::ptrdiff_t>(begin), a.begin() + static_cast<std::ptrdiff_t>(end),
                    b.begin() + static_cast<std::ptrdiff_t>(begin));
}

Holds FieldHolds(const Entry& e, const Record& r, ConstBytes now, const FieldRange& f) {
  if (now.size() < f.end) return Holds::Other;
  if (Equal(r.after, now, f.begin, f.end)) return Holds::After;
  if (Equal(r.before, now, f.begin, f.end)) return Holds::Before;
  // Only a write-back that did not complete may have left a field torn.
  if (!Completed(e) && EachByteBeforeOrAfter(r, now, f.begin, f.end)) return Holds::PartlyWritten;
  return Holds::Other;
}

bool SameFile(const Entry& a, const Record& ra, const Entry& b, const Record& rb) {
  if (ra.file != rb.file) return false;
  auto pathOf = [](const Entry& e, const Record& r) {
    for (const FileId& f : e.files)
      if (f.file == r.file) return f.path;
    return std::string();
  };
  std::string pa = pathOf(a, ra), pb = pathOf(b, rb);
  if (!pa.empty() && !pb.empty()) return pa == pb;
  return a.node == b.node && SameIgnoringCase(ra.name, rb.name);
}

// The newest entry after `e` that changed a byte of the field.
size_t LaterEntryChanging(const Journal& journal, const Entry& e, const Record& r, const FieldRange& f) {
  const uint64_t from = r.offset + f.begin, to = r.offset + f.end;
  for (auto it = journal.entries.rbegin(); it != journal.entries.rend() && it->number > e.number; ++it)
    for (const Record& later : it->records) {
      if (!SameFile(e, r, *it, later)) continue;
      const uint64_t lo = std::max(from, later.offset), hi = std::min<uint64_t>(to, later.offset + later.before.size());
      for (uint64_t at = lo; at < hi; ++at)
        if (later.before[at - later.offset] != later.after[at - later.offset]) return it->number;
    }
  return 0;
}

RecordState StateOf(const Entry& e, const Record& r, const CheckOptions& options) {
  RecordState s;
  s.error = ReadFilePart(r.name, r.offset, r.after.size(), s.now);
  if (s.error != dos_error::None) return s;
  bool other = false, write = false, torn = false;
  for (const FieldRange& range : ChangedRanges(e, r)) {
    FieldState f{range, FieldHolds(e, r, s.now, range), Chosen(range, options.fields), 0};
    if (f.chosen) {
      other |= f.holds == Holds::Other;
      write |= NeedsWrite(f.holds);
      torn |= f.holds == Holds::PartlyWritten;
    }
    if (f.holds == Holds::Other && options.journal) f.laterEntry = LaterEntryChanging(*options.journal, e, r, range);
    s.fields.push_back(std::move(f));
  }
  s.holds = other ? Holds::Other : torn ? Holds::PartlyWritten : write ? Holds::After : Holds::Before;
  return s;
}

// ---- the restore ----

// The place as the restore leaves it: what it holds now, with the chosen
// fields that need it put back.
std::vector<Byte> Restored(const Record& r, const RecordState& s) {
  std::vector<Byte> bytes(s.now.begin(), s.now.begin() + static_cast<std::ptrdiff_t>(r.before.size()));
  for (const FieldState& f : s.fields)
    if (f.chosen && NeedsWrite(f.holds))
      std::copy(r.before.begin() + static_cast<std::ptrdiff_t>(f.range.begin),
                r.before.begin() + static_cast<std::ptrdiff_t>(f.range.end),
                bytes.begin() + static_cast<std::ptrdiff_t>(f.range.begin));
  return bytes;
}

// The records that need writing, grouped by file in the order first named.
std::vector<std::vector<size_t>> WritesByFile(const Entry& e, const EntryCheck& check) {
  std::vector<std::vector<size_t>> groups;
  std::vector<std::string> names;
  for (size_t i = 0; i < e.records.size(); ++i) {
    if (!NeedsWrite(check.records[i].holds)) continue;
    auto it = std::find(names.begin(), names.end(), e.records[i].name);
    if (it == names.end()) {
      names.push_back(e.records[i].name);
      groups.emplace_back();
      it = names.end() - 1;
    }
    groups[static_cast<size_t>(it - names.begin())].push_back(i);
  }
  return groups;
}

uint16_t WriteAt(DosHandle handle, uint64_t offset, ConstBytes bytes) {
  uint32_t at = 0;
  if (offset > DosPositionLimit) return dos_error::SeekError;
  uint16_t error = Dos().MoveFilePointer(handle, static_cast<int32_t>(offset), SeekFromStart, at);
  if (error != dos_error::None) return error;
  Transfer t = DirectWrite(handle, bytes);
  return t.error != dos_error::None ? t.error : t.done != bytes.size() ? dos_error::DiskFull : dos_error::None;
}

// Only the chosen fields that need it: the bytes around them stay as they are.
uint16_t WriteFileRecords(const Entry& e, const EntryCheck& check, const std::vector<size_t>& indices) {
  const std::string& name = e.records[indices.front()].name;
  DosHandle handle = NoHandle;
  uint16_t error = Dos().OpenFile(name, AccessReadWrite | ShareDenyNone, handle);
  if (error != dos_error::None) return error;
  for (size_t i : indices) {
    const Record& r = e.records[i];
    for (const FieldState& f : check.records[i].fields) {
      if (!f.chosen || !NeedsWrite(f.holds)) continue;
      error = WriteAt(handle, r.offset + f.range.begin,
                      ConstBytes(r.before).subspan(f.range.begin, f.range.end - f.range.begin));
      if (error != dos_error::None) break;
    }
    if (error != dos_error::None) break;
  }
  if (error != dos_error::None) {
    Dos().CloseFile(handle);
    return error;
  }
  return CommitAndClose(handle);
}

JournalEntry RestoreEntryFor(const Entry& e, const EntryCheck& check) {
  JournalEntry j;
  j.type = EntryRestore;
  j.id = NewEntryId();
  j.time = Dos().CurrentDateTime();
  j.node = Dos().CurrentDirectory();
  j.tpa = e.tpa;
  j.userRecNo = static_cast<int32_t>(e.userRecNo);
  j.userName = e.userName;
  j.restores = e.offset;
  j.restoresId = e.id;
  for (const TreeMapping& m : check.treeMap.mappings) j.mappedTrees.emplace_back(m.from, m.to);
  if (!e.usersInfHeader.empty()) j.layout.push_back({"usersInfHeader", e.usersInfHeader});
  if (!e.tpaEntry.empty()) j.layout.push_back({"tpaEntry", e.tpaEntry});
  for (size_t i = 0; i < e.records.size(); ++i) {
    const Record& r = e.records[i];
    const RecordState& s = check.records[i];
    // The USERS record rides along unchanged when another file is written:
    // it names the places of the others, for the checks of a later restore.
    const bool needed = NeedsWrite(s.holds);
    if (!needed && r.file != "USERS") continue;
    if (std::none_of(j.files.begin(), j.files.end(), [&](const JournalFileId& f) { return f.file == r.file; })) {
      JournalFileId id;
      id.file = r.file;
      if (IdentifyJournalledFile(r.name, id) == dos_error::None) j.files.push_back(std::move(id));
    }
    // The whole place as it is and as the restore leaves it; a file that
    // grew keeps its growth.
    std::vector<Byte> now(s.now.begin(), s.now.begin() + static_cast<std::ptrdiff_t>(r.before.size()));
    j.records.push_back({r.file, r.name, r.part, r.offset, now, needed ? Restored(r, s) : now});
  }
  return j;
}

}  // namespace

int64_t UsersRecordOf(int64_t userRecNo) { return int64_t{static_cast<uint16_t>(userRecNo - 1)} + 1; }

bool NeedsWrite(Holds holds) { return holds == Holds::After || holds == Holds::PartlyWritten; }

bool ChangesField(const Entry& e, const std::string& name) {
  for (const Record& r : e.records)
    for (const FieldRange& f : ChangedRanges(e, r))
      if (Chosen(f, {name})) return true;
  return false;
}

EntryCheck CheckEntry(const Entry& e, const CheckOptions& options) {
  EntryCheck check;
  check.treeMap = options.treeMap;
  CheckLayouts(e, check.refusals);
  const std::vector<std::string> refusedFiles = CheckFiles(e, options, check.refusals, check.notes);
  for (const Record& r : e.records) {
    check.records.push_back(StateOf(e, r, options));
    const RecordState& s = check.records.back();
    if (std::find(refusedFiles.begin(), refusedFiles.end(), r.file) != refusedFiles.end())
      continue;
    if (s.error != dos_error::None)
      check.refusals.push_back({"file-unreadable", PlaceName(e, r) + " (" + r.name + ") cannot be read: " + DosError(s.error)});
    else if (s.now.size() < r.before.size())
      check.refusals.push_back({"file-shorter", PlaceName(e, r) + " (" + r.name + ") ends before the place ends"});
  }
  std::string conflicts;
  for (size_t i = 0; i < e.records.size(); ++i)
    if (std::find(refusedFiles.begin(), refusedFiles.end(), e.records[i].file) == refusedFiles.end())
      for (const FieldState& f : check.records[i].fields)
        if (f.chosen && f.holds == Holds::Other)
          conflicts += (conflicts.empty() ? "" : "; ") + PlaceName(e, e.records[i]) + ": " + f.range.label +
                       (f.laterEntry ? " (changed by entry " + std::to_string(f.laterEntry) + ")" : "");
  if (!conflicts.empty())
    check.refusals.push_back({"field-conflict", "changed since " + EntryName(e) + ": " + conflicts});
  return check;
}

bool Restorable(const EntryCheck& check) { return check.refusals.empty(); }

RestoreResult ApplyEntry(const Entry& e, const EntryCheck& check, std::string_view journalName) {
  if (check.records.size() != e.records.size() || !Restorable(check))
    return {false, false, "refused", "the records no longer hold what " + EntryName(e) + " wrote; nothing written"};
  std::vector<std::vector<size_t>> groups = WritesByFile(e, check);
  if (groups.empty())
    return {true, false, "", "every field already holds its value from before " + EntryName(e) + "; nothing written"};
  JournalFile journal;
  if (uint16_t error = journal.Open(journalName, e.records.front().name))
    return {false, false, "journal-unwritable",
            "cannot open the journal " + std::string(journalName) + ": " + DosError(error) + "; nothing written"};
  uint64_t entryOffset = 0;
  const JournalEntry restore = RestoreEntryFor(e, check);
  if (uint16_t error = journal.Append(JournalEntryLine(restore), entryOffset)) {
    journal.Close();
    return {false, false, "journal-unwritable",
            "cannot write the journal " + std::string(journalName) + ": " + DosError(error) + "; nothing written"};
  }
  JournalOutcome outcome;
  outcome.entry = entryOffset;
  outcome.entryId = restore.id;
  RestoreResult result{true, true, "", ""};
  for (const std::vector<size_t>& group : groups) {
    const Record& first = e.records[group.front()];
    if (uint16_t error = WriteFileRecords(e, check, group)) {
      outcome.message = first.file + " (" + first.name + "): " + DosError(error);
      outcome.writing = first.file;
      result = {false, true, "write-failed", "writing " + outcome.message + "; the files named before it are restored"};
      break;
    }
    outcome.written.push_back(first.file);
  }
  outcome.time = Dos().CurrentDateTime();
  outcome.completed = result.done;
  uint64_t offset = 0;
  uint16_t error = journal.Append(JournalOutcomeLine(outcome), offset);
  uint16_t closeError = journal.Close();
  if (error == dos_error::None) error = closeError;
  if (result.done && error != dos_error::None)
    result = {false, true, "outcome-unjournalled",
              EntryName(e) + " is restored, but its outcome could not be journalled: " + DosError(error)};
  if (result.done) result.message = EntryName(e) + " restored";
  return result;
}

}  // namespace zibrel::restore
