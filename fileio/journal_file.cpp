/*
 * Turns journal entries and outcomes into single JSON lines, and moves bytes between the journal,
 * the host files and memory. The line builders do no file access: they fill a JsonLine in a fixed
 * member order and seal it with the checksum last. The reading functions open, read and close a
 * host file within one call, while JournalFile keeps one handle from Open through its appends to
 * Close. Failures come back as DOS error codes, 0 meaning success, and nothing here stops the run.
 */
#include "fileio/journal_file.h"

#include <array>

#include "common/crc32c.h"
#include "common/json_line.h"
#include "fileio/direct_io.h"

namespace zibrel {

namespace {

// Keeps only the last two digits: 7 gives "07", 123 gives "23".
std::string TwoDigit(unsigned n) { return std::string(1, char('0' + n / 10 % 10)) + char('0' + n % 10); }

void WriteRecord(JsonLine& line, const JournalRecord& r) {
  line.OpenObject().Text("file", r.file).Text("name", r.name).Text("part", r.part);
  line.Unsigned("offset", r.offset).Hex("before", r.before).Hex("after", r.after).Close();
}

// Adds members to whatever object the caller has open and leaves it open, so the same five serve
// the "files" array and "permissions".
void WriteFileMembers(JsonLine& line, const JournalFileId& f) {
  line.Text("file", f.file).Text("name", f.name).Text("path", f.path);
  line.Unsigned("device", f.identity.device).Unsigned("index", f.identity.index);
}

void WritePermissions(JsonLine& line, const JournalPermissions& p) {
  line.OpenObject("permissions");
  WriteFileMembers(line, p.file);
  line.Text("door", p.door).Text("section", p.section).Text("otherwise", p.otherwise);
  line.OpenArray("decisions");
  for (const JournalPermissions::Decision& d : p.decisions)
    line.OpenObject().Text("field", d.field).Text("decision", d.decision).Close();
  // The first Close ends the "decisions" array, the second the "permissions" object.
  line.Close().Close();
}

// Room for the whole entry: two digits a byte of every image, and some for
// the names, paths and numbers around them.
size_t EntrySizeAbout(const JournalEntry& e) {
  // An estimate, used only to reserve memory. A record with 400 bytes before and 400 after adds
  // 256 + 2 * 800 = 1856.
  constexpr size_t RoomForTexts = 1024, RoomForAMember = 256;
  size_t size = RoomForTexts + e.node.size() + RoomForAMember * (e.files.size() + e.layout.size());
  for (const auto& [key, bytes] : e.layout) size += 2 * bytes.size();
  for (const JournalFileId& f : e.files) size += f.path.size();
  for (const JournalRecord& r : e.records) size += RoomForAMember + 2 * (r.before.size() + r.after.size());
  if (e.permissions) size += RoomForTexts + RoomForAMember * e.permissions->decisions.size();
  return size;
}

}  // namespace

std::string JournalTime(const DosDateTime& t) {
  const int offset = t.utcOffsetMinutes;
  // The sign is taken off before dividing and written separately: -30 minutes would otherwise give
  // hour 0 and lose its minus. So -330 becomes "-05:30".
  const unsigned away = static_cast<unsigned>(offset < 0 ? -offset : offset);
  return std::to_string(t.year) + "-" + TwoDigit(t.month) + "-" + TwoDigit(t.day) + "T" +
         TwoDigit(t.hour) + ":" + TwoDigit(t.minute) + ":" + TwoDigit(t.second) +
         (offset < 0 ? "-" : "+") + TwoDigit(away / 60) + ":" + TwoDigit(away % 60);
}

std::string JournalEntryLine(const JournalEntry& e) {
  JsonLine line;
  line.Reserve(EntrySizeAbout(e));
  line.Number("journal", JournalFormatVersion).Text("type", e.type);
  // Optional members are left out when empty rather than written as empty text; the same holds for
  // the restore members and permissions below.
  if (!e.id.empty()) line.Text("id", e.id);
  line.Text("time", JournalTime(e.time));
  line.Text("node", e.node).Text("tpa", e.tpa).Number("userRecNo", e.userRecNo);
  line.Text("userName", e.userName);
  if (e.restores) line.Unsigned("restores", *e.restores);
  if (!e.restoresId.empty()) line.Text("restoresId", e.restoresId);
  if (!e.mappedTrees.empty()) {
    line.OpenArray("mapTree");
    for (const auto& [from, to] : e.mappedTrees) line.OpenObject().Text("from", from).Text("to", to).Close();
    line.Close();
  }
  // Each layout key becomes a member of the entry object itself, not of a nested one.
  for (const auto& [key, bytes] : e.layout) line.Hex(key, bytes);
  line.OpenArray("files");
  for (const JournalFileId& f : e.files) {
    line.OpenObject();
    WriteFileMembers(line, f);
    line.Close();
  }
  line.Close().OpenArray("records");
  for (const JournalRecord& r : e.records) WriteRecord(line, r);
  line.Close();
  if (!e.restoredFields.empty()) {
    line.OpenArray("restoredFields");
    for (const JournalRestoredPlace& p : e.restoredFields)
      line.OpenObject().Text("file", p.file).Unsigned("offset", p.offset).TextList("fields", p.fields).Close();
    line.Close();
  }
  if (e.permissions) WritePermissions(line, *e.permissions);
  // Sealing must stay the last step, since the checksum covers the members written before it.
  return std::move(line).Sealed(ChecksumKey);
}

std::string JournalOutcomeLine(const JournalOutcome& o) {
  JsonLine line;
  line.Number("journal", JournalFormatVersion).Text("type", EntryOutcome).Unsigned("entry", o.entry);
  if (!o.entryId.empty()) line.Text("entryId", o.entryId);
  line.Text("time", JournalTime(o.time)).Text("outcome", o.completed ? "completed" : "stopped");
  if (!o.completed) line.Text("message", o.message);
  line.TextList("written", o.written);
  if (!o.writing.empty()) line.Text("writing", o.writing);
  return std::move(line).Sealed(ChecksumKey);
}

std::string NewEntryId() {
  std::array<uint8_t, 16> bits{};
  Dos().RandomBytes(bits.data(), bits.size());
  constexpr char Digits[] = "0123456789abcdef";
  std::string id;
  for (uint8_t b : bits) {
    // High half first, so byte 0x3F gives "3f" and 16 bytes give 32 digits.
    id += Digits[b >> 4];
    id += Digits[b & 15];
  }
  return id;
}

// On an error the name and path stay as they were. `id.file` is never set here, so the caller has
// to fill it.
uint16_t IdentifyJournalledFile(std::string_view name, JournalFileId& id) {
  if (uint16_t error = Dos().IdentifyNamedFile(name, id.identity)) return error;
  id.name = std::string(name);
  id.path = Dos().HostPathOf(name);
  return dos_error::None;
}

uint16_t ReadFilePart(std::string_view name, uint64_t offset, size_t length,
                      std::vector<Byte>& bytes, FileIdentity* identity) {
  const FilePart part{offset, length, &bytes};
  return ReadFileParts(name, std::span(&part, 1), identity);
}

uint16_t ReadFileParts(std::string_view name, std::span<const FilePart> parts, FileIdentity* identity) {
  // Cleared before the open, so that after any failure no part still holds bytes from an earlier
  // read.
  for (const FilePart& part : parts) part.bytes->clear();
  DosHandle handle = NoHandle;
  uint16_t error = Dos().OpenFile(name, AccessReadOnly | ShareDenyNone, handle);
  if (error != dos_error::None) return error;
  if (identity != nullptr) error = Dos().IdentifyFile(handle, *identity);
  uint32_t end = 0;
  // Seeking to the end gives the file's size, against which each part's offset is checked.
  if (error == dos_error::None) error = Dos().MoveFilePointer(handle, 0, SeekFromEnd, end);
  for (const FilePart& part : parts) {
    if (error != dos_error::None) break;
    // A part starting at or past the end is no error: it stays empty and the next one is tried.
    if (part.offset >= end) continue;
    uint32_t at = 0;
    error = Dos().MoveFilePointer(handle, static_cast<int32_t>(part.offset), SeekFromStart, at);
    if (error != dos_error::None) break;
    part.bytes->assign(part.length, 0);
    const Transfer t = DirectRead(handle, *part.bytes);
    // Cut to what was really read: 20 bytes wanted from offset 90 of a 100-byte file leave 10.
    // Bytes read before an error are kept too.
    part.bytes->resize(t.done);
    error = t.error;
  }
  // The file is closed even after a failure, and the earlier error is the one reported; a close
  // error counts only when all else succeeded.
  uint16_t closeError = Dos().CloseFile(handle);
  return error != dos_error::None ? error : closeError;
}

uint16_t JournalFile::Open(std::string_view name, std::string_view permissionModel) {
  return Dos().OpenAppendFile(name, permissionModel, handle_);
}

uint16_t JournalFile::Append(std::string_view line, uint64_t& offset, AppendFlush flush) {
  bool flushFailed = false;
  uint16_t error = Dos().AppendLocked(handle_, line.data(), static_cast<uint32_t>(line.size()),
                                      offset, flushFailed, flush);
  // Set anew by each Append and empty after a success. The views point at literals, so they stay
  // valid.
  failedStep_ = error == dos_error::None ? std::string_view() : flushFailed ? "FLUSH" : "WRITE";
  return error;
}

uint16_t JournalFile::Identify(FileIdentity& identity) { return Dos().IdentifyFile(handle_, identity); }

uint16_t JournalFile::Close() {
  DosHandle handle = handle_;
  // Forgotten before the close, so IsOpen is false afterwards even if closing fails.
  handle_ = NoHandle;
  return Dos().CloseFile(handle);
}

}  // namespace zibrel
