// The DOS and BIOS services on a POSIX host.
//
// DOS names become host paths: backslashes and slashes are separators, a
// drive letter X: is the directory named by the environment variable
// ZIBREL_DRIVE_X, and each name component is looked up without regard to
// letter case, the way a DOS disk behaves, and as DOS reads it (USERS. as
// USERS, a long part cut to 8.3) where nothing answers to it as given. Files are kept in a DOS handle table (handles 5 to 24, lowest
// free number first), and host errors come back as DOS error codes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_services.h"
#include "platform/handle_table.h"

namespace zibrel {

class PosixDos final : public DosServices {
 public:
  PosixDos();
  // Closes the files still open and flushes the console.
  ~PosixDos() override;
  PosixDos(const PosixDos&) = delete;
  PosixDos& operator=(const PosixDos&) = delete;

  uint16_t OpenFile(std::string_view name, uint8_t accessByte, DosHandle& handle) override;
  uint16_t CreateFile(std::string_view name, DosHandle& handle) override;
  uint16_t CreateNewFile(std::string_view name, std::string_view permissionModel,
                         DosHandle& handle) override;
  uint16_t DeleteFile(std::string_view name) override;
  uint16_t IdentifyNamedFile(std::string_view name, FileIdentity& identity) override;
  uint16_t CommitFile(DosHandle handle) override;
  uint16_t ReadFile(DosHandle handle, void* buffer, uint16_t count,
                    uint16_t& bytesRead) override;
  uint16_t WriteFile(DosHandle handle, const void* buffer, uint16_t count,
                     uint16_t& bytesWritten) override;
  uint16_t MoveFilePointer(DosHandle handle, int32_t offset, uint8_t method,
                           uint32_t& newPosition) override;
  uint16_t CloseFile(DosHandle handle) override;
  uint16_t FindFirst(std::string_view pattern, uint8_t attributes) override;
  uint8_t DosMajorVersion() override;
  uint16_t OpenAppendFile(std::string_view name, std::string_view permissionModel,
                          DosHandle& handle) override;
  uint16_t AppendLocked(DosHandle handle, const void* buffer, uint32_t count,
                        uint64_t& offset, bool& flushFailed,
                        AppendFlush flush = AppendFlush::Always) override;
  std::string CurrentDirectory() override;
  uint16_t IdentifyFile(DosHandle handle, FileIdentity& identity) override;
  std::string HostPathOf(std::string_view name) override;
  // strerror of the errno behind the last failed file call.
  std::string HostErrorText() override;
  void RandomBytes(uint8_t* buffer, size_t count) override;

  uint32_t BiosTickCount() override;
  void Sleep(uint32_t ms) override;
  DosDateTime CurrentDateTime() override;

  std::optional<std::string> Environment(std::string_view name) override;

  void ConsoleWrite(std::string_view bytes) override;
  void ConsoleFlush() override;
  [[noreturn]] void Terminate(int exitCode) override;

  // Handles 0 to 4 are the standard devices; files get 5 and up, 20 at most.
  static constexpr DosHandle FirstFileHandle = zibrel::FirstFileHandle;
  static constexpr int MaxOpenFiles = zibrel::MaxOpenFiles;

 private:
  // What is kept for an open file: the host descriptor and, where the open
  // looked at the file anyway, which file it is (a descriptor's file never
  // changes while it is open).
  struct OpenHostFile {
    int fd = -1;
    std::optional<FileIdentity> identity;
  };
  // The host descriptor behind an open file handle, or -1 when it is not open.
  int DescriptorOf(DosHandle handle) const;

  HandleTable<OpenHostFile> files_;
  std::string console_;
};

// Where a DOS name leads on this host, found the way the file calls find it,
// for tools that show it.
struct HostPathLookup {
  uint16_t error = dos_error::None;  // 3: a directory on the way, or the drive, is missing
  std::string path;                  // the host path; the name as given when it is missing
  bool exists = false;
  // Entries that answer to a component of the name as well, differing from
  // the one taken only in letter case (USERS beside users), as host paths.
  std::vector<std::string> otherSpellings;
};
HostPathLookup LookUpHostPath(std::string_view dosName);

}  // namespace zibrel
