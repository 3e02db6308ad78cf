/*
 * Stands in for DOS services with state held in memory: files are byte vectors under upper-cased
 * names, and an open handle maps to a file key and a position. The calls that take a handle look
 * up its entry first and then reach the bytes through the key, so two handles on one name see each
 * other's writes but move separately. Most file calls also pass through ScriptedError, which
 * counts them and may return an error a test has queued, before any file or handle changes. The
 * clock moves only when a test sets it or Sleep is called, which keeps runs repeatable.
 */
#include "support/fake_dos.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace zibrel::test {

namespace {
// The search for a free handle covers 5 to 24, so twenty files can be open at once before
// NewHandle reports TooManyOpenFiles.
constexpr DosHandle FirstFileHandle = 5;
constexpr DosHandle LastFileHandle = 24;
constexpr uint64_t MsPerDay = 86'400'000;
constexpr uint32_t TicksPerDay = 1'573'040;
}  // namespace

// Folds only the ASCII letters a to z, whatever the locale; "data\a.txt" and "DATA\A.TXT" give one
// key. Slashes, drive letters and relative paths stay as written, so two spellings of a path are
// two files here.
std::string NameKey(std::string_view name) {
  std::string key(name);
  for (char& c : key)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return key;
}

FakeDos::FakeDos() = default;
FakeDos::~FakeDos() = default;

void FakeDos::AddFile(const std::string& name, std::vector<uint8_t> bytes) {
  files_[NameKey(name)] = std::move(bytes);
}

void FakeDos::AddFile(const std::string& name, const std::string& text) {
  AddFile(name, std::vector<uint8_t>(text.begin(), text.end()));
}

void FakeDos::AddDirectory(const std::string& name) { directories_.push_back(NameKey(name)); }

// Affects identity only: the two names keep separate contents, and `name` must still exist as a
// file of its own to be identified.
void FakeDos::SameFileAs(const std::string& name, const std::string& other) {
  sameFiles_[NameKey(name)] = NameKey(other);
}

bool FakeDos::HasFile(const std::string& name) const { return files_.count(NameKey(name)) > 0; }

const std::vector<uint8_t>& FakeDos::FileBytes(const std::string& name) const {
  auto it = files_.find(NameKey(name));
  if (it == files_.end()) throw std::runtime_error("no file " + name);
  return it->second;
}

// `times` counts down with each match; a negative value never runs out. An empty name makes the
// rule fit every file.
void FakeDos::Fail(Call call, uint16_t error, int times, const std::string& name) {
  rules_.push_back({call, error, times, name.empty() ? "" : NameKey(name)});
}

void FakeDos::ShortenNextRead(uint16_t bytes) { shortRead_ = bytes; }

void FakeDos::GiveNextHandle(DosHandle handle) { nextHandle_ = handle; }

void FakeDos::LimitFreeSpace(size_t bytes) { freeSpace_ = bytes; }

void FakeDos::SetEnvironment(const std::string& name, const std::string& value) {
  environment_[name] = value;
}

void FakeDos::SetClockMs(uint64_t msSinceMidnight) { clockMs_ = msSinceMidnight; }

// Rules are tried in the order they were added and the first match wins, using up one of its
// times. With a rule for 2 failures followed by another for the same call, calls one and two get
// the first error and call three gets the second. The call is counted even when it is made to
// fail.
uint16_t FakeDos::ScriptedError(Call call, const std::string& key) {
  ++calls[call];
  for (FailureRule& rule : rules_) {
    if (rule.call != call || rule.times == 0) continue;
    if (!rule.key.empty() && rule.key != key) continue;
    if (rule.times > 0) --rule.times;
    return rule.error;
  }
  return dos_error::None;
}

FakeDos::OpenFileEntry* FakeDos::Entry(DosHandle handle) {
  auto it = open_.find(handle);
  return it == open_.end() ? nullptr : &it->second;
}

// A handle set through GiveNextHandle serves one open only, and skips both the search and the
// upper limit; if that number is already open, its entry is replaced. Otherwise the lowest free
// number is taken, so a closed handle is soon reused.
uint16_t FakeDos::NewHandle(const std::string& key, DosHandle& handle) {
  DosHandle h = FirstFileHandle;
  if (nextHandle_) {
    h = *nextHandle_;
    nextHandle_.reset();
  } else {
    while (open_.count(h)) ++h;
    if (h > LastFileHandle) return dos_error::TooManyOpenFiles;
  }
  open_[h] = OpenFileEntry{key, 0};
  handle = h;
  return dos_error::None;
}

uint16_t FakeDos::OpenFile(std::string_view name, uint8_t accessByte, DosHandle& handle) {
  std::string key = NameKey(name);
  // Logged ahead of the scripted error, so failed attempts show up too, with the name as the
  // caller spelled it.
  openAccessBytes.push_back(accessByte);
  openedNames.emplace_back(name);
  if (uint16_t error = ScriptedError(Call::Open, key)) return error;
  if (std::find(directories_.begin(), directories_.end(), key) != directories_.end())
    return dos_error::AccessDenied;
  if (!files_.count(key)) return dos_error::FileNotFound;
  return NewHandle(key, handle);
}

uint16_t FakeDos::CreateFile(std::string_view name, DosHandle& handle) {
  std::string key = NameKey(name);
  if (uint16_t error = ScriptedError(Call::Create, key)) return error;
  files_[key].clear();
  return NewHandle(key, handle);
}

uint16_t FakeDos::CreateNewFile(std::string_view name, std::string_view, DosHandle& handle) {
  std::string key = NameKey(name);
  if (uint16_t error = ScriptedError(Call::CreateNew, key)) return error;
  if (files_.count(key)) return dos_error::FileExists;
  files_[key].clear();
  return NewHandle(key, handle);
}

uint16_t FakeDos::DeleteFile(std::string_view name) {
  std::string key = NameKey(name);
  if (uint16_t error = ScriptedError(Call::Delete, key)) return error;
  if (!files_.count(key)) return dos_error::FileNotFound;
  files_.erase(key);
  return dos_error::None;
}

FileIdentity FakeDos::IdentityOf(std::string key) const {
  // Follows a single link: if A is the same as B and B the same as C, A gets the identity of B's
  // name, not C's.
  if (auto same = sameFiles_.find(key); same != sameFiles_.end()) key = same->second;
  return {1, std::hash<std::string>{}(key)};
}

uint16_t FakeDos::IdentifyNamedFile(std::string_view name, FileIdentity& identity) {
  std::string key = NameKey(name);
  if (!files_.count(key)) return dos_error::FileNotFound;
  identity = IdentityOf(key);
  return dos_error::None;
}

uint16_t FakeDos::CommitFile(DosHandle handle) {
  OpenFileEntry* entry = Entry(handle);
  // An unknown handle has no key, so only rules without a name can match it; they take effect
  // before InvalidHandle does.
  if (uint16_t error = ScriptedError(Call::Commit, entry ? entry->key : "")) return error;
  return entry ? dos_error::None : dos_error::InvalidHandle;
}

uint16_t FakeDos::ReadFile(DosHandle handle, void* buffer, uint16_t count, uint16_t& bytesRead) {
  OpenFileEntry* entry = Entry(handle);
  if (uint16_t error = ScriptedError(Call::Read, entry ? entry->key : "")) return error;
  if (!entry) return dos_error::InvalidHandle;
  const std::vector<uint8_t>& bytes = files_[entry->key];
  // A position at or past the end yields 0 bytes and success, which is how the caller sees end of
  // file.
  size_t available = entry->position < bytes.size() ? bytes.size() - entry->position : 0;
  size_t n = std::min<size_t>(count, available);
  // The limit lasts for one read, and a read that fails earlier leaves it in place for the next.
  if (shortRead_) {
    n = std::min<size_t>(n, *shortRead_);
    shortRead_.reset();
  }
  if (n) std::memcpy(buffer, bytes.data() + entry->position, n);
  entry->position += static_cast<uint32_t>(n);
  bytesRead = static_cast<uint16_t>(n);
  return dos_error::None;
}

uint16_t FakeDos::WriteFile(DosHandle handle, const void* buffer, uint16_t count,
                            uint16_t& bytesWritten) {
  OpenFileEntry* entry = Entry(handle);
  if (uint16_t error = ScriptedError(Call::Write, entry ? entry->key : "")) return error;
  if (!entry) return dos_error::InvalidHandle;
  std::vector<uint8_t>& bytes = files_[entry->key];
  // Only growth uses up space; overwriting is free, while a gap left by seeking past the end
  // counts. With position and size 10, count 8 and 5 bytes free, growth is 8, count drops to 5 and
  // the free space to 0. The call still succeeds, so the caller must compare bytesWritten with
  // what it asked for.
  if (freeSpace_) {
    size_t end = size_t{entry->position} + count;
    size_t growth = end > bytes.size() ? end - bytes.size() : 0;
    if (growth > *freeSpace_) {
      count = static_cast<uint16_t>(count - std::min<size_t>(count, growth - *freeSpace_));
      if (count == 0) return dos_error::DiskFull;
    }
    end = size_t{entry->position} + count;
    *freeSpace_ -= end > bytes.size() ? end - bytes.size() : 0;
  }
  if (count > 0) {
    // A write past the end fills the gap with zero bytes.
    if (bytes.size() < entry->position + count) bytes.resize(entry->position + count);
    std::memcpy(bytes.data() + entry->position, buffer, count);
  }
  entry->position += count;
  bytesWritten = count;
  return dos_error::None;
}

uint16_t FakeDos::MoveFilePointer(DosHandle handle, int32_t offset, uint8_t method,
                                  uint32_t& newPosition) {
  OpenFileEntry* entry = Entry(handle);
  if (uint16_t error = ScriptedError(Call::Seek, entry ? entry->key : "")) return error;
  if (!entry) return dos_error::InvalidHandle;
  int64_t base = 0;
  if (method == SeekFromCurrent) base = entry->position;
  else if (method == SeekFromEnd) base = static_cast<int64_t>(files_[entry->key].size());
  else if (method != SeekFromStart) return dos_error::InvalidFunction;
  // From the start the offset is read as unsigned, so -1 means 4294967295; from the other two
  // bases it is signed. A target past the end is accepted, and a refused one leaves the position
  // alone.
  int64_t target = method == SeekFromStart ? static_cast<uint32_t>(offset) : base + offset;
  if (target < 0 || target > UINT32_MAX) return dos_error::SeekError;
  entry->position = static_cast<uint32_t>(target);
  newPosition = entry->position;
  return dos_error::None;
}

uint16_t FakeDos::CloseFile(DosHandle handle) {
  OpenFileEntry* entry = Entry(handle);
  // A scripted failure returns before the erase, so the handle stays open and can be closed again.
  if (uint16_t error = ScriptedError(Call::Close, entry ? entry->key : "")) return error;
  if (!entry) return dos_error::InvalidHandle;
  open_.erase(handle);
  return dos_error::None;
}

uint16_t FakeDos::OpenAppendFile(std::string_view name, std::string_view permissionModel,
                                 DosHandle& handle) {
  std::string key = NameKey(name);
  appendModels.emplace_back(permissionModel);
  if (uint16_t error = ScriptedError(Call::OpenAppend, key)) return error;
  if (std::find(directories_.begin(), directories_.end(), key) != directories_.end())
    return dos_error::AccessDenied;
  files_[key];  // created empty when missing
  return NewHandle(key, handle);
}

uint16_t FakeDos::AppendLocked(DosHandle handle, const void* buffer, uint32_t count,
                               uint64_t& offset, bool& flushFailed, AppendFlush flush) {
  flushFailed = false;
  OpenFileEntry* entry = Entry(handle);
  if (uint16_t error = ScriptedError(Call::Append, entry ? entry->key : "")) return error;
  if (!entry) return dos_error::InvalidHandle;
  std::vector<uint8_t>& bytes = files_[entry->key];
  // An unfinished last line is ended first, so the new record starts on its own line. Appending
  // "c\n" to "ab" grows the file by 3, reports offset 3 and leaves "ab\nc\n".
  const bool torn = !bytes.empty() && bytes.back() != '\n';
  const size_t growth = count + (torn ? 1 : 0);
  if (freeSpace_) {
    // Unlike WriteFile, an append that does not fit writes nothing at all.
    if (growth > *freeSpace_) return dos_error::DiskFull;
    *freeSpace_ -= growth;
  }
  if (torn) bytes.push_back('\n');
  offset = bytes.size();
  const auto* in = static_cast<const uint8_t*>(buffer);
  bytes.insert(bytes.end(), in, in + count);
  if (flush == AppendFlush::WhereShared && localVolume) return dos_error::None;
  ++flushes;
  // Uses the same rules and counter as CommitFile. The bytes are already in the file by now, so
  // flushFailed tells the caller that the append itself took place and `offset` holds.
  if (uint16_t error = ScriptedError(Call::Commit, entry->key)) {
    flushFailed = true;
    return error;
  }
  return dos_error::None;
}

uint16_t FakeDos::IdentifyFile(DosHandle handle, FileIdentity& identity) {
  OpenFileEntry* entry = Entry(handle);
  if (!entry) return dos_error::InvalidHandle;
  identity = IdentityOf(entry->key);
  return dos_error::None;
}

// "C:\A\B" becomes "/drive-c/A/B", and "C:A" becomes "/drive-c/A", taken from the drive's root. A
// name without drive or leading slash goes under currentDirectory.
std::string FakeDos::HostPathOf(std::string_view name) {
  std::string path(name);
  std::replace(path.begin(), path.end(), '\\', '/');
  if (path.size() >= 2 && path[1] == ':')
    return "/drive-" + std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(path[0])))) +
           (path.size() > 2 && path[2] == '/' ? "" : "/") + path.substr(2);
  return path.starts_with('/') ? path : currentDirectory + "/" + path;
}

void FakeDos::RandomBytes(uint8_t* buffer, size_t count) {
  for (size_t i = 0; i < count; ++i) buffer[i] = nextRandom_++;
}

// The pattern is compared as a plain name, with no wildcard matching, and the attributes are
// ignored.
uint16_t FakeDos::FindFirst(std::string_view pattern, uint8_t) {
  std::string key = NameKey(pattern);
  if (uint16_t error = ScriptedError(Call::FindFirst, key)) return error;
  bool found = files_.count(key) ||
               std::find(directories_.begin(), directories_.end(), key) != directories_.end();
  return found ? dos_error::None : dos_error::NoMoreFiles;
}

uint32_t FakeDos::BiosTickCount() {
  // Multiplying before dividing keeps the fraction, and the product needs 64 bits. Noon,
  // 43,200,000 ms, gives 786,520 ticks; the count returns to 0 at midnight.
  return static_cast<uint32_t>((clockMs_ % MsPerDay) * TicksPerDay / MsPerDay);
}

void FakeDos::Sleep(uint32_t ms) {
  sleptMs += ms;
  clockMs_ += ms;
}

// Names are matched with their case here, unlike file names; a variable set to an empty value is
// still found.
std::optional<std::string> FakeDos::Environment(std::string_view name) {
  auto it = environment_.find(std::string(name));
  if (it == environment_.end()) return std::nullopt;
  return it->second;
}

void FakeDos::Terminate(int exitCode) {
  // Runs first, so text the hook adds to the console is still written out.
  if (beforeTerminate) beforeTerminate();
  std::fwrite(console.data(), 1, console.size(), stderr);
  std::fflush(stderr);
  // Ends the process without running destructors or exit handlers, hence the explicit flush before
  // it.
  std::_Exit(exitCode);
}

}  // namespace zibrel::test
