/*
 * Answers DOS file calls from two sources: the services underneath, which are only read, and a
 * record in memory of what the run did. A handle leads through its slot to a name key, and the key
 * leads to the shared file or journal state, so every followed handle of one name sees the same
 * bytes and size while keeping its own position. Writes pass through Lay into patches, and reads
 * are put together from patches, disk bytes and zeros by ReadTracked. Outcome then turns that
 * state into a result, which EncodeOutcome and DecodeOutcome carry between processes; those two
 * must keep the same field order.
 */
#include "tools/inspect/overlay_dos.h"

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cstring>

namespace zibrel::inspect {

namespace {

// Leads the encoded bytes. DecodeOutcome gives nothing for bytes that begin otherwise, so both
// ends must be built with the same text.
constexpr std::string_view OutcomeMagic = "ZIBREL-PREVIEW-2";
// The disk's bytes of a followed file are read through handles that cannot write.
constexpr uint8_t ReadingAccess = AccessReadOnly | ShareDenyNone;

// The access mode is in the low three bits; the sharing bits above them are dropped here, so they
// do not disturb the comparisons in OpenFile.
uint8_t AccessCode(uint8_t accessByte) { return accessByte & 0x07; }

// Eight bytes, lowest first, whatever the host's byte order: 258 goes out as 2, 1 and six zeros.
// Reader::Number is the inverse.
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
    // The cast to uint8_t comes before widening, since a plain char may be signed and a byte such
    // as 0xFF would otherwise fill the upper bits with ones.
    for (int i = 0; i < 8; ++i) value |= uint64_t{static_cast<uint8_t>(rest_[i])} << (8 * i);
    rest_.remove_prefix(8);
    return true;
  }
  bool Blob(std::string& value) {
    uint64_t size = 0;
    // The length is checked against what is left before anything is copied. When it is too large,
    // the eight length bytes are already taken, so the caller has to give up on the whole input,
    // as DecodeOutcome does.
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
  // A view, not a copy: the bytes given to the constructor must outlive the reader.
  std::string_view rest_;
};

}  // namespace

// "c:/pcb/users" becomes "C:\PCB\USERS". Only ASCII letters and slashes are evened out; no drive
// or directory is added, so a relative and a full name give different keys.
std::string NameKey(std::string_view dosName) {
  std::string key(dosName);
  for (char& c : key) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c == '/') c = '\\';
  }
  return key;
}

OverlayDos::OverlayDos(DosServices& disk) : disk_(disk) {}

// Handles 5 to 24 map to slots 0 to 19, so handle 7 is slot 2. A number outside that range or a
// slot that is free gives null, which callers report as an invalid handle. The slots are a fixed
// array, so the pointer stays good when other files are opened or closed.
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

// The slot must come from FreeSlot and have been checked for -1; whatever it held is replaced.
DosHandle OverlayDos::Give(int slot, Slot value) {
  slots_[static_cast<size_t>(slot)] = std::move(value);
  return static_cast<DosHandle>(FirstFileHandle + slot);
}

uint16_t OverlayDos::Track(std::string_view name, const std::string& key, bool mayBeMissing, DosHandle* keep) {
  DosHandle handle = NoHandle;
  uint16_t error = disk_.OpenFile(name, ReadingAccess, handle);
  // A missing file is recorded with existedBefore false and sizes of zero, so a file the run
  // creates can later be told from one it emptied.
  if (error == dos_error::FileNotFound && mayBeMissing) {
    files_[key] = TrackedFile{std::string(name), false, false, 0, 0, 0, {}};
    return dos_error::None;
  }
  if (error) return error;
  uint32_t size = 0;
  // Seeking to the end gives the size but leaves the pointer there, so a kept handle must be
  // positioned before it is read; ReadDisk does that each time.
  error = disk_.MoveFilePointer(handle, 0, SeekFromEnd, size);
  if (error || !keep) disk_.CloseFile(handle);
  if (error) return error;
  if (keep) *keep = handle;
  // At first the whole disk file shows: sizeBefore, keptBefore and size are equal. From here on
  // sizeBefore stays fixed, keptBefore can only drop to zero, and size follows the writes.
  files_[key] = TrackedFile{std::string(name), true, true, size, size, size, {}};
  return dos_error::None;
}

// A file the run may write is opened on the disk with the access the run
// asked for, so a file it may not write is refused here just as it would be
// there; its bytes are then read through a handle of its own that can only
// read.
uint16_t OverlayDos::OpenFile(std::string_view name, uint8_t accessByte, DosHandle& handle) {
  handle = NoHandle;
  if (AccessCode(accessByte) > AccessReadWrite) return dos_error::InvalidAccessCode;
  // Looked up before anything is opened on the disk, so a full table leaves no disk handle behind.
  // The slot is taken only by Give at the end, so every error return leaves it free.
  int slot = FreeSlot();
  if (slot < 0) return dos_error::TooManyOpenFiles;
  std::string key = NameKey(name);
  bool writable = AccessCode(accessByte) != AccessReadOnly;
  auto found = files_.find(key);
  // A file that is only read and not yet followed needs no record: its handle passes straight
  // through to the disk's.
  if (found == files_.end() && !writable) {
    DosHandle diskHandle = NoHandle;
    if (uint16_t error = disk_.OpenFile(name, accessByte, diskHandle)) return error;
    handle = Give(slot, Slot{SlotKind::Disk, diskHandle, key, 0, false});
    return dos_error::None;
  }
  // The disk still has a file the run deleted, so the answer must come from the record.
  if (found != files_.end() && !found->second.exists) return dos_error::FileNotFound;
  // False for a followed file with none of the disk's bytes left to show, such as one the run
  // created; it is then opened from memory alone, with no disk handle.
  bool onDisk = found == files_.end() || found->second.keptBefore > 0;
  // This check comes before Track, so a refused open does not start following the file.
  if (onDisk && writable) {
    DosHandle check = NoHandle;
    if (uint16_t error = disk_.OpenFile(name, accessByte, check)) return error;
    disk_.CloseFile(check);
  }
  DosHandle diskHandle = NoHandle;
  // On the first open Track hands over the handle it measured the file with; later opens get a
  // read-only handle of their own.
  if (found == files_.end()) {
    if (uint16_t error = Track(name, key, false, &diskHandle)) return error;
  } else if (onDisk) {
    if (uint16_t error = disk_.OpenFile(name, ReadingAccess, diskHandle)) return error;
  }
  handle = Give(slot, Slot{SlotKind::Tracked, diskHandle, key, 0, writable});
  return dos_error::None;
}

// Creating and deleting keep what the file was before (its size, whether
// it existed), so what the run did to it can be told afterwards.
uint16_t OverlayDos::CreateFile(std::string_view name, DosHandle& handle) {
  handle = NoHandle;
  int slot = FreeSlot();
  if (slot < 0) return dos_error::TooManyOpenFiles;
  std::string key = NameKey(name);
  // Track must run before the fields below are reset, or the size on the disk would be lost. A
  // file already followed keeps its first record, however often it is created again.
  if (!files_.count(key))
    if (uint16_t error = Track(name, key, true, nullptr)) return error;
  TrackedFile& file = files_[key];
  file.exists = true;
  // With keptBefore at zero no read reaches the disk's bytes any more, also through handles to
  // this followed file that were opened earlier.
  file.keptBefore = file.size = 0;
  file.patches.clear();
  handle = Give(slot, Slot{SlotKind::Tracked, NoHandle, key, 0, true});
  return dos_error::None;
}

uint16_t OverlayDos::CreateNewFile(std::string_view name, std::string_view, DosHandle& handle) {
  handle = NoHandle;
  std::string key = NameKey(name);
  // The record is asked first: a file the run deleted may be created anew although the disk still
  // has it, which is why the disk is asked only about names not yet followed.
  if (auto found = files_.find(key); found != files_.end() && found->second.exists)
    return dos_error::FileExists;
  if (!files_.count(key) && disk_.FindFirst(name, AttributeAnyEntry) == dos_error::None)
    return dos_error::FileExists;
  return CreateFile(name, handle);
}

uint16_t OverlayDos::OpenAppendFile(std::string_view name, std::string_view, DosHandle& handle) {
  handle = NoHandle;
  int slot = FreeSlot();
  if (slot < 0) return dos_error::TooManyOpenFiles;
  std::string key = NameKey(name);
  // Makes an empty journal when there is none; one opened earlier in the run keeps its bytes.
  appended_[key];
  appendedNames_[key] = std::string(name);
  handle = Give(slot, Slot{SlotKind::Appended, NoHandle, key, 0, true});
  return dos_error::None;
}

uint16_t OverlayDos::AppendLocked(DosHandle handle, const void* buffer, uint32_t count,
                                  uint64_t& offset, bool& flushFailed, AppendFlush /*flush*/) {
  flushFailed = false;
  Slot* slot = SlotOf(handle);
  if (!slot || slot->kind != SlotKind::Appended) return dos_error::InvalidHandle;
  std::vector<uint8_t>& bytes = appended_[slot->key];
  // As on the disk: a line never goes on after a piece of another.
  if (!bytes.empty() && bytes.back() != '\n') bytes.push_back('\n');
  // Counted within the journal in memory, which starts empty, and after any line end just added:
  // with "abc" held, the next append is told offset 4.
  offset = bytes.size();
  const auto* in = static_cast<const uint8_t*>(buffer);
  bytes.insert(bytes.end(), in, in + count);
  return dos_error::None;
}

uint16_t OverlayDos::IdentifyFile(DosHandle handle, FileIdentity& identity) {
  Slot* slot = SlotOf(handle);
  if (!slot) return dos_error::InvalidHandle;
  // Handles without a disk handle, such as those of journals and created files, go on to be looked
  // up by name.
  if (slot->diskHandle != NoHandle) return disk_.IdentifyFile(slot->diskHandle, identity);
  const std::string name =
      slot->kind == SlotKind::Appended ? appendedNames_[slot->key] : files_[slot->key].name;
  DosHandle onDisk = NoHandle;
  if (disk_.OpenFile(name, AccessReadOnly | ShareDenyNone, onDisk) == dos_error::None) {
    uint16_t error = disk_.IdentifyFile(onDisk, identity);
    disk_.CloseFile(onDisk);
    return error;
  }
  // Nothing on the disk has this name, so an identity is made up from the handle number; two
  // handles open at once thus never share one.
  identity = {~uint64_t{0}, static_cast<uint64_t>(handle)};
  return dos_error::None;
}

uint16_t OverlayDos::DeleteFile(std::string_view name) {
  std::string key = NameKey(name);
  // A missing file gives the disk's own error here and is not followed.
  if (!files_.count(key))
    if (uint16_t error = Track(name, key, false, nullptr)) return error;
  TrackedFile& file = files_[key];
  if (!file.exists) return dos_error::FileNotFound;
  // The entry stays in files_ marked as gone, so later opens and searches by this name no longer
  // reach the disk's copy.
  file.exists = false;
  file.keptBefore = file.size = 0;
  file.patches.clear();
  return dos_error::None;
}

uint16_t OverlayDos::IdentifyNamedFile(std::string_view name, FileIdentity& identity) {
  if (auto found = files_.find(NameKey(name)); found != files_.end()) {
    if (!found->second.exists || !found->second.existedBefore) return dos_error::FileNotFound;
  }
  return disk_.IdentifyNamedFile(name, identity);
}

uint16_t OverlayDos::CommitFile(DosHandle handle) {
  Slot* slot = SlotOf(handle);
  if (!slot) return dos_error::InvalidHandle;
  // Followed files and journals exist in memory only, so there is nothing to flush for them.
  return slot->kind == SlotKind::Disk ? disk_.CommitFile(slot->diskHandle) : dos_error::None;
}

// Bytes of the disk's file; what the disk no longer has reads as zero.
uint16_t OverlayDos::ReadDisk(DosHandle diskHandle, uint64_t from, uint8_t* out, uint64_t count) {
  uint32_t position = 0;
  // The casts keep the 32 bits as they are: position 3000000000 travels as -1294967296, and a seek
  // from the start reads it as unsigned again.
  if (uint16_t error = disk_.MoveFilePointer(diskHandle, static_cast<int32_t>(static_cast<uint32_t>(from)),
                                             SeekFromStart, position))
    return error;
  uint64_t done = 0;
  // ReadFile asks for at most 65535 bytes in all, so the loop goes round again mainly after a
  // short read. A read of nothing means the end of the disk's file, and the rest is filled with
  // zeros.
  while (done < count) {
    uint16_t got = 0;
    uint16_t want = static_cast<uint16_t>(std::min<uint64_t>(count - done, UINT16_MAX));
    if (uint16_t error = disk_.ReadFile(diskHandle, out + done, want, got)) return error;
    if (got == 0) break;
    done += got;
  }
  std::memset(out + done, 0, count - done);
  return dos_error::None;
}

// Bytes from..from+count of the file as the run has left it so far: the
// patches where there are patches, else the disk's bytes it still shows,
// else zero.
uint16_t OverlayDos::ReadTracked(const TrackedFile& file, DosHandle diskHandle, uint64_t from, uint8_t* out,
                                 uint64_t count) {
  uint64_t at = from, to = from + count;
  // upper_bound finds the first patch that starts after `at`; the one before it is taken instead
  // if it reaches past `at`. A patch that ends exactly at `at` has no byte to give.
  auto patch = file.patches.upper_bound(at);
  if (patch != file.patches.begin() && std::prev(patch)->first + std::prev(patch)->second.size() > at) --patch;
  while (at < to) {
    if (patch != file.patches.end() && patch->first <= at) {
      uint64_t end = std::min<uint64_t>(to, patch->first + patch->second.size());
      std::memcpy(out + (at - from), patch->second.data() + (at - patch->first), end - at);
      at = end;
      ++patch;
      continue;
    }
    // With no patch at `at`, the stretch up to the next patch is disk bytes below keptBefore and
    // zeros above. Reading 40 to 110 with keptBefore 50 and a patch of 10 bytes at 100 takes 40 to
    // 50 from the disk, zeros to 100, then the patch.
    uint64_t limit = patch == file.patches.end() ? to : std::min(to, patch->first);
    uint64_t diskEnd = std::min(limit, file.keptBefore);
    // keptBefore never grows, and opening a file while it is above zero gives the slot a disk
    // handle, so this branch is not reached without one.
    if (at < diskEnd) {
      if (uint16_t error = ReadDisk(diskHandle, at, out + (at - from), diskEnd - at)) return error;
      at = diskEnd;
    }
    if (at < limit) {
      std::memset(out + (at - from), 0, limit - at);
      at = limit;
    }
  }
  return dos_error::None;
}

uint16_t OverlayDos::ReadFile(DosHandle handle, void* buffer, uint16_t count, uint16_t& bytesRead) {
  bytesRead = 0;
  Slot* slot = SlotOf(handle);
  if (!slot) return dos_error::InvalidHandle;
  if (slot->kind == SlotKind::Appended) return dos_error::AccessDenied;  // appends only
  if (slot->kind == SlotKind::Disk) return disk_.ReadFile(slot->diskHandle, buffer, count, bytesRead);
  const TrackedFile& file = files_[slot->key];
  // The sum is taken in 64 bits so it cannot wrap. With size 100, position 90 and count 64, the
  // end is 100 and 10 bytes are read; a position at or past the end reads nothing and is no error.
  uint64_t end = std::min<uint64_t>(uint64_t{slot->position} + count, file.size);
  if (slot->position >= end) return dos_error::None;
  uint64_t n = end - slot->position;
  if (uint16_t error = ReadTracked(file, slot->diskHandle, slot->position, static_cast<uint8_t*>(buffer), n))
    return error;
  slot->position += static_cast<uint32_t>(n);
  bytesRead = static_cast<uint16_t>(n);
  return dos_error::None;
}

// Lays the bytes over the file: into the patch they touch or overlap, which
// then takes in every later patch that the bytes reach.
void OverlayDos::Lay(TrackedFile& file, uint64_t at, const uint8_t* bytes, uint64_t count) {
  auto patch = file.patches.upper_bound(at);
  // Here a patch that ends exactly at `at` is extended too, unlike in ReadTracked, since patches
  // must never touch one another.
  if (patch != file.patches.begin() && std::prev(patch)->first + std::prev(patch)->second.size() >= at)
    --patch;
  else
    patch = file.patches.emplace_hint(patch, at, std::vector<uint8_t>{});
  std::vector<uint8_t>& run = patch->second;
  const uint64_t start = patch->first;
  if (start + run.size() < at + count) run.resize(at + count - start);
  std::memcpy(run.data() + (at - start), bytes, count);
  // With patches at 100 to 110 and 115 to 125, 12 bytes written at 108 first stretch the earlier
  // patch to 120. The later one starts within it, so its last 5 bytes are appended and it is
  // erased, leaving one patch from 100 to 125. Patches wholly covered are just erased.
  for (auto next = std::next(patch); next != file.patches.end() && next->first <= start + run.size();) {
    uint64_t nextEnd = next->first + next->second.size();
    if (nextEnd > start + run.size())
      run.insert(run.end(), next->second.end() - static_cast<std::ptrdiff_t>(nextEnd - (start + run.size())),
                 next->second.end());
    next = file.patches.erase(next);
  }
}

// A write past the end fills the gap with zero bytes, as the host does.
uint16_t OverlayDos::WriteFile(DosHandle handle, const void* buffer, uint16_t count,
                               uint16_t& bytesWritten) {
  bytesWritten = 0;
  Slot* slot = SlotOf(handle);
  if (!slot) return dos_error::InvalidHandle;
  if (slot->kind == SlotKind::Appended) return dos_error::AccessDenied;  // appends only
  if (!slot->writable) return dos_error::AccessDenied;
  // Returning here keeps Lay from adding an empty patch and the name from entering writtenTo_.
  if (count == 0) return dos_error::None;
  // Refused as a whole before anything changes, so the position always fits its 32 bits.
  if (uint64_t{slot->position} + count > DosPositionLimit) return dos_error::DiskFull;
  TrackedFile& file = files_[slot->key];
  // Each name is listed once, in the order of first writes.
  if (std::find(writtenTo_.begin(), writtenTo_.end(), file.name) == writtenTo_.end())
    writtenTo_.push_back(file.name);
  Lay(file, slot->position, static_cast<const uint8_t*>(buffer), count);
  uint64_t end = uint64_t{slot->position} + count;
  // A write inside the file leaves its size alone; one past the end only raises it, and
  // ReadTracked supplies the zeros of the gap.
  file.size = std::max(file.size, end);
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
    case SeekFromEnd: origin = static_cast<int64_t>(files_[slot->key].size); break;
    default: return dos_error::InvalidFunction;
  }
  // From the start the offset is an unsigned 32-bit position.
  int64_t target =
      origin + (method == SeekFromStart ? int64_t{static_cast<uint32_t>(offset)} : offset);
  // The target is worked out in 64 bits, so position 100 moved by -150 shows as -50 and is refused
  // with the position unchanged. A target past the end is allowed and does not grow the file until
  // something is written there.
  if (target < 0 || target > static_cast<int64_t>(DosPositionLimit)) return dos_error::SeekError;
  slot->position = static_cast<uint32_t>(target);
  newPosition = slot->position;
  return dos_error::None;
}

uint16_t OverlayDos::CloseFile(DosHandle handle) {
  Slot* slot = SlotOf(handle);
  if (!slot) return dos_error::InvalidHandle;
  // The slot is freed even when the disk's close fails. The file's record stays in files_, so what
  // was written is still there when it is opened again.
  uint16_t error = slot->diskHandle != NoHandle ? disk_.CloseFile(slot->diskHandle) : dos_error::None;
  *slot = Slot{};
  return error;
}

uint16_t OverlayDos::FindFirst(std::string_view pattern, uint8_t attributes) {
  // The disk lacks the files the run created and still has those it deleted, so a followed name is
  // answered from the record.
  if (auto found = files_.find(NameKey(pattern)); found != files_.end())
    return found->second.exists ? dos_error::None : dos_error::FileNotFound;
  return disk_.FindFirst(pattern, attributes);
}

uint32_t OverlayDos::BiosTickCount() {
  // The sum of all pauses is divided, not each pause, so many short ones still move the clock on.
  return disk_.BiosTickCount() + static_cast<uint32_t>(virtualMs_ / MsPerTick);
}

std::string OverlayDos::TakeConsole() {
  std::string text;
  text.swap(console_);
  return text;
}

RunOutcome OverlayDos::Outcome(int exitCode) const {
  RunOutcome outcome{exitCode, console_, {}, writtenTo_};
  for (const auto& [key, file] : files_) {
    // Leaves out files that ended as they began: opened for writing but never written, created and
    // deleted again, or emptied when already empty. A file of 500 bytes created anew is listed,
    // since keptBefore is 0 and sizeBefore 500.
    if (file.existedBefore == file.exists && file.keptBefore == file.sizeBefore && file.patches.empty()) continue;
    ChangedFile changed{file.name, file.existedBefore, file.exists, file.sizeBefore, file.keptBefore, file.size, {}};
    for (const auto& [offset, bytes] : file.patches) changed.patches.push_back({offset, bytes});
    outcome.changed.push_back(std::move(changed));
  }
  return outcome;
}

// _exit, not exit: this is a preview's child (a forked copy of the tool, or
// on Windows the tool started again), whose results went through its pipe
// already and whose buffers and clean-up are not to run.
void OverlayDos::Terminate(int exitCode) {
  // The disk's Terminate does not return, so the call below runs only with a handler set.
  if (!onTerminate_) disk_.Terminate(exitCode);
  // The handler stays set while it runs, so a stop in its own steps enters it a second time and it
  // must be able to tell the two apart. The process then ends with code 0, the run's own code
  // having gone to the handler.
  onTerminate_(exitCode);
  ::_exit(0);
}

std::string EncodeOutcome(const RunOutcome& outcome) {
  std::string out(OutcomeMagic);
  // Widened with its sign first, so a negative code comes back unchanged through the matching
  // casts in DecodeOutcome.
  PutNumber(out, static_cast<uint64_t>(static_cast<int64_t>(outcome.exitCode)));
  PutBlob(out, outcome.console);
  PutNumber(out, outcome.writtenTo.size());
  for (const std::string& name : outcome.writtenTo) PutBlob(out, name);
  PutNumber(out, outcome.changed.size());
  for (const ChangedFile& file : outcome.changed) {
    PutBlob(out, file.name);
    // Bit 0 is existedBefore and bit 1 existsAfter: 1 for a deleted file, 2 for a new one, 3 for
    // one there before and after.
    PutNumber(out, (file.existedBefore ? 1 : 0) | (file.existsAfter ? 2 : 0));
    PutNumber(out, file.sizeBefore);
    PutNumber(out, file.keptBefore);
    PutNumber(out, file.sizeAfter);
    PutNumber(out, file.patches.size());
    for (const Patch& patch : file.patches) {
      PutNumber(out, patch.offset);
      PutBlob(out, patch.bytes);
    }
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
  // The count only bounds the loop and reserves no memory; one larger than the bytes can fill ends
  // at the first take that fails.
  for (uint64_t i = 0; i < count; ++i) {
    std::string name;
    if (!in.Blob(name)) return std::nullopt;
    outcome.writtenTo.push_back(std::move(name));
  }
  if (!in.Number(count)) return std::nullopt;
  for (uint64_t i = 0; i < count; ++i) {
    ChangedFile file;
    uint64_t flags = 0, patches = 0;
    if (!in.Blob(file.name) || !in.Number(flags) || !in.Number(file.sizeBefore) || !in.Number(file.keptBefore) ||
        !in.Number(file.sizeAfter) || !in.Number(patches))
      return std::nullopt;
    file.existedBefore = flags & 1;
    file.existsAfter = flags & 2;
    for (uint64_t p = 0; p < patches; ++p) {
      Patch patch;
      if (!in.Number(patch.offset) || !in.Blob(patch.bytes)) return std::nullopt;
      file.patches.push_back(std::move(patch));
    }
    outcome.changed.push_back(std::move(file));
  }
  // Bytes left over mean the input is not exactly one outcome, so it is refused like one cut
  // short.
  if (!in.Done()) return std::nullopt;
  return outcome;
}

}  // namespace zibrel::inspect
