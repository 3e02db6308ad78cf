// DOS services that read the node's files but never change them.
//
// Every read goes to the services underneath (PosixDos). A file opened for
// writing is copied into memory on its first such open, and from then on
// every access to it, writes included, goes to that copy; files created or
// deleted exist or vanish in memory only. The console is kept as text, and
// time spent in pauses passes on a virtual clock, so a run over these
// services shows what it would have done, at once, without touching a file.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_services.h"

namespace zibrel::inspect {

// A file as the run left it, beside the file as it was when first opened
// for writing.
struct ChangedFile {
  std::string name;  // the DOS name the run first used for it
  bool existedBefore = false;
  bool existsAfter = false;
  std::vector<uint8_t> before;
  std::vector<uint8_t> after;
};

// What a whole run over the overlay did.
struct RunOutcome {
  int exitCode = 0;
  std::string console;
  std::vector<ChangedFile> changed;    // files whose bytes or existence changed
  std::vector<std::string> writtenTo;  // DOS names of the files written, in order
};

class OverlayDos final : public DosServices {
 public:
  explicit OverlayDos(DosServices& disk);

  // From now on Terminate sends the outcome into this descriptor and ends
  // the process; before, it ends the process through the disk's services.
  void SendOutcomeTo(int fd) { outcomeFd_ = fd; }
  RunOutcome Outcome(int exitCode) const;
  // The console text so far, taken away.
  std::string TakeConsole();

  uint16_t OpenFile(std::string_view name, uint8_t accessByte, DosHandle& handle) override;
  uint16_t CreateFile(std::string_view name, DosHandle& handle) override;
  uint16_t CreateNewFile(std::string_view name, std::string_view permissionModel,
                         DosHandle& handle) override;
  uint16_t DeleteFile(std::string_view name) override;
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
                        uint64_t& offset) override;
  std::string CurrentDirectory() override { return disk_.CurrentDirectory(); }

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
  struct MemoryFile {
    std::string name;
    bool existedBefore = false;
    bool exists = false;
    std::vector<uint8_t> before;
    std::vector<uint8_t> bytes;
  };
  enum class SlotKind { Free, Disk, Memory, Appended };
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
  // Copies the file from the disk into memory; the disk's error otherwise.
  uint16_t LoadIntoMemory(std::string_view name, uint8_t accessByte, const std::string& key);
  DosHandle OpenMemory(int slot, const std::string& key, bool writable);

  DosServices& disk_;
  std::array<Slot, MaxOpenFiles> slots_{};
  std::map<std::string, MemoryFile> memory_;
  std::map<std::string, std::vector<uint8_t>> appended_;  // journals, by name key
  std::vector<std::string> writtenTo_;
  std::string console_;
  uint64_t virtualMs_ = 0;
  std::optional<int> outcomeFd_;
};

// The form in which two spellings of one DOS name compare equal.
std::string NameKey(std::string_view dosName);

// The outcome as bytes for the pipe, and back; nothing when the bytes are
// not a whole outcome.
std::string EncodeOutcome(const RunOutcome& outcome);
std::optional<RunOutcome> DecodeOutcome(std::string_view bytes);

}  // namespace zibrel::inspect
