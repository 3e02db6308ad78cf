/*
 * Decides whether a journal entry can be undone, and undoes it. CheckEntry first holds the entry
 * against the file layouts and the files it recorded, then reads the places that may be read and
 * classes their changed fields by comparing the bytes now with the entry's before and after
 * images. What stands in the way becomes a refusal in the EntryCheck. ApplyEntry takes that check,
 * journals a restore entry, writes the before bytes of the fields that need them, and journals the
 * outcome. The check's record states run parallel to the entry's records, index for index, so both
 * must come from the same entry.
 */
#include "tools/restore/restore.h"

#include <algorithm>
#include <cctype>
#include <map>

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

// An entry with no outcome counts as not completed, the same as one whose outcome says it failed.
// FieldHolds then accepts torn fields, and StandingRestoresOf passes such a restore over.
bool Completed(const Entry& e) { return e.outcome && e.outcome->completed; }

std::string EntryName(const Entry& e) { return "entry " + std::to_string(e.number); }

// Folds A to Z and leaves other bytes as they are, whatever the locale, so names with bytes above
// 127 match only when those bytes are equal.
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
}

// An empty list chooses every field; otherwise one matching name is enough.
bool Chosen(const FieldRange& f, const std::vector<std::string>& names) {
  return names.empty() ||
         std::any_of(names.begin(), names.end(), [&f](const std::string& n) { return FieldIsNamed(f, n); });
}

// The refusals from `from` on concern this file, or this place of it.
void Concern(std::vector<Problem>& refusals, size_t from, std::string_view file,
             std::optional<uint64_t> place = std::nullopt) {
  // Callers note refusals.size() before a check and pass it as `from`, so the refusals of earlier
  // checks keep their own file and place. Both members are overwritten: a call without a place
  // clears it.
  for (size_t i = from; i < refusals.size(); ++i) {
    refusals[i].file = std::string(file);
    refusals[i].place = place;
  }
}

// ---- the entry's places against the files' layouts ----

const Record* RecordOfFile(const Entry& e, std::string_view file, std::string_view part = {}) {
  // The first match wins, and an empty part accepts any part. The pointer leads into e.records and
  // lives no longer than the entry does.
  for (const Record& r : e.records)
    if (r.file == file && (part.empty() || r.part == part)) return &r;
  return nullptr;
}

// The field must lie wholly inside `bytes`; callers compare the size with End() first, as nothing
// is measured here. Trailing spaces are the padding and are dropped, while spaces inside the name
// stay.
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
  // NamedBytes falls back to the after image without measuring it, so its length is tested here
  // before NameIn reads from it.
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
  // UsersRecordOf gives 1 to 65536, so recNo - 1 cannot go below zero. User record 3, for example,
  // must begin at twice UsersRecordSize. Both images must be a full record long, which also
  // refuses a USERS record that the entry appended.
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
  // The EXTUSER record number comes from the entry's own USERS record as it was before the write,
  // not from the file as it is now; CheckOwnerNow compares the two later.
  const uint16_t extRecNo = ReadU16(users->before, users_field::ExtUserRecNo);
  const size_t size = r.after.size();
  // The record length is taken from the entry: a fixed part and a whole number of conference
  // entries. The size comparison must come first, because the unsigned subtraction would wrap for
  // a shorter record.
  const bool shaped = size >= ExtFixedSize && (size - ExtFixedSize) % ExtConfEntrySize == 0;
  // Places count from zero here, unlike in USERS: record 3 begins at three times the record
  // length. Number 0 is refused even where the offset would fit.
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
  // A record number below 1 gets a start of 0 just to keep the arithmetic defined; the test on
  // recNo further down refuses it whatever the offset is.
  const uint64_t start = recNo >= 1 ? inspect::UsersInfRecordStart(g, recNo) : 0;
  const uint64_t end = start + g.recordSize;
  uint64_t expected = start;
  // A conferences part begins at the record's start, and a section begins at the tpaEntry's Offset
  // counted from there. Another part, or a section whose tpaEntry has the wrong size, gets the
  // record's end as its expected place: a place with at least one byte then either begins
  // elsewhere or runs past the end, and is refused.
  if (r.part == "section" && e.tpaEntry.size() == UsersInfAppEntrySize)
    expected = start + ReadU32(e.tpaEntry, users_inf_app_field::Offset);
  else if (r.part != "conferences")
    expected = end;  // no other part is ever written
  // The second bound matters for a part that begins in the right place but is too long: it would
  // reach into the next user's USERS.INF record.
  if (recNo < 1 || r.offset != expected || r.offset + r.after.size() > end)
    refusals.push_back({"place-not-in-layout",
                        PlaceText(r) + " is not the " + (r.part.empty() ? std::string("part") : r.part) +
                            " of USERS.INF record " + std::to_string(recNo) + " as the USERS record and the "
                            "USERS.INF header name it (record size " + std::to_string(g.recordSize) + ")"});
}

void CheckLayouts(const Entry& e, std::vector<Problem>& refusals) {
  for (const Record& r : e.records) {
    // Marks where this record's refusals begin, so that Concern can tag them with its file and
    // byte offset, whichever of the checks made them.
    const size_t from = refusals.size();
    if (r.file == "USERS") CheckUsersPlace(e, r, refusals);
    else if (r.file == "EXTUSER") CheckExtUserPlace(e, r, refusals);
    else if (r.file == "USERS.INF") CheckUsersInfPlace(e, r, refusals);
    else refusals.push_back({"place-not-in-layout", PlaceText(r) + " is in no file a write-back writes"});
    Concern(refusals, from, r.file, r.offset);
  }
}

// ---- each record's file among the files the entry recorded ----

// The last part of a DOS name: after its last backslash, slash or colon.
std::string_view LastPart(std::string_view name) {
  // C:\PCB\USERS and C:USERS both give USERS; a name that ends in a separator gives an empty view.
  // The result points into the caller's string.
  const size_t at = name.find_last_of("\\/:");
  return at == std::string_view::npos ? name : name.substr(at + 1);
}

const FileId* RecordedFile(const Entry& e, std::string_view file) {
  for (const FileId& f : e.files)
    if (f.file == file) return &f;
  return nullptr;
}

// A record is read and written only through the file the entry recorded
// for its kind, whose path and identity the file checks verify: its name
// must be that file's name, byte for byte. An entry of an older journal
// records no files, so nothing vouches for where its records would go: it
// is never restored, and a record of it is read (to show what it holds)
// only where its name ends in the file's own name. Returns, for each
// record, whether it may be read.
std::vector<bool> CheckRecordsInFiles(const Entry& e, std::vector<Problem>& refusals) {
  if (e.files.empty() && !e.records.empty())
    refusals.push_back({"record-not-in-files", "the entry records no files (a journal of an older version): where "
                                               "its records would be written cannot be checked"});
  // RecordedFile takes the first file of a kind. With two of them, a record could be held against
  // one while the other went unnoticed, so duplicates are refused here.
  for (const char* kind : {"USERS", "EXTUSER", "USERS.INF"})
    if (std::count_if(e.files.begin(), e.files.end(), [&](const FileId& f) { return f.file == kind; }) > 1)
      refusals.push_back({"record-not-in-files", "the entry records more than one " + std::string(kind) + " file", kind});
  std::vector<bool> tied;
  for (const Record& r : e.records) {
    const size_t from = refusals.size();
    const FileId* f = RecordedFile(e, r.file);
    bool ok = false;
    if (e.files.empty()) {
      ok = SameIgnoringCase(LastPart(r.name), r.file);
      if (!ok)
        refusals.push_back({"record-not-in-files", PlaceText(r) + " names the file " + r.name + ", which is no " +
                                                       r.file + " file"});
    } else if (!f) {
      refusals.push_back({"record-not-in-files", PlaceText(r) + " names the file " + r.name +
                                                     ", but the entry records no " + r.file + " file"});
    } else {
      ok = f->name == r.name;
      if (!ok)
        refusals.push_back({"record-not-in-files", PlaceText(r) + " names the file " + r.name + ", not the " +
                                                       r.file + " file " + f->name + " that the entry records"});
    }
    Concern(refusals, from, r.file, r.offset);
    // One value is pushed per record, in order, so that callers can index the result by record. A
    // record of a fourth kind gets false even when its name agrees with a recorded file.
    tied.push_back(ok && (r.file == "USERS" || r.file == "EXTUSER" || r.file == "USERS.INF"));
  }
  return tied;
}

// The files a restore would write are three files, none of them the
// journal or one of the node's own files, whatever names lead to them.
void CheckTargets(const Entry& e, const CheckOptions& options, const std::vector<bool>& tied,
                  std::vector<Problem>& refusals) {
  struct Target {
    std::string file, name;
    FileIdentity identity;
  };
  std::vector<Target> targets;
  for (size_t i = 0; i < e.records.size(); ++i) {
    const Record& r = e.records[i];
    // Records whose names are not vouched for are not looked up at all. A file and name pair
    // already listed is skipped, so two parts of one USERS.INF make one target and are not
    // reported as a clash.
    if (!tied[i] ||
        std::any_of(targets.begin(), targets.end(), [&](const Target& t) { return t.file == r.file && t.name == r.name; }))
      continue;
    Target t{r.file, r.name, {}};
    // One that cannot be identified is named by the file checks or the read.
    if (Dos().IdentifyNamedFile(r.name, t.identity) == dos_error::None) targets.push_back(std::move(t));
  }
  std::vector<std::pair<std::string, std::string>> others;  // what it is, its name
  if (!options.journalName.empty()) others.push_back({"the journal", options.journalName});
  // These names carry no directory, so they are looked up in the current one: the node's directory
  // must be current when the check runs. A name that cannot be identified is passed over in the
  // loop below.
  for (const char* own : {"USERS.SYS", "PCBOARD.SYS", "PCBOARD.DAT"}) others.push_back({"the node's " + std::string(own), own});
  for (size_t i = 0; i < targets.size(); ++i) {
    const size_t from = refusals.size();
    // Comparing with earlier targets alone names each pair once. Identities are compared rather
    // than names, since two different names can lead to one file.
    for (size_t j = 0; j < i; ++j)
      if (targets[j].file != targets[i].file && targets[j].identity == targets[i].identity)
        refusals.push_back({"file-not-a-user-file", targets[i].file + " (" + targets[i].name + ") and " +
                                                        targets[j].file + " (" + targets[j].name + ") are one file"});
    for (const auto& [what, name] : others) {
      FileIdentity identity;
      if (Dos().IdentifyNamedFile(name, identity) == dos_error::None && identity == targets[i].identity)
        refusals.push_back({"file-not-a-user-file", targets[i].file + " (" + targets[i].name + ") is " + what});
    }
    Concern(refusals, from, targets[i].file);
  }
}

// ---- each file where the entry found it ----

// For a DOS name with a drive that leads nowhere: the ZIBREL_DRIVE_X that
// would lead it to `path`, where the path ends in the name's directories.
std::string DriveHint(std::string_view name, const std::string& path) {
  // A name without a drive letter does not depend on a drive mapping, so it gets no hint.
  if (name.size() < 2 || name[1] != ':' || !std::isalpha(static_cast<unsigned char>(name[0]))) return "";
  const std::string variable = std::string("ZIBREL_DRIVE_") + static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
  std::string_view rest = name.substr(2);
  while (!rest.empty() && (rest.front() == '\\' || rest.front() == '/')) rest.remove_prefix(1);
  auto same = [](char a, char b) {
    return (a == '\\' || a == '/') ? (b == '\\' || b == '/') : LowerAscii(a) == LowerAscii(b);
  };
  // The character before the matching tail must be a separator, so that a tail cannot match in the
  // middle of a directory's name. For C:\PCB\USERS and /srv/pcb/users the rest is PCB\USERS, nine
  // characters; the path has a slash at index 4 and its tail matches without regard to case or
  // kind of slash, which leaves /srv as the root.
  const bool ends = path.size() > rest.size() && (path[path.size() - rest.size() - 1] == '/' ||
                                                  path[path.size() - rest.size() - 1] == '\\') &&
                    std::equal(rest.begin(), rest.end(), path.end() - static_cast<std::ptrdiff_t>(rest.size()), same);
  if (!ends || rest.empty()) return " (" + variable + " maps drive " + std::string(name.substr(0, 2)) + ")";
  std::string root = path.substr(0, path.size() - rest.size() - 1);
  // A path such as /pcb/users leaves nothing before its separator, and the root directory is then
  // what the variable would have to name.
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
    // One file: at its path (or its mapped one), and the same file.
    auto checkOne = [&] {
      const std::string now = Dos().HostPathOf(f.name);
      // Without a mapping the expected path is the recorded one, so the refusal for an unmapped
      // file can arise only under --map-tree.
      const std::optional<std::string> mapped = map.Empty() ? std::optional<std::string>(f.path) : MappedPath(map, f.path);
      if (!mapped) {
        refused.push_back(f.file);
        refusals.push_back({"file-not-mapped", f.file + " of " + EntryName(e) + " at " + f.path +
                                                   " lies under no FROM of --map-tree"});
        return;
      }
      const std::string where = map.Empty() ? f.path : *mapped + " (" + f.path + " under --map-tree)";
      // The path is compared before the file is opened, so a name that now leads elsewhere is
      // refused without opening what it leads to.
      if (map.Empty() ? now != f.path : !SameMappedPath(map, f.path, now)) {
        refused.push_back(f.file);
        refusals.push_back({"file-moved", f.file + " (" + f.name + ") now leads to " +
                                              (now.empty() ? "no host file" + DriveHint(f.name, *mapped) : now) +
                                              ", not to " + where + " where " + EntryName(e) + " wrote it"});
        return;
      }
      DosHandle handle = NoHandle;
      FileIdentity identity;
      // The file is opened just to take its identity and closed again at once. A failure to
      // identify it is reported in the same way as a failure to open it.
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
        // Recorded after the search above, so a file is compared with the earlier ones and not
        // with itself.
        seen.emplace_back(identity, f.file);
      } else if (!(identity == f.identity)) {
        const std::string text = f.file + " at " + f.path + " is another file than the one " + EntryName(e) +
                                 " wrote (its identity changed: put back from a backup, or made anew)";
        // A replaced file is not added to `refused`, unlike a moved or unreadable one. Its places
        // are therefore still checked, and field conflicts in it are reported beside this refusal
        // or note.
        if (options.acceptReplacedFiles) notes.push_back({"file-replaced", text + "; restoring into it as asked"});
        else refusals.push_back({"file-replaced", text + "; --accept-replaced-files restores into it"});
      }
    };
    const size_t from = refusals.size();
    // The check is a lambda so that its early returns still reach Concern, which tags whatever it
    // refused with this file.
    checkOne();
    Concern(refusals, from, f.file);
  }
  return refused;
}

// ---- what each field holds ----

// Every byte as before or as after.
bool EachByteBeforeOrAfter(const Record& r, ConstBytes now, size_t begin, size_t end) {
  // With before 01 02 and after 03 04, the bytes 03 02 pass and 03 05 do not. The range is half
  // open, and `now` must reach `end`, which FieldHolds tests before it calls this.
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
  // Whole matches come first, and a mixture is judged last. If 0A 00 was changed to 05 01 and the
  // field now holds 05 00, it matches neither image: that is PartlyWritten for an entry that did
  // not complete, but Other, a conflict, for one that did.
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
  // Recorded host paths decide when both entries have one, so two nodes that reach a shared file
  // by different DOS names still match. Otherwise the node directory and the DOS name must both
  // agree, as the same name can mean different files on two nodes.
  if (!pa.empty() && !pb.empty()) return pa == pb;
  return a.node == b.node && SameIgnoringCase(ra.name, rb.name);
}

// The newest entry after `e` that changed a byte of the field.
size_t LaterEntryChanging(const Journal& journal, const Entry& e, const Record& r, const FieldRange& f) {
  const uint64_t from = r.offset + f.begin, to = r.offset + f.end;
  // Walks from the journal's end and stops at the first number not above e's, so it relies on
  // entry numbers rising through the journal.
  for (auto it = journal.entries.rbegin(); it != journal.entries.rend() && it->number > e.number; ++it)
    for (const Record& later : it->records) {
      if (!SameFile(e, r, *it, later)) continue;
      // The overlap in file positions: a field at bytes 100 to 104 and a later record that begins
      // at 102 share 102 and 103. With no overlap lo is not below hi and the loop does not run.
      // Bytes the later entry merely covered without changing do not count.
      const uint64_t lo = std::max(from, later.offset), hi = std::min<uint64_t>(to, later.offset + later.before.size());
      for (uint64_t at = lo; at < hi; ++at)
        if (later.before[at - later.offset] != later.after[at - later.offset]) return it->number;
    }
  return 0;
}

// The standing restore that put the field back already: one that lists it,
// or one of an older journal that recorded the field's place.
size_t RestoredBy(const std::vector<const Entry*>& standing, const Record& r, const FieldRange& f) {
  // `standing` runs newest first, so the number returned is that of the newest restore that covers
  // the field; 0 means none does.
  for (const Entry* restore : standing) {
    // A restore without a field list is taken to have put back the whole place, so the same file
    // and offset are enough for each field in it.
    if (!restore->restoredFields) {
      for (const Record& recorded : restore->records)
        if (recorded.file == r.file && recorded.offset == r.offset) return restore->number;
      continue;
    }
    // The names were journalled by RestoreEntryFor through FieldName. A field whose FieldName
    // changes would no longer be found here and would count as not yet restored.
    for (const RestoredPlace& p : *restore->restoredFields)
      if (p.file == r.file && p.offset == r.offset &&
          std::find(p.fields.begin(), p.fields.end(), FieldName(f)) != p.fields.end())
        return restore->number;
  }
  return 0;
}

RecordState StateOf(const Entry& e, const Record& r, const CheckOptions& options,
                    const std::vector<const Entry*>& standing) {
  RecordState s;
  s.error = ReadFilePart(r.name, r.offset, r.after.size(), s.now);
  // After a read error there are no field states at all. CheckEntry turns the error into a refusal
  // unless the file is already refused.
  if (s.error != dos_error::None) return s;
  bool other = false, write = false, torn = false;
  for (const FieldRange& range : ChangedRanges(e, r)) {
    FieldState f{range, FieldHolds(e, r, s.now, range), Chosen(range, options.fields), 0,
                 RestoredBy(standing, r, range)};
    // Fields that were not asked for, or that a standing restore already put back, have no say in
    // the record's state. A change in one of them neither blocks the restore nor causes a write.
    if (Active(f)) {
      other |= f.holds == Holds::Other;
      write |= NeedsWrite(f.holds);
      torn |= f.holds == Holds::PartlyWritten;
    }
    // Looked up for inactive fields too, which do not count as conflicts but still carry the
    // number.
    if (f.holds == Holds::Other && options.journal) f.laterEntry = LaterEntryChanging(*options.journal, e, r, range);
    s.fields.push_back(std::move(f));
  }
  // The worst state wins: one conflicting field makes the record Other even when its neighbours
  // could be written. A torn field outranks one that is wholly After, and a record with no active
  // field ends as Before, with nothing to write.
  s.holds = other ? Holds::Other : torn ? Holds::PartlyWritten : write ? Holds::After : Holds::Before;
  return s;
}

// ---- whose the records are now ----

std::string NameNow(const RecordState& s, Field name) {
  return s.now.size() >= name.End() ? NameIn(s.now, name) : std::string();
}

// The records as they are now must still be the entry's user's: a record
// given to another person since (its name in USERS changed, and in EXTUSER
// where the entry wrote there), or a USERS record that now names other
// EXTUSER or USERS.INF records than the ones the entry wrote, would carry
// the old caller's values into someone else's.
void CheckOwnerNow(const Entry& e, const EntryCheck& check, const std::vector<std::string>& refusedFiles,
                   std::vector<Problem>& refusals) {
  // A place that was not read or whose file is refused says nothing about its owner, and its
  // problem has been named already.
  auto usable = [&](size_t i) {
    const RecordState& s = check.records[i];
    return s.read && s.error == dos_error::None &&
           std::find(refusedFiles.begin(), refusedFiles.end(), e.records[i].file) == refusedFiles.end();
  };
  const RecordState* users = nullptr;
  for (size_t i = 0; i < e.records.size(); ++i) {
    const Record& r = e.records[i];
    if (!usable(i) || (r.file != "USERS" && r.file != "EXTUSER")) continue;
    const RecordState& s = check.records[i];
    const Field name = r.file == "USERS" ? users_field::Name : extuser_field::Name;
    if (s.now.size() < name.End()) continue;  // named as a file that ends early
    if (r.file == "USERS") users = &s;
    const std::string now = NameNow(s, name);
    if (now != e.userName)
      refusals.push_back({"record-reassigned",
                          PlaceName(e, r) + " now holds the name '" + now + "', not the name '" + e.userName +
                              "' of the entry's user",
                          r.file, r.offset});
  }
  const Record* usersRecord = RecordOfFile(e, "USERS");
  // Without a full USERS record both in the entry and in the file, the pointers to the other files
  // cannot be compared, and the fields would be read past the end.
  if (!users || !usersRecord || usersRecord->before.size() < UsersRecordSize || users->now.size() < UsersRecordSize)
    return;
  // If the USERS record named EXTUSER record 12 and now names 15, that matters only when the entry
  // holds an EXTUSER record; otherwise nothing in that file would be written.
  auto pointsElsewhere = [&](const char* file, const std::string& was, const std::string& now) {
    if (RecordOfFile(e, file) && was != now)
      refusals.push_back({"record-reassigned",
                          PlaceName(e, *usersRecord) + " now names " + file + " record " + now + ", not record " +
                              was + " that the entry wrote",
                          file});
  };
  pointsElsewhere("EXTUSER",
                  std::to_string(ReadU16(usersRecord->before, users_field::ExtUserRecNo)),
                  std::to_string(ReadU16(users->now, users_field::ExtUserRecNo)));
  pointsElsewhere("USERS.INF",
                  std::to_string(ReadI32(usersRecord->before, users_field::UsersInfRecNo)),
                  std::to_string(ReadI32(users->now, users_field::UsersInfRecNo)));
}

// ---- the restore ----

// The place as the restore leaves it: what it holds now, with the chosen
// fields that need it put back.
std::vector<Byte> Restored(const Record& r, const RecordState& s) {
  // The place must hold at least before.size() bytes. CheckEntry refuses a shorter one and
  // ApplyEntry goes no further with a refusal, so the iterator stays in range. For bytes 11 22 33
  // with one active field in the middle that held 99 before, the result is 11 99 33.
  std::vector<Byte> bytes(s.now.begin(), s.now.begin() + static_cast<std::ptrdiff_t>(r.before.size()));
  for (const FieldState& f : s.fields)
    if (Active(f) && NeedsWrite(f.holds))
      std::copy(r.before.begin() + static_cast<std::ptrdiff_t>(f.range.begin),
                r.before.begin() + static_cast<std::ptrdiff_t>(f.range.end),
                bytes.begin() + static_cast<std::ptrdiff_t>(f.range.begin));
  return bytes;
}

// The records that need writing, grouped by file in the order first named.
std::vector<std::vector<size_t>> WritesByFile(const Entry& e, const EntryCheck& check) {
  // `groups` and `names` grow together, so a name's position is also its group's. Records for
  // USERS, USERS.INF and USERS.INF again give the groups {0} and {1, 2}, and each file is opened
  // once for its writes.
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
  // Tested before the cast below, which would otherwise turn a large offset into a wrong or
  // negative position.
  if (offset > DosPositionLimit) return dos_error::SeekError;
  uint16_t error = Dos().MoveFilePointer(handle, static_cast<int32_t>(offset), SeekFromStart, at);
  if (error != dos_error::None) return error;
  Transfer t = DirectWrite(handle, bytes);
  // A short write can come back without an error code, which is how DOS reports a full disk.
  // Without the count comparison it would pass for success.
  return t.error != dos_error::None ? t.error : t.done != bytes.size() ? dos_error::DiskFull : dos_error::None;
}

// Only the chosen fields that need it: the bytes around them stay as they are.
uint16_t WriteFileRecords(const Entry& e, const EntryCheck& check, const std::vector<size_t>& indices) {
  // `indices` must not be empty and its records must share one name, as WritesByFile arranges;
  // just the first name is opened.
  const std::string& name = e.records[indices.front()].name;
  DosHandle handle = NoHandle;
  uint16_t error = Dos().OpenFile(name, AccessReadWrite | ShareDenyNone, handle);
  if (error != dos_error::None) return error;
  for (size_t i : indices) {
    const Record& r = e.records[i];
    for (const FieldState& f : check.records[i].fields) {
      if (!Active(f) || !NeedsWrite(f.holds)) continue;
      error = WriteAt(handle, r.offset + f.range.begin,
                      ConstBytes(r.before).subspan(f.range.begin, f.range.end - f.range.begin));
      if (error != dos_error::None) break;
    }
    if (error != dos_error::None) break;
  }
  if (error != dos_error::None) {
    // Fields written before the error stay written. ApplyEntry journals the file as the one it was
    // writing, so that its state can be told later.
    Dos().CloseFile(handle);
    return error;
  }
  // The commit's error is passed on, so the file counts as restored only after its data has been
  // committed and the handle closed.
  return CommitAndClose(handle);
}

// A restore is journalled as an entry in its own right, with the bytes now as its before image and
// the restored bytes as its after image, so it can itself be undone. The entry must be built
// before any file is written, since it relies on the states in `check`.
JournalEntry RestoreEntryFor(const Entry& e, const EntryCheck& check) {
  JournalEntry j;
  j.type = EntryRestore;
  j.id = NewEntryId();
  j.time = Dos().CurrentDateTime();
  j.node = Dos().CurrentDirectory();
  j.tpa = e.tpa;
  j.userRecNo = static_cast<int32_t>(e.userRecNo);
  j.userName = e.userName;
  // The offset is what StandingRestoresOf follows from a restore to the entry it undid.
  j.restores = e.offset;
  j.restoresId = e.id;
  // The mapping is kept with the restore so that one made on a mapped copy is not mistaken for one
  // made on the node; SameTrees compares them.
  for (const TreeMapping& m : check.treeMap.mappings) j.mappedTrees.emplace_back(m.from, m.to);
  // Copied from the original entry, because CheckUsersInfPlace needs both to work out where a
  // USERS.INF part belongs when this restore is undone in turn.
  if (!e.usersInfHeader.empty()) j.layout.push_back({"usersInfHeader", e.usersInfHeader});
  if (!e.tpaEntry.empty()) j.layout.push_back({"tpaEntry", e.tpaEntry});
  for (size_t i = 0; i < e.records.size(); ++i) {
    const Record& r = e.records[i];
    const RecordState& s = check.records[i];
    // The USERS record rides along unchanged when another file is written:
    // it names the places of the others, for the checks of a later restore.
    const bool needed = NeedsWrite(s.holds);
    if (!needed && r.file != "USERS") continue;
    // Several records may share a file, and it is listed once: CheckRecordsInFiles refuses an
    // entry with two files of a kind.
    if (std::none_of(j.files.begin(), j.files.end(), [&](const JournalFileId& f) { return f.file == r.file; })) {
      JournalFileId id;
      id.file = r.file;
      if (IdentifyJournalledFile(r.name, id) == dos_error::None) j.files.push_back(std::move(id));
    }
    if (needed) {
      JournalRestoredPlace place{r.file, r.offset, {}};
      // Lists just the fields this restore writes. Fields left out, because they were not chosen
      // or already held their old value, do not count as restored by it.
      for (const FieldState& f : s.fields)
        if (Active(f) && NeedsWrite(f.holds)) place.fields.push_back(FieldName(f.range));
      j.restoredFields.push_back(std::move(place));
    }
    // The whole place as it is and as the restore leaves it; a file that
    // grew keeps its growth.
    std::vector<Byte> now(s.now.begin(), s.now.begin() + static_cast<std::ptrdiff_t>(r.before.size()));
    // Both images are cut to the length of the entry's before image. A USERS record that merely
    // rides along gets two equal images and so shows no change.
    j.records.push_back({r.file, r.name, r.part, r.offset, now, needed ? Restored(r, s) : now});
  }
  return j;
}

}  // namespace

// Keeps the low 16 bits of the number less one, so the result runs from 1 to 65536: 1 gives 1,
// 65536 gives 65536, 65537 comes round to 1, and 0 gives 65536.
int64_t UsersRecordOf(int64_t userRecNo) {
  // In unsigned arithmetic, which wraps where a signed one would overflow.
  return int64_t{static_cast<uint16_t>(static_cast<uint64_t>(userRecNo) - 1)} + 1;
}

// Before needs no write, and Other must not get one, as it would overwrite a value that the entry
// did not put there.
bool NeedsWrite(Holds holds) { return holds == Holds::After || holds == Holds::PartlyWritten; }

bool ChangesField(const Entry& e, const std::string& name) {
  for (const Record& r : e.records)
    for (const FieldRange& f : ChangedRanges(e, r))
      if (Chosen(f, {name})) return true;
  return false;
}

namespace {

std::vector<bool> CheckEntryItself(const Entry& e, const CheckOptions& options, std::vector<Problem>& refusals,
                                   std::vector<Problem>& notes, std::vector<std::string>& refusedFiles) {
  // The checks run on after a refusal, so that one pass names the problems of all of them.
  // CheckRecordsInFiles must come before CheckTargets, which looks up just the names that it tied
  // to a recorded file.
  CheckLayouts(e, refusals);
  std::vector<bool> tied = CheckRecordsInFiles(e, refusals);
  refusedFiles = CheckFiles(e, options, refusals, notes);
  CheckTargets(e, options, tied, refusals);
  return tied;
}

}  // namespace

// Judges the entry and its files without reading what the records hold, so field conflicts and
// reassigned records do not show here. The notes are dropped.
std::vector<Problem> EntryRefusals(const Entry& e, const CheckOptions& options) {
  std::vector<Problem> refusals, notes;
  std::vector<std::string> refusedFiles;
  CheckEntryItself(e, options, refusals, notes, refusedFiles);
  return refusals;
}

EntryCheck CheckEntry(const Entry& e, const CheckOptions& options) {
  EntryCheck check;
  check.treeMap = options.treeMap;
  std::vector<std::string> refusedFiles;
  const std::vector<bool> tied = CheckEntryItself(e, options, check.refusals, check.notes, refusedFiles);
  // Without a journal no restore is known, and fields count as not yet put back.
  const std::vector<const Entry*> standing =
      options.journal ? StandingRestoresOf(*options.journal, e, options.treeMap) : std::vector<const Entry*>();
  for (size_t i = 0; i < e.records.size(); ++i) {
    const Record& r = e.records[i];
    if (!tied[i]) {
      // Never read through a name the entry's files do not vouch for.
      RecordState unread;
      // A placeholder is still pushed for a record that must not be read, because the states are
      // indexed by the entry's record numbers.
      unread.read = false;
      check.records.push_back(std::move(unread));
      continue;
    }
    check.records.push_back(StateOf(e, r, options, standing));
    const RecordState& s = check.records.back();
    // The place of a refused file was still read and its state kept, but it adds no further
    // refusals.
    if (std::find(refusedFiles.begin(), refusedFiles.end(), r.file) != refusedFiles.end())
      continue;
    if (s.error != dos_error::None)
      check.refusals.push_back({"file-unreadable", PlaceName(e, r) + " (" + r.name + ") cannot be read: " + DosError(s.error),
                                r.file, r.offset});
    else if (s.now.size() < r.before.size())
      check.refusals.push_back({"file-shorter", PlaceName(e, r) + " (" + r.name + ") ends before the place ends", r.file,
                                r.offset});
  }
  // Needs the states of all records, since the USERS record decides which EXTUSER and USERS.INF
  // records belong to the user; hence it runs after the loop.
  CheckOwnerNow(e, check, refusedFiles, check.refusals);
  std::string conflicts;
  for (size_t i = 0; i < e.records.size(); ++i)
    if (std::find(refusedFiles.begin(), refusedFiles.end(), e.records[i].file) == refusedFiles.end())
      for (const FieldState& f : check.records[i].fields)
        if (Active(f) && f.holds == Holds::Other)
          conflicts += (conflicts.empty() ? "" : "; ") + PlaceName(e, e.records[i]) + ": " + f.range.label +
                       (f.laterEntry ? " (changed by entry " + std::to_string(f.laterEntry) + ")" : "");
  if (!conflicts.empty())
    check.refusals.push_back({"field-conflict", "changed since " + EntryName(e) + ": " + conflicts});
  return check;
}

// Notes do not count, so a replaced file accepted by option or a mapped copy can still be restored
// into.
bool Restorable(const EntryCheck& check) { return check.refusals.empty(); }

// The one test for whether a field takes part: conflicts, writes and the journalled field list go
// by it, and they must agree.
bool Active(const FieldState& f) { return f.chosen && !f.restoredBy; }

// This text goes into the journal and is compared again by RestoredBy, so both sides have to use
// this function.
std::string FieldName(const FieldRange& f) { return f.key.empty() ? f.label : f.key; }

size_t RestoredAlreadyBy(const EntryCheck& check) {
  size_t by = 0;
  for (const RecordState& s : check.records)
    for (const FieldState& f : s.fields) {
      if (!f.chosen) continue;
      // One chosen field that is not restored makes the answer 0, as does having no chosen field.
      // Fields put back by entries 5 and 8 give 8, the later one.
      if (!f.restoredBy) return 0;
      by = std::max(by, f.restoredBy);
    }
  return by;
}

bool SameTrees(const Entry& e, const TreeMap& map) {
  // The sizes are compared first because std::equal is given no end for the second range. Order
  // counts too, and two empty mappings are the same.
  return e.mappedTrees.size() == map.mappings.size() &&
         std::equal(map.mappings.begin(), map.mappings.end(), e.mappedTrees.begin(),
                    [](const TreeMapping& m, const auto& t) { return m.from == t.first && m.to == t.second; });
}

std::vector<const Entry*> StandingRestoresOf(const Journal& journal, const Entry& e, const TreeMap& map) {
  // Only a later line can put an entry back. Worked out newest first, a
  // restore stands unless a later restore of it stands: one pass, however
  // a damaged or edited journal links its restores.
  const std::vector<Entry>& entries = journal.entries;
  std::map<uint64_t, size_t> byOffset;
  for (size_t i = 0; i < entries.size(); ++i) byOffset.emplace(entries[i].offset, i);
  std::vector<bool> undone(entries.size(), false);
  std::vector<const Entry*> standing;
  // When index i is reached, the later restores have been judged, so undone[i] is final. If R1
  // restores A and R2 restores R1, R2 stands and marks R1 undone, R1 is then skipped, and A has no
  // standing restore.
  for (size_t i = entries.size(); i-- > 0;) {
    const Entry& r = entries[i];
    if (r.offset == e.offset) break;
    if (r.type != "restore" || !r.restores || !Completed(r) || !SameTrees(r, map) || undone[i]) continue;
    auto of = byOffset.find(*r.restores);
    // A restore must point to an earlier line. One that names itself, a later entry or an unknown
    // offset is ignored, which keeps a loop of links from having an effect.
    if (of == byOffset.end() || of->second >= i) continue;
    undone[of->second] = true;
    // Several can stand at once, for example when two restores each put back different fields of
    // the entry. The pointers lead into the journal's entries, which must outlive them.
    if (*r.restores == e.offset) standing.push_back(&r);
  }
  return standing;
}

RestoreResult ApplyEntry(const Entry& e, const EntryCheck& check, std::string_view journalName) {
  // The size comparison catches a check made for another entry or left empty, which would break
  // the indexing by record below.
  if (check.records.size() != e.records.size() || !Restorable(check))
    return {false, false, "refused", "the records no longer hold what " + EntryName(e) + " wrote; nothing written"};
  std::vector<std::vector<size_t>> groups = WritesByFile(e, check);
  // Counts as done without opening the journal, so repeating a finished restore adds no line to
  // it.
  if (groups.empty())
    return {true, false, "", "every field already holds its value from before " + EntryName(e) + "; nothing written"};
  JournalFile journal;
  if (uint16_t error = journal.Open(journalName, e.records.front().name))
    return {false, false, "journal-unwritable",
            "cannot open the journal " + std::string(journalName) + ": " + DosError(error) + "; nothing written"};
  uint64_t entryOffset = 0;
  const JournalEntry restore = RestoreEntryFor(e, check);
  // The entry is appended before a single file is written. If the run stops partway, the journal
  // already holds the bytes as they were, and with no outcome the entry counts as not completed,
  // so its torn fields can be recognised.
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
    // The first file that fails ends the loop. The outcome then tells the finished files in
    // `written` from the one in `writing`, whose fields may be partly restored.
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
  // Appended after a failed write as well, to record how far the restore came.
  uint16_t error = journal.Append(JournalOutcomeLine(outcome), offset);
  uint16_t closeError = journal.Close();
  // The first error is kept: a close error shows only when the append went well.
  if (error == dos_error::None) error = closeError;
  // A write failure keeps its own result, since it matters more than the missing outcome. Here the
  // files are restored but the result is still not done, because a restore without a journalled
  // outcome does not count as standing later.
  if (result.done && error != dos_error::None)
    result = {false, true, "outcome-unjournalled",
              EntryName(e) + " is restored, but its outcome could not be journalled: " + DosError(error)};
  if (result.done) result.message = EntryName(e) + " restored";
  return result;
}

}  // namespace zibrel::restore
