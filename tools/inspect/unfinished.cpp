#include "tools/inspect/unfinished.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>
#include <set>

#include "fileio/direct_io.h"
#include "fileio/journal_file.h"
#include "platform/dos_services.h"
#include "tools/restore/journal_reader.h"

namespace zibrel::inspect {

namespace {

using restore::Entry;
using restore::Journal;
using restore::ParseJournal;

constexpr std::string_view WriteBackType = "write-back";
constexpr std::string_view OutcomeType = "outcome";

// A line of the journal: where it starts and its bytes without the line end.
struct JournalLine {
  uint64_t offset;
  std::string_view text;
};

// The value of a line's first string member `key`. A JSON text escapes
// its quotes, so `"key":"` is found only where a member begins; ids and
// types hold no escapes.
std::string_view StringMember(std::string_view line, std::string_view key) {
  const std::string pattern = "\"" + std::string(key) + "\":\"";
  size_t at = line.find(pattern);
  if (at == std::string_view::npos) return {};
  at += pattern.size();
  size_t end = line.find('"', at);
  return end == std::string_view::npos ? std::string_view() : line.substr(at, end - at);
}

std::optional<int64_t> NumberMember(std::string_view line, std::string_view key) {
  const std::string pattern = "\"" + std::string(key) + "\":";
  size_t at = line.find(pattern);
  if (at == std::string_view::npos) return std::nullopt;
  const char* first = line.data() + at + pattern.size();
  int64_t value = 0;
  auto [end, error] = std::from_chars(first, line.data() + line.size(), value);
  return error == std::errc() ? std::optional<int64_t>(value) : std::nullopt;
}

// Whole lines only: a last line without its line end is still being
// appended, and the reader leaves it for later too.
std::vector<JournalLine> LinesOf(std::string_view text) {
  std::vector<JournalLine> lines;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) break;
    lines.push_back({at, text.substr(at, end - at)});
    at = end + 1;
  }
  return lines;
}

// How an outcome names its entry: by id, or by the offset of the entry's
// line in a journal written before entries had ids.
std::string OutcomeKey(std::string_view id, uint64_t offset) {
  return id.empty() ? "@" + std::to_string(offset) : std::string(id);
}

// An outcome line the reader takes as whole: parsed on its own, its one
// problem is that the entry it names is not in that text.
bool IsWholeOutcome(std::string_view line) {
  Journal alone = ParseJournal(std::string(line) + "\n");
  return alone.notes.empty() && alone.problems.size() == 1 && alone.problems[0].code == "outcome-names-no-entry";
}

// The entry of the line at a place of the journal, read again from the file.
std::optional<Entry> EntryReadAgain(const std::string& journal, uint64_t offset, size_t length) {
  FilePart line = ReadPart(journal, offset, length);
  if (line.error || line.bytes.size() != length) return std::nullopt;
  Journal alone = ParseJournal(std::string(line.bytes.begin(), line.bytes.end()) + "\n");
  if (alone.entries.size() != 1) return std::nullopt;
  return std::move(alone.entries[0]);
}

// The node's host files by the names the journal's entries give them.
struct JournalledFile {
  std::string file;
  std::string dosName;
  std::optional<FileIdentity> identity;
};

std::vector<JournalledFile> NodeFilesOf(const NodePaths& paths) {
  std::vector<JournalledFile> files = {
      {"USERS", paths.usersPath, std::nullopt},
      {"EXTUSER", paths.extUserPath, std::nullopt},
      {"USERS.INF", paths.usersInfPath, std::nullopt},
  };
  for (JournalledFile& f : files) {
    FileIdentity id;
    if (!f.dosName.empty() && Dos().IdentifyNamedFile(f.dosName, id) == dos_error::None) f.identity = id;
  }
  return files;
}

const JournalledFile* NodeFileFor(const std::vector<JournalledFile>& files, const Entry& e, const std::string& file) {
  auto node = std::find_if(files.begin(), files.end(), [&](const JournalledFile& f) { return f.file == file; });
  if (node == files.end() || !node->identity) return nullptr;
  for (const restore::FileId& id : e.files)
    if (id.file == file && id.identity == *node->identity) return &*node;
  return nullptr;
}

// An entry of this node's files: one of the files it wrote is one of them.
bool OfTheseFiles(const std::vector<JournalledFile>& files, const Entry& e) {
  return std::any_of(e.files.begin(), e.files.end(),
                     [&](const restore::FileId& id) { return NodeFileFor(files, e, id.file) != nullptr; });
}

// Each file of the entry, in the order written, and what it holds now of
// the entry's places there: a place holds the bytes written, the bytes from
// before, or others (written part way, or changed since); one the entry
// wrote with the bytes it held already tells nothing. A place of a file
// that is no longer the one the entry wrote counts as changed.
std::vector<std::pair<std::string, FileState>> StatesOf(const std::vector<JournalledFile>& files, const Entry& e) {
  std::vector<std::pair<std::string, FileState>> states;
  std::map<std::string, std::set<FileState>> seen;
  for (const restore::Record& r : e.records) {
    if (!seen.count(r.file)) states.push_back({r.file, FileState::Unchanged});
    std::set<FileState>& held = seen[r.file];
    if (r.before == r.after) continue;
    const JournalledFile* node = NodeFileFor(files, e, r.file);
    FilePart now = node ? ReadPart(node->dosName, r.offset, r.after.size()) : FilePart{1, 0, {}, false};
    if (now.error)
      held.insert(FileState::Mixed);
    else if (std::ranges::equal(now.bytes, r.after))
      held.insert(FileState::AsWritten);
    // A write-back that lengthened the file wrote bytes that were not there.
    else if (std::ranges::equal(now.bytes, r.before))
      held.insert(FileState::AsBefore);
    else
      held.insert(FileState::Mixed);
  }
  for (auto& [file, state] : states) {
    const std::set<FileState>& held = seen[file];
    state = held.empty() ? FileState::Unchanged : held.size() == 1 ? *held.begin() : FileState::Mixed;
  }
  return states;
}

// A word of a shell command line, quoted where the shell would split or
// change it.
std::string ShellWord(const std::string& word) {
#ifdef _WIN32
  return word.find_first_of(" \t&()^%!\"") == std::string::npos ? word : "\"" + word + "\"";
#else
  if (!word.empty() &&
      word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_./:=+,@%-") ==
          std::string::npos)
    return word;
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
#endif
}

// The drive letter of a DOS name ("C" of C:\PCB\USERS), if it has one.
std::optional<char> DriveLetterOf(const std::string& name) {
  if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0])))
    return static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
  return std::nullopt;
}

// The restore of the entry, with the drive mappings its names need (the
// restore finds the host files through them as zibrel did).
std::string RestoreCommand(const std::string& journal, const Entry& e) {
  std::set<char> drives;
  if (auto d = DriveLetterOf(journal)) drives.insert(*d);
  for (const restore::FileId& f : e.files)
    if (auto d = DriveLetterOf(f.name)) drives.insert(*d);
  for (const restore::Record& r : e.records)
    if (auto d = DriveLetterOf(r.name)) drives.insert(*d);
  std::string command;
#ifndef _WIN32
  for (char d : drives) {
    const std::string variable = std::string("ZIBREL_DRIVE_") + d;
    std::string root = Dos().Environment(variable).value_or("");
    if (!root.empty()) command += variable + "=" + ShellWord(root) + " ";
  }
  command += "zibrel-restore ";
#else
  command += "zibrel-restore.exe ";
#endif
  return command + ShellWord(journal) + " --entry " + e.id + " --apply";
}

}  // namespace

std::optional<NamedJournal> JournalToRead(const std::optional<std::string>& option) {
  if (option && !option->empty()) return NamedJournal{*option, "--journal"};
  std::string named = Dos().Environment(JournalVariable).value_or("");
  if (named.empty()) return std::nullopt;
  return NamedJournal{named, std::string(JournalVariable)};
}

std::string FileStateText(FileState state) {
  switch (state) {
    case FileState::AsWritten:
      return "as written";
    case FileState::AsBefore:
      return "as before it";
    case FileState::Unchanged:
      return "unchanged by it";
    case FileState::Mixed:
      break;
  }
  return "partly written or changed since";
}

std::string UnfinishedSentence(const UnfinishedWriteBack& u) {
  std::string files;
  for (size_t i = 0; i < u.files.size(); ++i)
    files += (i ? ", " : "") + u.files[i].first + " " + FileStateText(u.files[i].second);
  const std::string which = u.id.empty() ? "at byte " + std::to_string(u.offset) : u.id;
  std::string sentence =
      "the write-back of " + u.time + " for USERS record " + std::to_string(u.userRecNo) + " " + u.userName +
      " (door " + u.tpa + ", node " + u.node + ", journal entry " + which +
      (u.stopped ? ") stopped part way (\"" + *u.stopped + "\")" : ") has no outcome and stopped part way") + ": " +
      files + "; ";
  if (u.restoreCommand.empty())
    return sentence + "zibrel-restore --list shows the entry, and --entry with its number puts the files back";
  return sentence + "to put the files back as they were before it: " + u.restoreCommand;
}

Json UnfinishedJson(const UnfinishedWriteBack& u) {
  Json files = Json::object();
  for (const auto& [file, state] : u.files)
    files[file] = state == FileState::AsWritten   ? "written"
                  : state == FileState::AsBefore  ? "before"
                  : state == FileState::Unchanged ? "unchanged"
                                                  : "mixed";
  return {{"entryId", u.id.empty() ? Json(nullptr) : Json(u.id)},
          {"offset", u.offset},
          {"time", u.time},
          {"node", u.node},
          {"tpa", u.tpa},
          {"userRecNo", u.userRecNo},
          {"userName", u.userName},
          {"files", files},
          {"restoreCommand", u.restoreCommand.empty() ? Json(nullptr) : Json(u.restoreCommand)}};
}

Json JournalJson(const JournalFindings& found, const NamedJournal& journal) {
  Json j = {{"name", journal.name}, {"from", journal.from}};
  if (found.error) return j;
  j["size"] = found.size;
  j["lines"] = found.lines;
  j["linesParsed"] = found.linesParsed;
  j["unfinished"] = Json::array();
  for (const UnfinishedWriteBack& u : found.unfinished) j["unfinished"].push_back(UnfinishedJson(u));
  return j;
}

std::string JournalReadText(const JournalFindings& found) {
  return std::to_string(found.size) + " bytes, " + std::to_string(found.lines) +
         (found.lines == 1 ? " line" : " lines") + ", all read; " + std::to_string(found.linesParsed) +
         " parsed in full (all but the write-backs that completed)";
}

std::string JournalMissingText(const NamedJournal& journal) {
  return "there is no journal " + journal.name + " (from " + journal.from +
         ") yet: zibrel makes it at the first write-back it journals";
}

std::string JournalUnreadableText(const JournalFindings& found, const NamedJournal& journal) {
  return "the write-back journal " + journal.name + " (from " + journal.from +
         ") cannot be read: " + ErrorText(found.error) + "; no write-back it holds is looked at";
}

JournalFindings FindUnfinishedWriteBacks(const std::string& journal, const NodePaths& paths) {
  JournalFindings found;
  found.name = journal;
  std::string text;
  found.error = restore::ReadJournalText(journal, text);
  found.size = text.size();
  if (found.error) return found;
  const std::vector<JournalLine> lines = LinesOf(text);
  found.lines = lines.size();

  // An outcome names its entry in a line after the entry's: the outcomes
  // first, so that each entry they name can be left unparsed.
  std::map<std::string, bool> ended;  // outcome key: completed
  for (const JournalLine& line : lines) {
    if (StringMember(line.text, "type") != OutcomeType || !IsWholeOutcome(line.text)) continue;
    std::optional<int64_t> entry = NumberMember(line.text, "entry");
    if (!entry || *entry < 0) continue;
    ended[OutcomeKey(StringMember(line.text, "entryId"), static_cast<uint64_t>(*entry))] =
        StringMember(line.text, "outcome") == "completed";
  }
  // The write-backs that completed, by user, where their lines begin and
  // their length: a later one of the same user has read that user's
  // records and written them whole again.
  std::multimap<int64_t, std::pair<uint64_t, size_t>> completedByUser;
  for (const JournalLine& line : lines) {
    if (StringMember(line.text, "type") != WriteBackType) {
      ++found.linesParsed;
      continue;
    }
    // A write-back that stopped is read in full too: it may have stopped
    // part way.
    auto outcome = ended.find(OutcomeKey(StringMember(line.text, "id"), line.offset));
    if (outcome == ended.end() || !outcome->second) {
      ++found.linesParsed;
      continue;
    }
    if (std::optional<int64_t> user = NumberMember(line.text, "userRecNo"))
      completedByUser.emplace(*user, std::make_pair(line.offset, line.text.size()));
    // Blanks in its place keep every other line's offset; the reader
    // passes over them as a line that is no entry.
    std::fill_n(text.begin() + static_cast<std::ptrdiff_t>(line.offset), line.text.size(), ' ');
  }
  Journal parsed = ParseJournal(text);

  const std::vector<JournalledFile> files = NodeFilesOf(paths);
  std::set<uint64_t> restored;
  // A restore into another tree (--map-tree) left the node's files as they were.
  for (const Entry& e : parsed.entries)
    if (e.type == "restore" && e.restores && e.outcome && e.outcome->completed && e.mappedTrees.empty())
      restored.insert(*e.restores);
  for (const Entry& e : parsed.entries) {
    if (e.type != WriteBackType || (e.outcome && e.outcome->completed) || restored.count(e.offset) ||
        !OfTheseFiles(files, e))
      continue;
    const JournalledFile* users = NodeFileFor(files, e, "USERS");
    auto [first, last] = completedByUser.equal_range(e.userRecNo);
    const bool superseded = std::any_of(first, last, [&](const auto& later) {
      const auto [offset, length] = later.second;
      if (offset <= e.offset || !users) return false;
      std::optional<Entry> w = EntryReadAgain(journal, offset, length);
      return w && NodeFileFor(files, *w, "USERS") == users;
    });
    if (superseded) continue;
    UnfinishedWriteBack u{e.id,
                          e.offset,
                          e.time,
                          e.node,
                          e.tpa,
                          e.userName,
                          e.userRecNo,
                          e.outcome ? std::optional<std::string>(e.outcome->message) : std::nullopt,
                          StatesOf(files, e),
                          ""};
    // Every place as written: only the outcome is missing. Every place as
    // before: nothing of it reached the files.
    const auto all = [&](FileState s) {
      return std::all_of(u.files.begin(), u.files.end(),
                         [s](const auto& f) { return f.second == s || f.second == FileState::Unchanged; });
    };
    if (all(FileState::AsWritten) || all(FileState::AsBefore)) continue;
    if (!e.id.empty()) u.restoreCommand = RestoreCommand(journal, e);
    found.unfinished.push_back(std::move(u));
  }
  return found;
}

}  // namespace zibrel::inspect
