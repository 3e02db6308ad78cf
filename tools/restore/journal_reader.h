// A write-back journal read back: its entries in order, numbered from 1,
// each with the outcome that names it. Lines that are not whole entries
// (a damaged line, a stray line) are set aside as problems, never guessed
// at; a damaged entry line keeps its number all the same, so that no later
// entry's number moves when a line is damaged. Two kinds of line are no damage, only noted: the last line while it
// has no line end yet (its writer is still appending it), and a torn
// fragment followed by a line end (its writer died part way through its
// append, before any host write, and the next appender began a line of
// its own after it).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/bytes.h"
#include "platform/dos_services.h"

namespace zibrel::restore {

struct Record {
  std::string file;  // "USERS", "EXTUSER", "USERS.INF"
  std::string name;  // the DOS name the file was opened by
  std::string part;
  uint64_t offset = 0;
  std::vector<Byte> before, after;
};

// A file as the entry's run found it (journals of format 2 on).
struct FileId {
  std::string file, name;
  std::string path;  // the absolute host path
  FileIdentity identity;
};

// Fields a restore put back in one place of the entry it restored.
struct RestoredPlace {
  std::string file;
  uint64_t offset = 0;
  std::vector<std::string> fields;  // each by its key, or its label where it has none
};

struct Outcome {
  std::string time;
  bool completed = false;
  std::string message;
  std::vector<std::string> written;
  std::string writing;
};

struct Entry {
  size_t number = 0;    // from 1, in the journal's order
  uint64_t offset = 0;  // where its line begins
  std::string type;     // "write-back" or "restore"
  std::string time, node, tpa, userName;
  int64_t userRecNo = 0;
  std::string id;       // none in an older journal
  // A restore: the offset of the entry it put back, found by that entry's
  // id where the restore names one.
  std::optional<uint64_t> restores;
  // A restore: the fields it put back. None in a restore of an older
  // journal, which counts as having put back every field of each place it recorded.
  std::optional<std::vector<RestoredPlace>> restoredFields;
  // A restore into a tree at another place: the mappings it was made under.
  std::vector<std::pair<std::string, std::string>> mappedTrees;
  std::vector<Byte> usersInfHeader, tpaEntry;
  std::vector<FileId> files;  // empty in an older journal
  std::vector<Record> records;
  std::optional<Outcome> outcome;  // none: the run ended before it could say
};

// A problem or a note: a stable code for scripts, and its sentence.
struct Problem {
  Problem() = default;
  Problem(std::string code, std::string text, std::string file = {}, std::optional<uint64_t> place = {})
      : code(std::move(code)), text(std::move(text)), file(std::move(file)), place(place) {}
  std::string code;
  std::string text;
  // A refusal of a restore: the file it concerns (empty: the whole entry),
  // and the place in it by its offset (none: every place of the file).
  std::string file;
  std::optional<uint64_t> place;
};

// An entry line that cannot be taken: never applied, only numbered.
struct DamagedEntry {
  size_t number = 0;
  uint64_t offset = 0;
  std::string id;  // the id the line still shows, where it parses; not trusted
  std::string problem;
};

struct Journal {
  std::vector<Entry> entries;         // by number
  std::vector<DamagedEntry> damaged;  // by number
  size_t lastNumber = 0;              // the number of the last entry line
  std::vector<Problem> problems;  // damage: a reader's exit code says so
  std::vector<Problem> notes;     // torn lines, a line being written
};

// Every line of the text.
Journal ParseJournal(std::string_view text);
// The journal file's bytes through the DOS services, appended to `text`;
// the DOS error when it cannot be read.
uint16_t ReadJournalText(std::string_view name, std::string& text);
// The journal file through the DOS services; the DOS error when it cannot be read.
uint16_t ReadJournal(std::string_view name, Journal& journal);

const Entry* EntryNumbered(const Journal& journal, size_t number);
const DamagedEntry* DamagedNumbered(const Journal& journal, size_t number);
// The numbers of the entry lines, whole or damaged, whose id begins with
// `prefix` (lower-case hexadecimal digits).
std::vector<size_t> NumbersWithIdPrefix(const Journal& journal, std::string_view prefix);
const Entry* EntryAt(const Journal& journal, uint64_t offset);

}  // namespace zibrel::restore
