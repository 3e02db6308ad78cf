#include "fileio/journal_file.h"

#include <array>

#include "common/crc32c.h"
#include "common/json_line.h"
#include "fileio/direct_io.h"

namespace zibrel {

namespace {

std::string TwoDigit(unsigned n) { return std::string(1, char('0' + n / 10 % 10)) + char('0' + n % 10); }

JsonLine RecordObject(const JournalRecord& r) {
  JsonLine o;
  o.Text("file", r.file).Text("name", r.name).Text("part", r.part).Unsigned("offset", r.offset);
  o.Hex("before", r.before).Hex("after", r.after);
  return o;
}

JsonLine FileObject(const JournalFileId& f) {
  JsonLine o;
  o.Text("file", f.file).Text("name", f.name).Text("path", f.path);
  o.Unsigned("device", f.identity.device).Unsigned("index", f.identity.index);
  return o;
}

JsonLine PermissionsObject(const JournalPermissions& p) {
  JsonLine o = FileObject(p.file);
  o.Text("door", p.door).Text("section", p.section).Text("otherwise", p.otherwise);
  std::vector<JsonLine> decisions;
  for (const JournalPermissions::Decision& d : p.decisions) {
    JsonLine one;
    one.Text("field", d.field).Text("decision", d.decision);
    decisions.push_back(std::move(one));
  }
  o.Objects("decisions", decisions);
  return o;
}

// The line with its checksum member and its line end.
std::string Sealed(const JsonLine& line) {
  std::string object = line.Object();
  object.pop_back();  // the closing brace
  return object + std::string(ChecksumKey) + Crc32cHex(object) + "\"}\n";
}

}  // namespace

std::string JournalTime(const DosDateTime& t) {
  const int offset = t.utcOffsetMinutes;
  const unsigned away = static_cast<unsigned>(offset < 0 ? -offset : offset);
  return std::to_string(t.year) + "-" + TwoDigit(t.month) + "-" + TwoDigit(t.day) + "T" +
         TwoDigit(t.hour) + ":" + TwoDigit(t.minute) + ":" + TwoDigit(t.second) +
         (offset < 0 ? "-" : "+") + TwoDigit(away / 60) + ":" + TwoDigit(away % 60);
}

std::string JournalEntryLine(const JournalEntry& e) {
  JsonLine line;
  line.Number("journal", JournalFormatVersion).Text("type", e.type);
  if (!e.id.empty()) line.Text("id", e.id);
  line.Text("time", JournalTime(e.time));
  line.Text("node", e.node).Text("tpa", e.tpa).Number("userRecNo", e.userRecNo);
  line.Text("userName", e.userName);
  if (e.restores) line.Unsigned("restores", *e.restores);
  if (!e.restoresId.empty()) line.Text("restoresId", e.restoresId);
  for (const auto& [key, bytes] : e.layout) line.Hex(key, bytes);
  std::vector<JsonLine> files;
  for (const JournalFileId& f : e.files) files.push_back(FileObject(f));
  line.Objects("files", files);
  std::vector<JsonLine> records;
  for (const JournalRecord& r : e.records) records.push_back(RecordObject(r));
  line.Objects("records", records);
  if (!e.restoredFields.empty()) {
    std::vector<JsonLine> places;
    for (const JournalRestoredPlace& p : e.restoredFields) {
      JsonLine o;
      o.Text("file", p.file).Unsigned("offset", p.offset).TextList("fields", p.fields);
      places.push_back(std::move(o));
    }
    line.Objects("restoredFields", places);
  }
  if (e.permissions) line.Member("permissions", PermissionsObject(*e.permissions));
  return Sealed(line);
}

std::string JournalOutcomeLine(const JournalOutcome& o) {
  JsonLine line;
  line.Number("journal", JournalFormatVersion).Text("type", EntryOutcome).Unsigned("entry", o.entry);
  if (!o.entryId.empty()) line.Text("entryId", o.entryId);
  line.Text("time", JournalTime(o.time)).Text("outcome", o.completed ? "completed" : "stopped");
  if (!o.completed) line.Text("message", o.message);
  line.TextList("written", o.written);
  if (!o.writing.empty()) line.Text("writing", o.writing);
  return Sealed(line);
}

std::string NewEntryId() {
  std::array<uint8_t, 16> bits{};
  Dos().RandomBytes(bits.data(), bits.size());
  constexpr char Digits[] = "0123456789abcdef";
  std::string id;
  for (uint8_t b : bits) {
    id += Digits[b >> 4];
    id += Digits[b & 15];
  }
  return id;
}

uint16_t IdentifyJournalledFile(std::string_view name, JournalFileId& id) {
  if (uint16_t error = Dos().IdentifyNamedFile(name, id.identity)) return error;
  id.name = std::string(name);
  id.path = Dos().HostPathOf(name);
  return dos_error::None;
}

uint16_t ReadFilePart(std::string_view name, uint64_t offset, size_t length,
                      std::vector<Byte>& bytes) {
  bytes.assign(length, 0);
  DosHandle handle = NoHandle;
  uint16_t error = Dos().OpenFile(name, AccessReadOnly | ShareDenyNone, handle);
  if (error != dos_error::None) return error;
  uint32_t end = 0;
  error = Dos().MoveFilePointer(handle, 0, SeekFromEnd, end);
  Transfer t;
  if (error == dos_error::None && offset < end) {
    uint32_t at = 0;
    error = Dos().MoveFilePointer(handle, static_cast<int32_t>(offset), SeekFromStart, at);
    if (error == dos_error::None) {
      t = DirectRead(handle, bytes);
      error = t.error;
    }
  }
  uint16_t closeError = Dos().CloseFile(handle);
  bytes.resize(t.done);
  return error != dos_error::None ? error : closeError;
}

uint16_t JournalFile::Open(std::string_view name, std::string_view permissionModel) {
  return Dos().OpenAppendFile(name, permissionModel, handle_);
}

uint16_t JournalFile::Append(std::string_view line, uint64_t& offset) {
  bool flushFailed = false;
  uint16_t error = Dos().AppendLocked(handle_, line.data(), static_cast<uint32_t>(line.size()),
                                      offset, flushFailed);
  failedStep_ = error == dos_error::None ? std::string_view() : flushFailed ? "FLUSH" : "WRITE";
  return error;
}

uint16_t JournalFile::Identify(FileIdentity& identity) { return Dos().IdentifyFile(handle_, identity); }

uint16_t JournalFile::Close() {
  DosHandle handle = handle_;
  handle_ = NoHandle;
  return Dos().CloseFile(handle);
}

}  // namespace zibrel
