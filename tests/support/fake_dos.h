// A scripted stand-in for the DOS services: files in memory, DOS errors on
// demand, a clock that moves only when the program sleeps, and a captured
// console. Nothing here touches the disk or really waits.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/dos_services.h"

namespace zibrel::test {

enum class Call {
  Open, Create, CreateNew, Delete, Commit, Read, Write, Seek, Close, FindFirst, OpenAppend, Append
};

class FakeDos final : public DosServices {
 public:
  FakeDos();
  ~FakeDos() override;

  // Files by DOS name, matched without regard to letter case.
  void AddFile(const std::string& name, std::vector<uint8_t> bytes);
  void AddFile(const std::string& name, const std::string& text);
  void AddDirectory(const std::string& name);
  // From now on `name` is the same file as `other` to IdentifyFile (a
  // second link to it), whatever bytes each holds.
  void SameFileAs(const std::string& name, const std::string& other);
  bool HasFile(const std::string& name) const;
  const std::vector<uint8_t>& FileBytes(const std::string& name) const;

  // The next `times` calls of this kind (on this file name, when one is
  // given) fail with the DOS error; times < 0 means every such call.
  void Fail(Call call, uint16_t error, int times = -1, const std::string& name = "");
  // Reads give at most this many bytes per call, once (a short read).
  void ShortenNextRead(uint16_t bytes);
  // The next successful open returns this handle number.
  void GiveNextHandle(DosHandle handle);
  // The disk takes only this many more bytes: a write that needs more writes
  // what fits and reports the short count, as a filling disk does; one that
  // fits nothing fails with disk full.
  void LimitFreeSpace(size_t bytes);

  void SetEnvironment(const std::string& name, const std::string& value);
  void SetClockMs(uint64_t msSinceMidnight);
  uint64_t ClockMs() const { return clockMs_; }

  uint8_t majorVersion = 5;
  DosDateTime now{1993, 9, 2, 4, 7, 5, 3};
  std::string console;
  uint64_t sleptMs = 0;
  std::map<Call, int> calls;
  std::vector<uint8_t> openAccessBytes;
  std::vector<std::string> openedNames;
  std::string currentDirectory = "/srv/node";
  std::string hostErrorText;
  // Every file lies on a volume of this machine alone; by default on one
  // that others may share, where every append flushes.
  bool localVolume = false;
  // The flushes appends made.
  int flushes = 0;
  // The permission model each OpenAppendFile was given.
  std::vector<std::string> appendModels;
  // Runs just before the process ends, e.g. to note what files are left.
  std::function<void()> beforeTerminate;

  uint16_t OpenFile(std::string_view name, uint8_t accessByte, DosHandle& handle) override;
  uint16_t CreateFile(std::string_view name, DosHandle& handle) override;
  uint16_t CreateNewFile(std::string_view name, std::string_view permissionModel,
                         DosHandle& handle) override;
  uint16_t DeleteFile(std::string_view name) override;
  // Every file is a file of its own, told by its name, unless SameFileAs
  // made it another's.
  uint16_t IdentifyNamedFile(std::string_view name, FileIdentity& identity) override;
  uint16_t CommitFile(DosHandle handle) override;
  uint16_t ReadFile(DosHandle handle, void* buffer, uint16_t count, uint16_t& bytesRead) override;
  uint16_t WriteFile(DosHandle handle, const void* buffer, uint16_t count,
                     uint16_t& bytesWritten) override;
  uint16_t MoveFilePointer(DosHandle handle, int32_t offset, uint8_t method,
                           uint32_t& newPosition) override;
  uint16_t CloseFile(DosHandle handle) override;
  uint16_t FindFirst(std::string_view pattern, uint8_t attributes) override;
  uint8_t DosMajorVersion() override { return majorVersion; }
  // Appends are whole or absent: one that does not fit the free space
  // fails with disk full and appends nothing. A line appended to a file
  // that does not end with a line end begins on a line of its own. The
  // flush of an append fails as a Commit of the file is scripted to; an
  // append that flushes only where the volume is shared makes none when
  // localVolume is set.
  uint16_t OpenAppendFile(std::string_view name, std::string_view permissionModel,
                          DosHandle& handle) override;
  uint16_t AppendLocked(DosHandle handle, const void* buffer, uint32_t count,
                        uint64_t& offset, bool& flushFailed,
                        AppendFlush flush = AppendFlush::Always) override;
  std::string CurrentDirectory() override { return currentDirectory; }
  // A file's identity comes from its name, or the name SameFileAs gives.
  uint16_t IdentifyFile(DosHandle handle, FileIdentity& identity) override;
  // The name under the current directory; a drive letter X: stands for the
  // directory /drive-x.
  std::string HostPathOf(std::string_view name) override;
  // The text of hostErrorText, whatever the last call was.
  std::string HostErrorText() override { return hostErrorText; }
  // A counting sequence, so that two runs give the same bytes.
  void RandomBytes(uint8_t* buffer, size_t count) override;
  uint32_t BiosTickCount() override;
  void Sleep(uint32_t ms) override;
  DosDateTime CurrentDateTime() override { return now; }
  std::optional<std::string> Environment(std::string_view name) override;
  void ConsoleWrite(std::string_view bytes) override { console.append(bytes); }
  void ConsoleFlush() override {}
  // Writes the captured console to stderr and ends the process, so that a
  // death test can check both.
  [[noreturn]] void Terminate(int exitCode) override;

 private:
  struct OpenFileEntry {
    std::string key;
    uint32_t position = 0;
  };
  struct FailureRule {
    Call call;
    uint16_t error;
    int times;
    std::string key;
  };

  uint16_t ScriptedError(Call call, const std::string& key);
  OpenFileEntry* Entry(DosHandle handle);
  FileIdentity IdentityOf(std::string key) const;
  uint16_t NewHandle(const std::string& key, DosHandle& handle);

  std::map<std::string, std::vector<uint8_t>> files_;
  std::vector<std::string> directories_;
  std::map<std::string, std::string> sameFiles_;
  std::map<DosHandle, OpenFileEntry> open_;
  std::vector<FailureRule> rules_;
  std::map<std::string, std::string> environment_;
  std::optional<DosHandle> nextHandle_;
  std::optional<uint16_t> shortRead_;
  std::optional<size_t> freeSpace_;
  uint64_t clockMs_ = 12 * 3600 * 1000;
  uint8_t nextRandom_ = 0;
};

// The canonical key of a DOS name: upper case.
std::string NameKey(std::string_view name);

}  // namespace zibrel::test
