// The write-back journal: one JSON object a line, appended whole under a
// lock so that nodes sharing the file never interleave, and flushed to the
// disk before the host files it describes are touched.
//
// An entry line names every place of a host file that a write-back (or a
// restore) is about to write: the file as opened, the byte offset, the bytes
// there before and the bytes that will be there after. An outcome line,
// appended when the write-back ends, names the entry by the offset of its
// line in the journal and tells whether it completed or where it stopped.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.h"
#include "platform/dos_services.h"

namespace zibrel {

// 2: each line ends with its checksum, and an entry names the host path
// and the identity of each file it writes. Readers take 1 as well.
inline constexpr int JournalFormatVersion = 2;
inline constexpr std::string_view JournalVariable = "ZIBREL_JOURNAL";

inline constexpr std::string_view EntryWriteBack = "write-back";
inline constexpr std::string_view EntryRestore = "restore";
inline constexpr std::string_view EntryOutcome = "outcome";

struct JournalRecord {
  std::string file;  // "USERS", "EXTUSER" or "USERS.INF"
  std::string name;  // the DOS name the file is opened by
  std::string part;  // "record", "conferences", "section"
  uint64_t offset = 0;
  std::vector<Byte> before;  // shorter than after where the file ended
  std::vector<Byte> after;
};

// A host file an entry writes, as the run found it: a restore writes only
// to the file the entry wrote.
struct JournalFileId {
  std::string file;       // "USERS", "EXTUSER" or "USERS.INF"
  std::string name;       // the DOS name the file is opened by
  std::string path;       // the absolute host path it led to
  FileIdentity identity;  // "device" and "index" in the line
};

// The door permissions a write-back held to: the file as read, the door's
// section (empty when the file has none for it: the door may change
// everything) and what became of each change the door made.
struct JournalPermissions {
  JournalFileId file;  // `file` is "DOORS"
  std::string door;
  std::string section;
  std::string otherwise;  // "refuse", "keep-host" or "allow"
  struct Decision {
    std::string field;     // as the tools name it: "Security level"
    // "carried", "kept", "refused", or "unlisted": carried under
    // otherwise = allow although may-change does not list it
    std::string decision;
  };
  std::vector<Decision> decisions;
};

// A restore's account of what it put back: for a place of the entry it
// restores (that entry's file and offset), the fields it wrote, each by the
// name --field takes (its key, or its label where it has none).
struct JournalRestoredPlace {
  std::string file;
  uint64_t offset = 0;
  std::vector<std::string> fields;
};

struct JournalEntry {
  std::string_view type = EntryWriteBack;
  // 128 random bits in hexadecimal: the entry's name for its outcome and
  // for a restore, whichever machine appends them and wherever the line
  // lies in the file then.
  std::string id;
  DosDateTime time;
  std::string node;      // the node's directory
  std::string tpa;       // the TPA name up to its first NUL
  int32_t userRecNo = 0;
  std::string userName;  // without trailing blanks
  // Layout bytes that let a reader name the fields of the records.
  std::vector<std::pair<std::string, std::vector<Byte>>> layout;
  std::optional<uint64_t> restores;  // a restore: the entry it puts back, by offset
  std::string restoresId;            // and by its id, where it has one
  // A restore into a tree at another place: each FROM of the entry's
  // recorded paths and the TO it was restored under.
  std::vector<std::pair<std::string, std::string>> mappedTrees;
  std::vector<JournalFileId> files;
  std::vector<JournalRecord> records;
  // A restore: the fields it put back, place by place. A member that
  // readers without it pass over: they take the restore as of the whole entry.
  std::vector<JournalRestoredPlace> restoredFields;
  // Only when ZIBREL_DOORS names a file: a member the readers of format 2
  // that know nothing of it pass over.
  std::optional<JournalPermissions> permissions;
};

struct JournalOutcome {
  uint64_t entry = 0;   // offset of the entry's line, for readers of older journals
  std::string entryId;  // the entry's id
  DosDateTime time;
  bool completed = false;
  std::string message;               // the stop's message
  std::vector<std::string> written;  // files written whole
  std::string writing;               // the file being written at the stop
};

// The member that ends every line: `,"crc32c":"` and the CRC-32C (eight
// lower-case hexadecimal digits) of the line's bytes before it, from its
// opening brace on; then the closing brace and the line end.
inline constexpr std::string_view ChecksumKey = ",\"crc32c\":\"";

// The local time with its offset from UTC: "1993-09-02T07:05:03+01:00";
// UTC itself is "+00:00".
std::string JournalTime(const DosDateTime& time);
std::string JournalEntryLine(const JournalEntry& entry);
std::string JournalOutcomeLine(const JournalOutcome& outcome);

// A new entry id: 32 lower-case hexadecimal digits.
std::string NewEntryId();

// The host path and identity of the file `name` opens.
uint16_t IdentifyJournalledFile(std::string_view name, JournalFileId& id);

// At most `length` bytes of the file from `offset`: fewer where it ends.
// With `identity`, also which file the bytes came from, by the same open.
uint16_t ReadFilePart(std::string_view name, uint64_t offset, size_t length,
                      std::vector<Byte>& bytes, FileIdentity* identity = nullptr);

// One place of a file to read, as ReadFilePart reads it.
struct FilePart {
  uint64_t offset = 0;
  size_t length = 0;
  std::vector<Byte>* bytes = nullptr;
};
// Every place through one open of the file, in the order given: all of them
// come from the one file that `identity`, when given, names.
uint16_t ReadFileParts(std::string_view name, std::span<const FilePart> parts,
                       FileIdentity* identity = nullptr);

// The journal, open for appending during one write-back or restore.
class JournalFile {
 public:
  // Creates the journal when missing, with permissions no wider than the
  // model file's; never through a symbolic link.
  uint16_t Open(std::string_view name, std::string_view permissionModel);
  // The line appended whole and flushed to the disk under the journal's
  // lock (with AppendFlush::WhereShared, flushed only where other machines
  // may append to the journal too); `offset` is where it begins. A piece of
  // a line left at the end by a writer that died stays as it is, and the
  // line begins after it on a line of its own.
  uint16_t Append(std::string_view line, uint64_t& offset, AppendFlush flush = AppendFlush::Always);
  // Which file the open journal is.
  uint16_t Identify(FileIdentity& identity);
  // Which half of the last Append failed: "WRITE" or "FLUSH".
  std::string_view FailedStep() const { return failedStep_; }
  uint16_t Close();
  bool IsOpen() const { return handle_ != NoHandle; }

 private:
  DosHandle handle_ = NoHandle;
  std::string_view failedStep_;
};

}  // namespace zibrel
