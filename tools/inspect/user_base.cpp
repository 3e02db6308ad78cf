/*
 * Looks up users by name in USERS, and checks each user's links from USERS into EXTUSER and
 * USERS.INF, naming for each problem what zibrel would do on meeting it. Both commands open the
 * node's files, stream USERS in blocks and hand what they find to Findings, which writes it at
 * once as text lines or as elements of one JSON list. The check first reads the layouts of EXTUSER
 * and USERS.INF, because the later steps find records through them. It then reports journal
 * problems, faults that hit every user, and last the faults of single users. Both commands return
 * 0 or 1 as an exit status.
 */
#include "tools/inspect/user_base.h"

#include <algorithm>
#include <climits>
#include <optional>
#include <unordered_map>
#include <vector>

#include "common/conf_tables.h"
#include "hostrecords/extuser.h"
#include "hostrecords/users.h"
#include "hostrecords/users_inf.h"
#include "tools/inspect/code_page.h"
#include "tools/inspect/layouts.h"
#include "tools/inspect/node_files.h"
#include "tools/inspect/report.h"
#include "tools/inspect/values.h"

namespace zibrel::inspect {

namespace {

// A plain stop ends a run before a door as a normal end does; after a door
// whose changes it drops, it counts as a failure.
constexpr std::string_view PlainStopExitCodes = "(exit 0 before a door, 99 after one that changed USERS.SYS)";
// USERS is read this many records at a time.
constexpr size_t RecordsPerRead = 150;
// The program's record index is 16-bit: records beyond this one are never read.
constexpr uint64_t HighestAddressedRecord = 65536;

// The result is a view, not a copy: the string must live as long as the bytes are used.
ConstBytes AsBytes(std::string_view s) { return ConstBytes(reinterpret_cast<const Byte*>(s.data()), s.size()); }

// An empty path shows as "USERS (no path)", so the sentence built around it still reads.
std::string FileWithPath(const std::string& file, const std::string& path) {
  return file + " (" + (path.empty() ? "no path" : Printable(AsBytes(path))) + ")";
}

// A name with blanks left out and letters as capitals.
std::string Folded(ConstBytes name) {
  // "John Smith" and "JOHNSMITH" both fold to JOHNSMITH. A name of blanks alone folds to an empty
  // string, which FindUsers has to keep from matching.
  std::string folded;
  for (Byte b : name)
    if (b != ' ') folded += static_cast<char>(Cp437Capital(b));
  return folded;
}

// The minimum guards against a record shorter than the name field, since UsersStream hands out a
// cut-off last piece as it is. The result points into the record and lives no longer than it.
ConstBytes NameOf(ConstBytes record) {
  return record.first(std::min(record.size(), users_field::Name.width));
}

// Only the blanks that pad the field at its end are dropped; blanks inside the name stay. Callers
// add the untrimmed bytes as nameHex, so nothing is lost to the JSON reader.
Json NameJson(ConstBytes name) {
  size_t end = name.size();
  while (end > 0 && name[end - 1] == ' ') --end;
  return Printable(name.first(end));
}

// The same trimming as NameJson, but in quotes for the text view.
std::string NameText(ConstBytes name) {
  size_t end = name.size();
  while (end > 0 && name[end - 1] == ' ') --end;
  return Quoted(name.first(end));
}

// Streams the records of USERS, in blocks.
class UsersStream {
 public:
  // The block is a whole number of records, so a full read never splits a record between two
  // blocks. The file is held by reference and must outlive the stream.
  explicit UsersStream(OpenedFile& file) : file_(file), block_(RecordsPerRead * UsersRecordSize) {}

  // The next record and its number; nothing at the end of the file. A
  // piece shorter than a record at the end is handed out as it is.
  std::optional<std::pair<uint64_t, ConstBytes>> Next() {
    // The block is refilled only when all of it has been handed out. A refill overwrites the bytes
    // that earlier results point to, so a caller must be done with a record before it asks for the
    // next.
    if (at_ >= held_) {
      held_ = file_.ReadAt(nextBlock_, block_);
      nextBlock_ += held_;
      at_ = 0;
      if (held_ == 0) return std::nullopt;
    }
    // Near the end of the file fewer bytes may be left than a record needs. The span then covers
    // just those, and callers tell a cut-off record by its size.
    ConstBytes record = ConstBytes(block_).subspan(at_, std::min(UsersRecordSize, held_ - at_));
    at_ += record.size();
    // Records count from 1: the one at byte 0 of the file is record 1. The check relies on this
    // when it uses 0 for "no user yet".
    return std::make_pair(++number_, record);
  }

 private:
  OpenedFile& file_;
  std::vector<Byte> block_;
  uint64_t nextBlock_ = 0;  // where the next block starts in the file
  size_t held_ = 0, at_ = 0;
  uint64_t number_ = 0;
};

// Where the findings go: one text line each, or one JSON element each of
// a list that is closed at the end.
class Findings {
 public:
  // The calls must come as one Begin, any number of Adds, then one End. In JSON the three write
  // pieces of a single object, which parses only once End has closed it. The stream is kept by
  // reference.
  Findings(bool json, std::ostream& out, const std::string& listKey) : json_(json), out_(out), listKey_(listKey) {}

  // The indented dump of a head with members ends in a line end and a brace. Cutting these two
  // characters leaves the object open, so that the list and later the tail's keys can follow as
  // further members. Once this has run, the head is written and can take no more values.
  void Begin(const Json& head, const std::string& headText) {
    if (json_) {
      std::string text = JsonDump(head, 2);
      text.resize(text.size() - 2);  // the closing brace, reopened for the list
      out_ << text << (head.empty() ? "" : ",") << "\n  \"" << listKey_ << "\": [";
    } else {
      out_ << headText;
    }
  }

  // The element goes out at once and is not kept, so a long list costs no memory. A comma is
  // written before each element but the first, as it is not known here whether another follows.
  // The count runs in the text view too, where the summaries and exit status need it.
  void Add(const Json& element, const std::string& line) {
    ++count_;
    if (json_) out_ << (count_ > 1 ? "," : "") << "\n    " << JsonDump(element);
    else out_ << line << "\n";
  }

  // The tail carries what is known only after the last element, such as the totals. An empty list
  // closes on its own line as [], a filled one on a line of its own.
  void End(const Json& tail, const std::string& summary) {
    if (json_) {
      out_ << (count_ > 0 ? "\n  ]" : "]");
      for (const auto& [key, value] : tail.items()) out_ << ",\n  \"" << key << "\": " << JsonDump(value);
      out_ << "\n}\n";
    } else {
      out_ << summary << "\n";
    }
  }

  size_t Count() const { return count_; }

 private:
  bool json_;
  std::ostream& out_;
  std::string listKey_;
  size_t count_ = 0;
};

// A null hostPath means the DOS name could not be looked up, a null size that the file has an
// error. The key stays in both cases, so the object keeps its shape.
Json FileJson(const std::string& dosName, const OpenedFile& file) {
  HostEntry host = LookUp(dosName);
  return {{"path", Printable(AsBytes(dosName))},
          {"hostPath", host.error ? Json(nullptr) : Json(host.path)},
          {"size", file.Error() ? Json(nullptr) : Json(file.Size())}};
}

}  // namespace

// Returns 0 when at least one record matches, and 1 when none does or USERS cannot be read.
int FindUsers(const std::string& name, bool json, std::ostream& out) {
  NodePaths paths = FindNodePaths();
  // USERS holds names in code page 437, so the name asked for is converted before it is folded. If
  // the conversion gives nothing, its bytes are compared as they came.
  std::string wanted = Folded(AsBytes(Utf8ToCp437(name).value_or(name)));
  OpenedFile users(paths.usersPath);
  Json head = {{"formatVersion", Report::FormatVersion},
               {"name", name},
               {"users", FileJson(paths.usersPath, users)}};
  Findings found(json, out, "records");
  std::string file = FileWithPath("USERS", paths.usersPath);
  // Begin and End are called here too, so that the JSON view is a complete document with an empty
  // record list and the problem in its tail.
  if (users.Error()) {
    std::string problem = file + " cannot be read: " + ErrorText(users.Error());
    found.Begin(head, "");
    found.End({{"problems", {ProblemJson("users-unreadable", problem)}}}, "PROBLEM: " + problem);
    return 1;
  }
  found.Begin(head, "USERS records named " + Quoted(AsBytes(name)) + " in " + file + ":\n");
  UsersStream stream(users);
  while (auto next = stream.Next()) {
    auto [number, record] = *next;
    ConstBytes recordName = NameOf(record);
    // Without the first test, an empty or all-blank name would match each record whose name field
    // is blank.
    if (wanted.empty() || Folded(recordName) != wanted) continue;
    found.Add({{"record", number}, {"name", NameJson(recordName)}, {"nameHex", HexCompact(recordName)}},
              "  " + std::to_string(number) + "  " + NameText(recordName));
  }
  size_t n = found.Count();
  found.End({{"problems", Json::array()}},
            n == 0 ? "no record matches" : n == 1 ? "1 record matches" : std::to_string(n) + " records match");
  return n > 0 ? 0 : 1;
}

namespace {

// One pass of the check: the files, what is known of their layout, and the
// record numbers already named.
class UserBaseCheck {
 public:
  // The files are opened through paths_, which works because members are built in the order they
  // are declared, not in the order of this list.
  UserBaseCheck(bool json, std::ostream& out, const std::optional<NamedJournal>& journal)
      : journal_(journal),
        paths_(FindNodePaths()),
        users_(paths_.usersPath),
        ext_(paths_.extUserPath),
        inf_(paths_.usersInfPath),
        findings_(json, out, "problems") {}

  // Returns 0 when no problem was found, else 1. The layouts and the journal come before Begin
  // because they add to the head, which is written out there.
  int Run() {
    Json head = {{"formatVersion", Report::FormatVersion},
                 {"node", CurrentDirectory()},
                 {"users", FileJson(paths_.usersPath, users_)},
                 {"extUser", FileJson(paths_.extUserPath, ext_)},
                 {"usersInf", FileJson(paths_.usersInfPath, inf_)}};
    std::string text = "Checking every user of the node " + CurrentDirectory() + "\n";
    if (!users_.Error()) {
      // The division counts whole records only. A piece left over at the end is reported by the
      // loop below as users-record-short.
      head["users"]["records"] = users_.Size() / UsersRecordSize;
      text += "  USERS: " + std::to_string(users_.Size() / UsersRecordSize) + " records\n";
    }
    TakeExtUserLayout(head["extUser"], text);
    TakeUsersInfLayout(head["usersInf"], text);
    std::optional<JournalFindings> journal;
    if (journal_) {
      journal = FindUnfinishedWriteBacks(journal_->name, paths_);
      head["journal"] = JournalJson(*journal, *journal_);
      head["journal"].erase("unfinished");  // each is a problem of the list
      // A journal that is not there yet gets a note here and is no problem. For other errors the
      // line stops after the name, since JournalProblems gives the full sentence.
      text += "  Journal: " + journal_->name + " (from " + journal_->from + ")" +
              (journal->error == dos_error::FileNotFound ? "; " + JournalMissingText(*journal_)
               : journal->error                          ? std::string()
                                                         : ", " + JournalReadText(*journal)) +
              "\n";
    }
    findings_.Begin(head, text);
    if (journal) JournalProblems(*journal);
    CheckFiles();
    uint64_t checked = 0;
    if (!users_.Error()) {
      UsersStream stream(users_);
      while (auto next = stream.Next()) {
        auto [number, record] = *next;
        // Record 65536 is still checked. The first one after it is reported once and ends the
        // loop, so a far too long file gives one problem instead of one for each record. It also
        // keeps the number within the range of the cast below.
        if (number > HighestAddressedRecord) {
          FileProblem("users-too-many-records", "USERS",
                      "holds records beyond " + std::to_string(HighestAddressedRecord),
                      "zibrel never reaches them: its record index is 16 bits");
          break;
        }
        // This piece is not counted as checked, and its fields are never read: CheckUser needs a
        // whole record.
        if (record.size() < UsersRecordSize) {
          FileProblem("users-record-short", "USERS",
                      "ends " + std::to_string(record.size()) + " bytes into record " + std::to_string(number),
                      "zibrel would stop with ATTEMPTED READ BEYOND EOF (exit 99) for that user");
          break;
        }
        ++checked;
        CheckUser(static_cast<uint32_t>(number), record);
      }
    }
    size_t n = findings_.Count();
    std::string summary = std::to_string(checked) + (checked == 1 ? " user" : " users") + " checked: " +
                          (n == 0 ? "no problems" : n == 1 ? "1 problem" : std::to_string(n) + " problems");
    findings_.End({{"usersChecked", checked}, {"problemCount", n}}, summary);
    return n == 0 ? 0 : 1;
  }

 private:
  // code: the kind of problem, as the manual lists it.
  void FileProblem(const std::string& code, const std::string& file, const std::string& what,
                   const std::string& zibrel) {
    // Any name other than USERS and EXTUSER gets the path of USERS.INF, so a new file name needs
    // its own case here.
    std::string path = file == "USERS" ? paths_.usersPath : file == "EXTUSER" ? paths_.extUserPath : paths_.usersInfPath;
    // The record is null because the problem belongs to no single user. The key stays, so that
    // list elements can be read alike.
    findings_.Add({{"code", code}, {"record", nullptr}, {"file", file}, {"problem", what}, {"zibrelWould", zibrel}},
                  FileWithPath(file, path) + " " + what + "; " + zibrel);
  }

  void UserProblem(const std::string& code, uint32_t number, ConstBytes name, const std::string& file,
                   const std::string& what, const std::string& zibrel) {
    // Text and JSON are built from the same what and zibrel strings, so the two views cannot
    // disagree.
    findings_.Add({{"code", code},
                   {"record", number},
                   {"name", NameJson(name)},
                   {"nameHex", HexCompact(name)},
                   {"file", file},
                   {"problem", what},
                   {"zibrelWould", zibrel}},
                  "USERS record " + std::to_string(number) + " " + NameText(name) + ": " + what + "; " + zibrel);
  }

  // A write-back left part way is a problem of the user whose records it
  // was writing.
  void JournalProblems(const JournalFindings& journal) {
    // No journal yet: zibrel makes it at the first write-back.
    if (journal.error == dos_error::FileNotFound) return;
    // A journal that cannot be read is one problem of its own. There is nothing to go on with, as
    // FindUnfinishedWriteBacks returns before it looks for write-backs.
    if (journal.error) {
      const std::string what = JournalUnreadableText(journal, *journal_);
      Json element = ProblemJson("journal-unreadable", what);
      element["record"] = nullptr;
      element["file"] = "journal";
      findings_.Add(element, "Write-back journal: " + what);
      return;
    }
    // The record is the user number the journal entry gives, so the problem can be matched with
    // others of the same user.
    for (const UnfinishedWriteBack& u : journal.unfinished) {
      const std::string what = UnfinishedSentence(u);
      Json element = ProblemJson("write-back-unfinished", what);
      element["record"] = u.userRecNo;
      element["file"] = "journal";
      element["writeBack"] = UnfinishedJson(u);
      findings_.Add(element, "Write-back journal: " + what);
    }
  }

  // Sets the slot size and count that CheckExtUser uses to find records. The entry count in the
  // first two bytes decides the size of a slot, so it must be read first. Slot 0 is not a user's
  // record: a file of 11 slots has 10 records, numbered 1 to 10. On an error slots_ stays 0 and
  // CheckUser leaves EXTUSER out.
  void TakeExtUserLayout(Json& json, std::string& text) {
    if (ext_.Error()) return;
    std::array<Byte, 2> header{};
    size_t got = ext_.ReadAt(0, header);
    entries_ = ExtEntryCountOf(ConstBytes(header).first(got));
    slotSize_ = ExtSlotSize(entries_);
    slots_ = ext_.Size() / slotSize_;
    json["entryCount"] = entries_;
    json["recordSize"] = slotSize_;
    json["records"] = slots_ > 0 ? slots_ - 1 : 0;
    text += "  EXTUSER: " + std::to_string(slots_ > 0 ? slots_ - 1 : 0) + " records of " + std::to_string(slotSize_) +
            " bytes\n";
  }

  // Sets g_, through which CheckFiles, CheckSection and CheckUsersInf find the parts of the file.
  // On an error it stays at its defaults, and those checks are skipped.
  void TakeUsersInfLayout(Json& json, std::string& text) {
    if (inf_.Error()) return;
    std::array<Byte, UsersInfHeaderSize> header{};
    inf_.ReadAt(0, header);  // a short header reads as zero beyond its end
    g_ = UsersInfGeometryOf(header);
    json["recordSize"] = g_.recordSize;
    json["recordsStart"] = g_.directoryEnd;
    text += "  USERS.INF: records of " + std::to_string(g_.recordSize) + " bytes from byte " +
            std::to_string(g_.directoryEnd) + "\n";
  }

  // What is wrong for every user alike.
  void CheckFiles() {
    // Without PCBOARD.DAT there is no path to USERS, so the failed open of USERS would only repeat
    // the same cause. The else keeps it to one problem.
    if (!paths_.pcbDatFound)
      FileProblem("pcboard-dat-unreadable", "USERS",
                  "has no path: PCBOARD.DAT cannot be opened (" + ErrorText(paths_.pcbDatError) + ")",
                  "zibrel would stop with [9999] Can't open (exit 99) for every user");
    else if (users_.Error())
      FileProblem("users-unreadable", "USERS", "cannot be read: " + ErrorText(users_.Error()),
                  "zibrel would stop with [9999] Can't open (exit 99) for every user");
    if (ext_.Error())
      FileProblem("extuser-unreadable", "EXTUSER", "cannot be read: " + ErrorText(ext_.Error()),
                  std::string("zibrel would stop with [") + (ext_.Error() == dos_error::FileNotFound ? "104" : "103") +
                      "] Can't open (exit 99) for every user");
    // The checks after this one read the geometry taken from the header, which an unreadable file
    // does not have.
    if (inf_.Error()) {
      FileProblem("users-inf-unreadable", "USERS.INF", "cannot be read: " + ErrorText(inf_.Error()),
                  "zibrel would stop with TPA <door> Not Found! " + std::string(PlainStopExitCodes) + " for every user");
      return;
    }
    if (g_.extraConfs > MaxExtraConfs)
      FileProblem("users-inf-too-many-conferences", "USERS.INF",
                  "counts " + std::to_string(g_.extraConfs) + " conferences beyond 40",
                  "zibrel would stop with USERS.INF CONFERENCE COUNT TOO LARGE (exit 99) for every user");
    // Conference parts that end exactly at the record's end still fit.
    if (g_.confPartsEnd > g_.recordSize) {
      FileProblem("users-inf-record-too-small", "USERS.INF",
                  "has records of " + std::to_string(g_.recordSize) + " bytes, but their conference parts need " +
                      std::to_string(g_.confPartsEnd),
                  "zibrel would stop with USERS.INF RECORD LAYOUT INVALID (exit 99) for every user");
    }
    // The directory is read a block of entries at a time: it may hold
    // 65,535 of them.
    std::vector<Byte> block(RecordsPerRead * UsersInfAppEntrySize);
    // With 400 entries the passes start at 0, 150 and 300 and want 150, 150 and 100 entries. The
    // 64-bit counter cannot wrap when a step goes past the last entry.
    for (uint64_t first = 0; first < g_.appCount; first += RecordsPerRead) {
      size_t wanted = static_cast<size_t>(std::min<uint64_t>(RecordsPerRead, g_.appCount - first)) * UsersInfAppEntrySize;
      size_t held = inf_.ReadAt(UsersInfHeaderSize + first * UsersInfAppEntrySize, Bytes(block).first(wanted));
      // Only entries held whole are checked; one cut off by the end of the file is covered by the
      // problem below.
      for (size_t at = 0; at + UsersInfAppEntrySize <= held; at += UsersInfAppEntrySize)
        CheckSection(ConstBytes(block).subspan(at, UsersInfAppEntrySize));
      // The break reports a short directory once, not again for each block still to come.
      if (held < wanted) {
        FileProblem("users-inf-directory-short", "USERS.INF",
                    "ends inside its application directory of " + std::to_string(g_.appCount) + " entries",
                    "zibrel would read the missing entries as zero");
        break;
      }
    }
  }

  // An application's section must lie inside the record, after the
  // conference parts, or a door cycle for that application stops.
  void CheckSection(ConstBytes entry) {
    // The name ends at its first zero byte, or fills the field when there is none.
    ConstBytes name = FieldBytes(entry, users_inf_app_field::Name);
    size_t end = 0;
    while (end < name.size() && name[end] != 0) ++end;
    std::string door = Printable(name.first(end));
    // Both values are held in 64 bits so that their sum cannot wrap: an offset of 0xFFFFFFF0 with
    // a size of 32 would come out as 16 in 32 bits and seem to fit.
    uint64_t offset = ReadU32(entry, users_inf_app_field::Offset);
    uint64_t size = TpaSectionSize(entry, static_cast<uint16_t>(g_.confCount));
    // With records of 500 bytes, a section of 20 bytes at offset 480 fits and one of 21 does not.
    // A section gets one problem at most, the outside case first. An empty section covers nothing,
    // so it cannot overlap the conference parts.
    if (offset + size > g_.recordSize)
      FileProblem("users-inf-section-outside-record", "USERS.INF",
                  "gives " + door + " a section reaching beyond the record (offset " + std::to_string(offset) + ", " +
                      std::to_string(size) + " bytes)",
                  "zibrel would stop with USERS.INF TPA SECTION OUTSIDE THE RECORD (exit 99) before " + door +
                      " for every user");
    else if (size > 0 && offset < g_.confPartsEnd)
      FileProblem("users-inf-section-over-conference-parts", "USERS.INF",
                  "gives " + door + " a section over the conference parts (offset " + std::to_string(offset) +
                      ", parts end at " + std::to_string(g_.confPartsEnd) + ")",
                  "zibrel would stop with USERS.INF TPA SECTION OVERLAPS THE CONFERENCE PARTS (exit 99) before " +
                      door + " for every user");
  }

  void CheckUser(uint32_t number, ConstBytes record) {
    // PCBOARD.SYS names record 8224 with two blanks, which is no caller: no
    // door cycle ever reads or writes that user's records.
    if (number == static_cast<uint32_t>(BlankRecNo)) return;
    ConstBytes name = NameOf(record);
    // A file that could not be opened was already reported for every user by CheckFiles; repeating
    // it for each would bury the other findings.
    if (!ext_.Error()) CheckExtUser(number, record, name);
    if (!inf_.Error()) CheckUsersInf(number, record, name);
  }

  void CheckExtUser(uint32_t number, ConstBytes record, ConstBytes name) {
    uint16_t ext = ReadU16(record, users_field::ExtUserRecNo);
    // The blank number, 8224, is refused even when the file is long enough to hold such a record.
    // The other two tests leave the numbers 1 to slots_ - 1, so the read below starts inside the
    // file.
    if (ext == BlankRecNo || ext == 0 || ext >= slots_) {
      UserProblem(
          "extuser-record-missing", number, name, "EXTUSER",
          "names EXTUSER record " + std::to_string(ext) + ", which " +
              (ext == BlankRecNo ? std::string("is two blanks: no record")
               : ext == 0        ? std::string("is no record")
                          : "the file does not hold (it has " + std::to_string(slots_ > 0 ? slots_ - 1 : 0) + ")"),
          "zibrel would stop with Missing EXTUSER record! " + std::string(PlainStopExitCodes));
      return;
    }
    // The names are compared byte for byte over the whole field, so case and blanks count here,
    // unlike in FindUsers.
    std::array<Byte, 25> held{};
    size_t got = ext_.ReadAt(uint64_t{ext} * slotSize_ + extuser_field::Name.offset, held);
    if (got < held.size()) {
      UserProblem("extuser-record-short", number, name, "EXTUSER",
                  "names EXTUSER record " + std::to_string(ext) + ", which the file cuts short",
                  "zibrel would stop with READ FAILURE (exit 99)");
    } else if (!std::equal(held.begin(), held.end(), name.begin(), name.end())) {
      UserProblem("extuser-record-name-mismatch", number, name, "EXTUSER",
                  "names EXTUSER record " + std::to_string(ext) + ", which carries the name " + NameText(held),
                  "zibrel would stop with Invalid EXTUSER record! " + std::string(PlainStopExitCodes));
    }
    // This also runs after a short record or a wrong name, so sharing shows up beside those. The
    // first user stays the owner: if users 5, 9 and 12 name one record, 9 and 12 are each reported
    // against 5.
    uint32_t& owner = extOwner_[ext];
    if (owner != 0)
      UserProblem(
          "extuser-record-shared", number, name, "EXTUSER",
          "names EXTUSER record " + std::to_string(ext) + ", as USERS record " + std::to_string(owner) + " does",
          "zibrel would not notice: a write-back for either user would overwrite the other's conference entries");
    else
      owner = number;
  }

  // The tests run from the number itself to the record's place in the file, and each return
  // shields the ones after it. Only a record that is cut short goes on to the sharing test, since
  // zibrel would still read and write it.
  void CheckUsersInf(uint32_t number, ConstBytes record, ConstBytes name) {
    int32_t inf = ReadI32(record, users_field::UsersInfRecNo);
    std::string named = "names USERS.INF record " + std::to_string(inf);
    // The number is signed, so this catches negative values as well as 0 before a position is
    // worked out from it.
    if (inf < 1) {
      UserProblem(
          "users-inf-record-number-invalid", number, name, "USERS.INF", named + ", which is no record",
          "zibrel would stop with USERS.INF RECORD NUMBER " + std::to_string(inf) + " NAMES NO RECORD (exit 99)");
      return;
    }
    // The end is the byte after the record, hence the 1 added to the limit: the record's last byte
    // may lie at DosPositionLimit itself.
    uint64_t start = UsersInfRecordStart(g_, inf), end = start + g_.recordSize;
    if (end > DosPositionLimit + 1) {
      UserProblem("users-inf-record-beyond-4gib", number, name, "USERS.INF", named + ", which would lie beyond 4 GiB",
                  "zibrel would stop with USERS.INF RECORD " + std::to_string(inf) + " LIES BEYOND 4 GIB (exit 99)");
      return;
    }
    // A record that starts exactly at the end of the file passes and is reported below as short,
    // with 0 of its bytes inside. Past this test, the size less the start cannot go below zero.
    if (start > inf_.Size()) {
      UserProblem("users-inf-record-missing", number, name, "USERS.INF",
                  named + ", which lies beyond the end of the file (it would start at byte " + std::to_string(start) +
                      ", the file has " + std::to_string(inf_.Size()) + ")",
                  "zibrel would stop with USERS.INF RECORD " + std::to_string(inf) +
                      " LIES BEYOND THE END OF THE FILE (exit 99)");
      return;
    }
    if (end > inf_.Size())
      UserProblem(
          "users-inf-record-short", number, name, "USERS.INF",
          named + ", of which only " + std::to_string(inf_.Size() - start) + " of its " +
              std::to_string(g_.recordSize) + " bytes lie inside the file",
          "zibrel would read the rest as zero and write the record out whole after a door, lengthening the file");
    // try_emplace leaves an entry that is already there alone, so owner points to the first user
    // who named the record, and first is false for each later one.
    auto [owner, first] = infOwner_.try_emplace(static_cast<uint32_t>(inf), number);
    if (!first)
      UserProblem("users-inf-record-shared", number, name, "USERS.INF",
                  named + ", as USERS record " + std::to_string(owner->second) + " does",
                  "zibrel would not notice: a write-back for either user would overwrite the other's record");
  }

  std::optional<NamedJournal> journal_;
  // Must stay above the files, which are opened with its paths as the object is built.
  NodePaths paths_;
  OpenedFile users_, ext_, inf_;
  Findings findings_;
  uint16_t entries_ = 0;
  size_t slotSize_ = ExtFixedSize;
  uint64_t slots_ = 0;
  UsersInfGeometry g_;
  // The first user to name each record; EXTUSER numbers are 16-bit, and at
  // most one USERS.INF number is kept per user.
  std::vector<uint32_t> extOwner_ = std::vector<uint32_t>(65536, 0);
  std::unordered_map<uint32_t, uint32_t> infOwner_;
};

}  // namespace

// Without a journal the write-backs are not looked at, and the head has no journal key. The return
// value is that of Run.
int CheckUserBase(bool json, std::ostream& out, const std::optional<NamedJournal>& journal) {
  return UserBaseCheck(json, out, journal).Run();
}

}  // namespace zibrel::inspect
