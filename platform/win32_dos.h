// The DOS and BIOS services on Windows, through the Win32 API.
//
// DOS names are Windows names already: drive letters are the Windows drives,
// except that a drive X whose variable ZIBREL_DRIVE_X is set (and not empty)
// is the directory it names, for a host whose DOS drives are not the
// Windows ones. Name bytes are code page 437, the DOS page. Files are kept
// in the DOS handle table (handles 5 to 24, lowest free number first), opens
// keep DOS sharing modes, and Win32 error codes come back as DOS codes.
//
// <windows.h> stays out of this header: its CreateFile and DeleteFile macros
// would rename the methods of the interface.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_services.h"
#include "platform/handle_table.h"

namespace zibrel {

class Win32Dos final : public DosServices {
 public:
  // On a real console, shows code page 437 for the run.
  Win32Dos();
  // Closes the files still open, flushes the console and gives the console
  // its own code page back.
  ~Win32Dos() override;
  Win32Dos(const Win32Dos&) = delete;
  Win32Dos& operator=(const Win32Dos&) = delete;

  uint16_t OpenFile(std::string_view name, uint8_t accessByte, DosHandle& handle) override;
  uint16_t CreateFile(std::string_view name, DosHandle& handle) override;
  uint16_t CreateNewFile(std::string_view name, std::string_view permissionModel,
                         DosHandle& handle) override;
  // The entry is opened as itself (FILE_FLAG_OPEN_REPARSE_POINT) and removed
  // through that handle: a symbolic link or junction goes alone. A link
  // that opens as the file it names (under wine, a POSIX link: its final
  // path is its target's) is LinkNotRemovable, since wine would remove the
  // target.
  uint16_t DeleteFile(std::string_view name) override;
  // Volume serial number and file index, through links.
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
  // A journal: opened for appending (FILE_APPEND_DATA) and reading, never
  // for writing over its bytes, never through a link (a reparse point is
  // refused, and so is a file whose final path is not the entry's own, as
  // wine shows a POSIX link); a new one takes the access rules of
  // its folder, as every file made there does. Appends hold an exclusive
  // LockFileEx lock on one byte far beyond any end of file, which every
  // appender asks for, so the lock never stands in the way of the file's
  // own reads, writes or cut back.
  uint16_t OpenAppendFile(std::string_view name, std::string_view permissionModel,
                          DosHandle& handle) override;
  uint16_t AppendLocked(DosHandle handle, const void* buffer, uint32_t count,
                        uint64_t& offset, bool& flushFailed,
                        AppendFlush flush = AppendFlush::Always) override;
  std::string CurrentDirectory() override;
  // The volume serial number and the file index.
  uint16_t IdentifyFile(DosHandle handle, FileIdentity& identity) override;
  std::string HostPathOf(std::string_view name) override;
  // FormatMessage's words for the Win32 error behind the last failed file
  // call, or the layer's own reason for refusing a link, directory or device.
  std::string HostErrorText() override;
  // From rand_s, which the C runtime takes from the system's generator.
  void RandomBytes(uint8_t* buffer, size_t count) override;
  uint8_t DosMajorVersion() override;

  uint32_t BiosTickCount() override;
  void Sleep(uint32_t ms) override;
  DosDateTime CurrentDateTime() override;

  std::optional<std::string> Environment(std::string_view name) override;

  void ConsoleWrite(std::string_view bytes) override;
  void ConsoleFlush() override;
  [[noreturn]] void Terminate(int exitCode) override;

  // The command line's parameters (after the program's name) as DOS bytes:
  // a host in Windows' DOS support hands them over in the DOS page, and
  // they come back to it here, whatever the Windows page is.
  static std::vector<std::string> Parameters(int argc, wchar_t** argv);

  static constexpr DosHandle FirstFileHandle = zibrel::FirstFileHandle;
  static constexpr int MaxOpenFiles = zibrel::MaxOpenFiles;

 private:
  // A Win32 file handle and whether it was opened for writing.
  struct HostFile {
    void* handle = nullptr;
    bool writable = false;
    // On a volume of this machine's own disks or memory, which no other
    // machine appends to (for the appends' flushes).
    bool localVolume = false;
  };
  // With entryItself, a link in the name's place is opened as itself and
  // refused (5), never followed.
  uint16_t Open(std::string_view name, uint32_t access, uint32_t share, uint32_t disposition,
                bool mustExist, DosHandle& handle, bool entryItself = false);
  void RestoreConsole();

  HandleTable<HostFile> files_;
  std::string console_;
  void* stdout_ = nullptr;
  unsigned consolePage_ = 0;  // the console's own output page; 0 when not a console
};

// Where a DOS name leads on this host, found the way the file calls find it,
// for tools that show it. The disk does not tell names apart by letter case,
// so there are no other spellings to warn of.
struct HostPathLookup {
  uint16_t error = dos_error::None;  // 3: a directory on the way is missing
  std::string path;                  // the absolute host path, in the DOS page
  bool exists = false;
  std::vector<std::string> otherSpellings;  // always empty here
};
HostPathLookup LookUpHostPath(std::string_view dosName);

// Whether a host path (as LookUpHostPath gives it) opens with the access
// asked for, as the file calls open it: the file is opened with that desired
// access and sharing read and write, and closed at once.
bool MayOpenHostPath(std::string_view hostPath, bool read, bool write);
// Whether files can be made and removed in a directory: a uniquely named
// temporary file is created there and deleted again.
bool MayCreateFilesIn(std::string_view directory);
// The name of the account the program runs as, in the DOS page.
std::string RunningUserName();
// Moves into a directory named in the DOS page (as the parameters and the
// journal's node directories are); an empty text, or what went wrong.
std::string ChangeHostDirectory(std::string_view path);

}  // namespace zibrel
