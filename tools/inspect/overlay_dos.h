// DOS services that read the node's files but never change them.
//
// Every read goes to the services underneath (PosixDos). A file the run
// opens for writing, creates or deletes is followed from then on: what the
// run writes to it is kept in memory as patches, runs of bytes laid over
// the file on the disk, and a read of it gives the disk's bytes with the
// patches over them. Only what the run writes is held, never a whole file,
// so a run that writes one caller's records into files of gigabytes keeps
// those records and nothing more. Files created or deleted exist or vanish
// in memory only. The console is kept as text, and time spent in pauses
// passes on a virtual clock, so a run over these services shows what it
// would have done, at once, without touching a file.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_services.h"

namespace zibrel::inspect {

// Bytes a run wrote from `offset` on.
struct Patch {
  uint64_t offset = 0;
  std::vector<uint8_t> bytes;
};

// A file the run wrote, created, emptied or deleted. As the run left it,
// the file holds its first `keptBefore` bytes from the disk (all of them,
// or none once it was created anew or deleted), zero bytes from there to
// `sizeAfter`, and the patches over both.
struct ChangedFile {
  std::string name;  // the DOS name the run first used for it
  bool existedBefore = false;
  bool existsAfter = false;
  uint64_t sizeBefore = 0;
  uint64_t keptBefore = 0;
  uint64_t sizeAfter = 0;
  std::vector<Patch> patches;  // in offset order, none touching another
};

// What a whole run over the overlay did.
struct RunOutcome {
  int exitCode = 0;
  std::string console;
  std::vector<ChangedFile> changed;    // files written, created, emptied or deleted
  std::vector<std::string> writtenTo;  // DOS names of the files written, in order
};

class OverlayDos final : public DosServices {
 public:
  explicit OverlayDos(DosServices& disk);

  // From now on Terminate hands the exit code to the handler and then ends
  // the process at once (_exit); the handler may run more steps over these
  // services first, and a stop among them comes back to it. Before,
  // Terminate ends the process through the disk's services.
  void OnTerminate(std::function<void(int exitCode)> handler) { onTerminate_ = std::move(handler); }
  RunOutcome Outcome(int exitCode) const;
  // The console text so far, taken away.
  std::string TakeConsole();

  uint16_t OpenFile(std::string_view name, uint8_t accessByte, DosHandle& handle) override;
  uint16_t CreateFile(std::string_view name, DosHandle& handle) override;
  uint16_t CreateNewFile(std::string_view name, std::string_view permissionModel,
                         DosHandle& handle) override;
  uint16_t DeleteFile(std::string_view name) override;
  // The disk's answer for a file as the disk has it; a file the run has
  // deleted or made anew is no file of the disk.
  uint16_t IdentifyNamedFile(std::string_view name, FileIdentity& identity) override;
  uint16_t CommitFile(DosHandle handle) override;
  uint16_t ReadFile(DosHandle handle, void* buffer, uint16_t count, uint16_t& bytesRead) override;
  uint16_t WriteFile(DosHandle handle, const void* buffer, uint16_t count,
                     uint16_t& bytesWritten) override;
  uint16_t MoveFilePointer(DosHandle handle, int32_t offset, uint8_t method,
                           uint32_t& newPosition) override;
  uint16_t CloseFile(DosHandle handle) override;
  uint16_t FindFirst(std::string_view pattern, uint8_t attributes) override;
  uint8_t DosMajorVersion() override { return disk_.DosMajorVersion(); }
  // A journal the run appends to is kept in memory apart from the files,
  // so a preview never writes one and never counts it as a change.
  uint16_t OpenAppendFile(std::string_view name, std::string_view permissionModel,
                          DosHandle& handle) override;
  uint16_t AppendLocked(DosHandle handle, const void* buffer, uint32_t count,
                        uint64_t& offset, bool& flushFailed,
                        AppendFlush flush = AppendFlush::Always) override;
  std::string CurrentDirectory() override { return disk_.CurrentDirectory(); }
  // The identity of the file on the disk under the handle's name; a file
  // that is not on the disk (yet) is the same as no other.
  uint16_t IdentifyFile(DosHandle handle, FileIdentity& identity) override;
  std::string HostPathOf(std::string_view name) override { return disk_.HostPathOf(name); }
  std::string HostErrorText() override { return disk_.HostErrorText(); }
  void RandomBytes(uint8_t* buffer, size_t count) override { disk_.RandomBytes(buffer, count); }

  uint32_t BiosTickCount() override;
  void Sleep(uint32_t ms) override { virtualMs_ += ms; }
  DosDateTime CurrentDateTime() override { return disk_.CurrentDateTime(); }
  std::optional<std::string> Environment(std::string_view name) override {
    return disk_.Environment(name);
  }
  void ConsoleWrite(std::string_view bytes) override { console_.append(bytes); }
  void ConsoleFlush() override {}
  [[noreturn]] void Terminate(int exitCode) override;

  static constexpr DosHandle FirstFileHandle = 5;
  static constexpr int MaxOpenFiles = 20;

 private:
  // A file followed since the run first opened it for writing, created or
  // deleted it.
  struct TrackedFile {
    std::string name;
    bool existedBefore = false;
    bool exists = false;
    uint64_t sizeBefore = 0;
    uint64_t keptBefore = 0;
    uint64_t size = 0;
    std::map<uint64_t, std::vector<uint8_t>> patches;  // by offset; none touching another
  };
  enum class SlotKind { Free, Disk, Tracked, Appended };
  // An open handle. A tracked file's handle keeps a read-only way to the
  // disk's bytes (diskHandle) while any of them still show; an appended one
  // is a journal, kept in memory only.
  struct Slot {
    SlotKind kind = SlotKind::Free;
    DosHandle diskHandle = NoHandle;
    std::string key;
    uint32_t position = 0;
    bool writable = false;
  };

  Slot* SlotOf(DosHandle handle);
  int FreeSlot() const;
  DosHandle Give(int slot, Slot value);
  // Starts following a file that is on the disk (or, with mayBeMissing, a
  // file that is not there yet); the disk's error otherwise. With `keep`,
  // the read-only handle it opened stays open there.
  uint16_t Track(std::string_view name, const std::string& key, bool mayBeMissing, DosHandle* keep);
  uint16_t ReadTracked(const TrackedFile& file, DosHandle diskHandle, uint64_t from, uint8_t* out,
                       uint64_t count);
  uint16_t ReadDisk(DosHandle diskHandle, uint64_t from, uint8_t* out, uint64_t count);
  static void Lay(TrackedFile& file, uint64_t at, const uint8_t* bytes, uint64_t count);

  DosServices& disk_;
  std::array<Slot, MaxOpenFiles> slots_{};
  std::map<std::string, TrackedFile> files_;
  std::map<std::string, std::vector<uint8_t>> appended_;  // journals, by name key
  std::map<std::string, std::string> appendedNames_;      // their names as given
  std::vector<std::string> writtenTo_;
  std::string console_;
  uint64_t virtualMs_ = 0;
  std::function<void(int)> onTerminate_;
};

// The form in which two spellings of one DOS name compare equal.
std::string NameKey(std::string_view dosName);

// The outcome as bytes for the pipe, and back; nothing when the bytes are
// not a whole outcome.
std::string EncodeOutcome(const RunOutcome& outcome);
std::optional<RunOutcome> DecodeOutcome(std::string_view bytes);

}  // namespace zibrel::inspect
