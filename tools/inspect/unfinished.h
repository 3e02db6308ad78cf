// Write-backs of the node's files that the write-back journal shows begun
// and not ended: their entry is there, no outcome names it (the process
// died) or its outcome says it stopped, and the host files hold part of
// what they wrote. Each comes with the zibrel-restore command that puts
// the files back as they were before it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/inspect/node_files.h"
#include "tools/inspect/shown.h"

namespace zibrel::inspect {

// What a host file holds now of the places an entry wrote there; Unchanged
// when the entry wrote there the bytes the file held already.
enum class FileState { AsWritten, AsBefore, Mixed, Unchanged };

struct UnfinishedWriteBack {
  std::string id;       // empty in a journal written before entries had ids
  uint64_t offset = 0;  // where its line begins
  std::string time, node, tpa, userName;
  int64_t userRecNo = 0;
  std::optional<std::string> stopped;                    // the stop's message, when an outcome says it stopped
  std::vector<std::pair<std::string, FileState>> files;  // "USERS", ... in the order written
  std::string restoreCommand;                            // empty when the entry has no id to name it by
};

struct JournalFindings {
  std::string name;    // as ZIBREL_JOURNAL or --journal gives it
  uint16_t error = 0;  // of the open or a read
  uint64_t size = 0;
  // Lines read, and of them the ones parsed in full: outcomes and restores,
  // and the entries of write-backs that no outcome names.
  uint64_t lines = 0, linesParsed = 0;
  std::vector<UnfinishedWriteBack> unfinished;
};

// The journal to look at, and what named it.
struct NamedJournal {
  std::string name;
  std::string from;  // "--journal" or "ZIBREL_JOURNAL"
};
// The option's, else ZIBREL_JOURNAL's; nothing when neither names one.
std::optional<NamedJournal> JournalToRead(const std::optional<std::string>& option);

// The write-backs of the node's USERS, EXTUSER and USERS.INF (known by
// their identity) that the journal leaves unfinished, newest last.
JournalFindings FindUnfinishedWriteBacks(const std::string& journal, const NodePaths& paths);

// One line for the sysop: the entry, what each file holds, the command.
std::string UnfinishedSentence(const UnfinishedWriteBack& u);
// "as written", "as before it", "partly written or changed since",
// "unchanged by it".
std::string FileStateText(FileState state);
// The write-back in the JSON views, beside its problem.
Json UnfinishedJson(const UnfinishedWriteBack& u);
// The journal's name, size and what of it was read, in the JSON views.
Json JournalJson(const JournalFindings& found, const NamedJournal& journal);
// What of the journal was read, in words.
std::string JournalReadText(const JournalFindings& found);
// The note for a journal that is not there yet.
std::string JournalMissingText(const NamedJournal& journal);
// The sentence for a journal that cannot be read.
std::string JournalUnreadableText(const JournalFindings& found, const NamedJournal& journal);

}  // namespace zibrel::inspect
