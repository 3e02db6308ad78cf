#include "tools/inspect/overlay_dos.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace zibrel::inspect {

namespace {

constexpr uint16_t ReadChunk = 32768;
constexpr std::string_view OutcomeMagic = "ZIBREL-PREVIEW-1";

uint8_t AccessCode(uint8_t accessByte) { return accessByte & 0x07; }

// The whole file behind an open disk handle, from its start.
uint16_t ReadAll(DosServices& disk, DosHandle handle, std::vector<uint8_t>& bytes) {
  bytes.clear();
  uint32_t position = 0;
  if (uint16_t error = disk.MoveFilePointer(handle, 0, SeekFromStart, position)) return error;
  std::vector<uint8_t> chunk(ReadChunk);
  for (;;) {
    uint16_t got = 0;
    if (uint16_t error = disk.ReadFile(handle, chunk.data(), ReadChunk, got)) return error;
    if (got == 0) return dos_error::None;
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + got);
  }
}

void PutNumber(std::string& out, uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

void PutBlob(std::string& out, std::string_view blob) {
  PutNumber(out, blob.size());
  out.append(blob);
}

void PutBlob(std::string& out, const std::vector<uint8_t>& blob) {
  PutBlob(out, std::string_view(reinterpret_cast<const char*>(blob.data()), blob.size()));
}

// Reads the encoded outcome front to back; every take is bounds-checked.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : rest_(bytes) {}
  bool Number(uint64_t& value) {
    if (rest_.size() < 8) return false;
    value = 0;
    for (int i = 0; i < 8; ++i) value |= uint64_t{static_cast<uint8_t>(rest_[i])} << (8 * i);
    rest_.remove_prefix(8);
    return true;
  }
  bool Blob(std::string& value) {
    uint64_t size = 0;
    if (!Number(size) || size > rest_.size()) return false;
    value.assign(rest_.substr(0, size));
    rest_.remove_prefix(size);
    return true;
  }
  bool Blob(std::vector<uint8_t>& value) {
    std::string text;
    if (!Blob(text)) return false;
    value.assign(text.begin(), text.end());
    return true;
  }
  bool Done() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

void WriteFully(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n <= 0) return;  // the reader is gone; nothing to report to
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

std::string NameKey(std::string_view dosName) {
  std::string key(dosName);
  for (char& c : key) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c == '/') c = '\\';
  }
  return key;
}

OverlayDos::OverlayDos(DosServices& disk) : disk_(disk) {}

OverlayDos::Slot* OverlayDos::SlotOf(DosHandle handle) {
  int index = handle - FirstFileHandle;
  if (index < 0 || index >= MaxOpenFiles) return nullptr;
  Slot& slot = slots_[static_cast<size_t>(index)];
  return slot.kind == SlotKind::Free ? nullptr : &slot;
}

// Handles are given lowest number first, as on the disk's services, so the
// run sees the same handle numbers it would see there.
int OverlayDos::FreeSlot() const {
  for (int i = 0; i < MaxOpenFiles; ++i)
    if (slots_[static_cast<size_t>(i)].kind == SlotKind::Free) return i;
  return -1;
}

DosHandle OverlayDos::Give(int slot, Slot value) {
  slots_[static_cast<size_t>(slot)] = std::move(value);
  return static_cast<DosHandle>(FirstFileHandle + slot);
}

DosHandle OverlayDos::OpenMemory(int slot, const std::string& key, bool writable) {
  return Give(slot, Slot{SlotKind::Memory, NoHandle, key, 0, writable});
}

// Opened on the disk with the access the run asked for, so a file the run
// may not write is refused here just as it would be there.
uint16_t OverlayDos::LoadIntoMemory(std::string_view name, uint8_t accessByte,
                                    const std::string& key) {
  DosHandle handle = NoHandle;
  if (uint16_t error = disk_.OpenFile(name, accessByte, handle)) return error;
  MemoryFile file{std::string(name), true, true, {}, {}};
  uint16_t error = ReadAll(disk_, handle, file.before);
  disk_.CloseFile(handle);
  if (error) return error;
  file.bytes = file.before;
  memory_[key] = std::move(file);
  return dos_error::None;
}

uint16_t OverlayDos::OpenFile(std::string_view name, uint8_t accessByte, DosHandle& handle) {
  handle = NoHandle;
  if (AccessCode(accessByte) > AccessReadWrite) return dos_error::InvalidAccessCode;
  int slot = FreeSlot();
  if (slot < 0) return dos_error::TooManyOpenFiles;
  std::string key = NameKey(name);
  bool writable = AccessCode(accessByte) != AccessReadOnly;
  if (auto found = memory_.find(key); found != memory_.end()) {
    if (!found->second.exists) return dos_error::FileNotFound;
  } else if (writable) {
    if (uint16_t error = LoadIntoMemory(name, accessByte, key)) return error;
  } else {
    DosHandle diskHandle = NoHandle;
    if (uint16_t error = disk_.OpenFile(name, accessByte, diskHandle)) return error;
    handle = Give(slot, Slot{SlotKind::Disk, diskHandle, key, 0, false});
    return dos_error::None;
  }
  handle = OpenMemory(slot, key, writable);
  return dos_error::None;
}

// Creating, emptying and deleting keep the file's earlier bytes as its
// "before", so what the run did to it can be told afterwards.
uint16_t OverlayDos::CreateFile(std::string_view name, DosHandle& handle) {
  handle = NoHandle;
  int slot = FreeSlot();
  if (slot < 0) return dos_error::TooManyOpenFiles;
  std::string key = NameKey(name);
  if (!memory_.count(key)) {
    uint16_t error = LoadIntoMemory(name, AccessReadOnly, key);
    if (error == dos_error::FileNotFound)
      memory_[key] = MemoryFile{std::string(name), false, false, {}, {}};
    else if (error)
      return error;
  }
  MemoryFile& file = memory_[key];
  file.exists = true;
  file.bytes.clear();
  handle = OpenMemory(slot, key, true);
  return dos_error::None;
}

uint16_t OverlayDos::CreateNewFile(std::string_view name, std::string_view, DosHandle& handle) {
  handle = NoHandle;
  std::string key = NameKey(name);
  if (auto found = memory_.find(key); found != memory_.end() && found->second.exists)
    return dos_error::FileExists;
  if (!memory_.count(key) && disk_.FindFirst(name, AttributeAnyEntry) == dos_error::None)
    return dos_error::FileExists;
  return CreateFile(name, handle);
}

uint16_t OverlayDos::OpenAppendFile(std::string_view name, std::string_view, DosHandle& handle) {
  handle = NoHandle;
  int slot = FreeSlot();
  if (slot < 0) return dos_error::TooManyOpenFiles;
  std::string key = NameKey(name);
  appended_[key];
  handle = Give(slot, Slot{SlotKind::Appended, NoHandle, key, 0, true});
  return dos_error::None;
}

uint16_t OverlayDos::AppendLocked(DosHandle handle, const void* buffer, uint32_t count,
                                  uint64_t& offset) {
  Slot* slot = SlotOf(handle);
  if (!slot || slot->kind != SlotKind::Appended) return dos_error::InvalidHandle;
  std::vector<uint8_t>& bytes = appended_[slot->key];
  offset = bytes.size();
  const auto* in = static_cast<const uint8_t*>(buffer);
  bytes.insert(bytes.end(), in, in + count);
  return dos_error::None;
}

uint16_t OverlayDos::DeleteFile(std::string_view name) {
  std::string key = NameKey(name);
  if (!memory_.count(key)) {
    if (uint16_t error = LoadIntoMemory(name, AccessReadOnly, key)) return error;
  }
  MemoryFile& file = memory_[key];
  if (!file.exists) return dos_error::FileNotFound;
  file.exists = false;
  file.bytes.clear();
  return dos_error::None;
}

uint16_t OverlayDos::CommitFile(DosHandle handle) {
  Slot* slot = SlotOf(handle);
  if (!slot) return dos_error::InvalidHandle;
  return slot->kind == SlotKind::Disk ? disk_.CommitFile(slot->diskHandle) : dos_error::None;
}

uint16_t OverlayDos::ReadFile(DosHandle handle, void* buffer, uint16_t count, uint16_t& bytesRead) {
  bytesRead = 0;
  Slot* slot = SlotOf(handle);
  if (!slot) return dos_error::InvalidHandle;
  if (slot->kind == SlotKind::Appended) return dos_error::AccessDenied;  // appends only
  if (slot->kind == SlotKind::Disk) return disk_.ReadFile(slot->diskHandle, buffer, count, bytesRead);
  const std::vector<uint8_t>& bytes = memory_[slot->key].bytes;
  if (slot->position < bytes.size()) {
    size_t n = std::min<size_t>(count, bytes.size() - slot->position);
    std::memcpy(buffer, bytes.data() + slot->position, n);
    slot->position += static_cast<uint32_t>(n);
    bytesRead = static_cast<uint16_t>(n);
  }
  return dos_error::None;
}

// A write past the end fills the gap with zero bytes, as the host does.
uint16_t OverlayDos::WriteFile(DosHandle handle, const void* buffer, uint16_t count,
                               uint16_t& bytesWritten) {
  bytesWritten = 0;
  Slot* slot = SlotOf(handle);
  if (!slot) return dos_error::InvalidHandle;
  if (slot->kind == SlotKind::Appended) return dos_error::AccessDenied;  // appends only
  if (!slot->writable) return dos_error::AccessDenied;
  if (count == 0) return dos_error::None;
  if (uint64_t{slot->position} + count > DosPositionLimit) return dos_error::DiskFull;
  MemoryFile& file = memory_[slot->key];
  if (std::find(writtenTo_.begin(), writtenTo_.end(), file.name) == writtenTo_.end())
    writtenTo_.push_back(file.name);
  std::vector<uint8_t>& bytes = file.bytes;
  size_t end = size_t{slot->position} + count;
  if (bytes.size() < end) bytes.resize(end, 0);
  std::memcpy(bytes.data() + slot->position, buffer, count);
  slot->position = static_cast<uint32_t>(end);
  bytesWritten = count;
  return dos_error::None;
}

uint16_t OverlayDos::MoveFilePointer(DosHandle handle, int32_t offset, uint8_t method,
                                     uint32_t& newPosition) {
  Slot* slot = SlotOf(handle);
  if (!slot) return dos_error::InvalidHandle;
  if (slot->kind == SlotKind::Appended) return dos_error::AccessDenied;  // appends only
  if (slot->kind == SlotKind::Disk)
    return disk_.MoveFilePointer(slot->diskHandle, offset, method, newPosition);
  int64_t origin;
  switch (method) {
    case SeekFromStart: origin = 0; break;
    case SeekFromCurrent: origin = slot->position; break;
    case SeekFromEnd: origin = static_cast<int64_t>(memory_[slot->key].bytes.size()); break;
    default: return dos_error::InvalidFunction;
  }
  // From the start the offset is an unsigned 32-bit position.
  int64_t target =
      origin + (method == SeekFromStart ? int64_t{static_cast<uint32_t>(offset)} : offset);
  if (target < 0 || target > static_cast<int64_t>(DosPositionLimit)) return dos_error::SeekError;
  slot->position = static_cast<uint32_t>(target);
  newPosition = slot->position;
  return dos_error::None;
}

uint16_t OverlayDos::CloseFile(DosHandle handle) {
  Slot* slot = SlotOf(handle);
  if (!slot) return dos_error::InvalidHandle;
  uint16_t error = slot->kind == SlotKind::Disk ? disk_.CloseFile(slot->diskHandle) : dos_error::None;
  *slot = Slot{};
  return error;
}

uint16_t OverlayDos::FindFirst(std::string_view pattern, uint8_t attributes) {
  if (auto found = memory_.find(NameKey(pattern)); found != memory_.end())
    return found->second.exists ? dos_error::None : dos_error::FileNotFound;
  return disk_.FindFirst(pattern, attributes);
}

uint32_t OverlayDos::BiosTickCount() {
  return disk_.BiosTickCount() + static_cast<uint32_t>(virtualMs_ / MsPerTick);
}

std::string OverlayDos::TakeConsole() {
  std::string text;
  text.swap(console_);
  return text;
}

RunOutcome OverlayDos::Outcome(int exitCode) const {
  RunOutcome outcome{exitCode, console_, {}, writtenTo_};
  for (const auto& [key, file] : memory_) {
    if (file.existedBefore == file.exists && file.before == file.bytes) continue;
    outcome.changed.push_back({file.name, file.existedBefore, file.exists, file.before, file.bytes});
  }
  return outcome;
}

// _exit, not exit: this is a forked copy of the tool, whose own buffers and
// clean-up belong to the parent.
void OverlayDos::Terminate(int exitCode) {
  if (!outcomeFd_) disk_.Terminate(exitCode);
  WriteFully(*outcomeFd_, EncodeOutcome(Outcome(exitCode)));
  ::close(*outcomeFd_);
  ::_exit(0);
}

std::string EncodeOutcome(const RunOutcome& outcome) {
  std::string out(OutcomeMagic);
  PutNumber(out, static_cast<uint64_t>(static_cast<int64_t>(outcome.exitCode)));
  PutBlob(out, outcome.console);
  PutNumber(out, outcome.writtenTo.size());
  for (const std::string& name : outcome.writtenTo) PutBlob(out, name);
  PutNumber(out, outcome.changed.size());
  for (const ChangedFile& file : outcome.changed) {
    PutBlob(out, file.name);
    PutNumber(out, (file.existedBefore ? 1 : 0) | (file.existsAfter ? 2 : 0));
    PutBlob(out, file.before);
    PutBlob(out, file.after);
  }
  return out;
}

std::optional<RunOutcome> DecodeOutcome(std::string_view bytes) {
  if (!bytes.starts_with(OutcomeMagic)) return std::nullopt;
  Reader in(bytes.substr(OutcomeMagic.size()));
  RunOutcome outcome;
  uint64_t exitCode = 0, count = 0;
  if (!in.Number(exitCode) || !in.Blob(outcome.console) || !in.Number(count)) return std::nullopt;
  outcome.exitCode = static_cast<int>(static_cast<int64_t>(exitCode));
  for (uint64_t i = 0; i < count; ++i) {
    std::string name;
    if (!in.Blob(name)) return std::nullopt;
    outcome.writtenTo.push_back(std::move(name));
  }
  if (!in.Number(count)) return std::nullopt;
  for (uint64_t i = 0; i < count; ++i) {
    ChangedFile file;
    uint64_t flags = 0;
    if (!in.Blob(file.name) || !in.Number(flags) || !in.Blob(file.before) || !in.Blob(file.after))
      return std::nullopt;
    file.existedBefore = flags & 1;
    file.existsAfter = flags & 2;
    outcome.changed.push_back(std::move(file));
  }
  if (!in.Done()) return std::nullopt;
  return outcome;
}

}  // namespace zibrel::inspect
