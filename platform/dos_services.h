// The MS-DOS and BIOS services the program uses, as one interface.
//
// Everything that touches the outside world goes through DosServices: the
// INT 21h file functions by handle (with DOS error codes), find-first, the
// DOS version, the BIOS tick count, date and time, the environment, the
// console and the process exit. PosixDos maps it onto a POSIX system; the
// unit tests use a scripted double instead.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zibrel {

// DOS error codes as INT 21h reports them in AX.
namespace dos_error {
inline constexpr uint16_t None = 0;
inline constexpr uint16_t InvalidFunction = 1;
inline constexpr uint16_t FileNotFound = 2;
inline constexpr uint16_t PathNotFound = 3;
inline constexpr uint16_t TooManyOpenFiles = 4;
inline constexpr uint16_t AccessDenied = 5;
inline constexpr uint16_t InvalidHandle = 6;
inline constexpr uint16_t InvalidAccessCode = 12;
inline constexpr uint16_t InvalidData = 13;
inline constexpr uint16_t NoMoreFiles = 18;
inline constexpr uint16_t SeekError = 25;
inline constexpr uint16_t WriteFault = 29;
inline constexpr uint16_t ReadFault = 30;
inline constexpr uint16_t GeneralFailure = 31;
inline constexpr uint16_t SharingViolation = 32;
inline constexpr uint16_t LockViolation = 33;
inline constexpr uint16_t DiskFull = 39;
inline constexpr uint16_t FileExists = 80;
// Not a code DOS gives: the host layer's answer when the entry to delete is
// a link that the host can remove only by removing the file it names.
inline constexpr uint16_t LinkNotRemovable = 0x100;
}  // namespace dos_error

// A DOS file handle; 0 to 4 are the standard devices, files get 5 and up.
using DosHandle = int16_t;
inline constexpr DosHandle NoHandle = -1;

// Access codes of the open call (low three bits of the access byte).
inline constexpr uint8_t AccessReadOnly = 0;
inline constexpr uint8_t AccessWriteOnly = 1;
inline constexpr uint8_t AccessReadWrite = 2;
// Sharing mode bits of the access byte: deny none.
inline constexpr uint8_t ShareDenyNone = 0x40;

// Methods of the move-file-pointer call.
inline constexpr uint8_t SeekFromStart = 0;
inline constexpr uint8_t SeekFromCurrent = 1;
inline constexpr uint8_t SeekFromEnd = 2;

// The last byte a 32-bit DOS file position can reach.
inline constexpr uint64_t DosPositionLimit = 0xFFFFFFFF;

// Whether an appended line is flushed to the disk before the append's lock
// goes: always, or only where other machines share the file.
enum class AppendFlush : uint8_t { Always, WhereShared };

// Find-first attribute that matches every kind of directory entry.
inline constexpr uint8_t AttributeAnyEntry = 0x3F;

// BIOS timer: ticks since midnight, 55 ms each for the program's clock.
inline constexpr uint32_t MsPerTick = 55;

// Date (INT 21h 2Ah) and time (2Ch), local; dayOfWeek 0 is Sunday. DOS
// knows no time zone: the host's offset of local time from UTC comes with
// it, for the records that must say when in UTC terms (the journal).
struct DosDateTime {
  uint16_t year = 1980;
  uint8_t month = 1;
  uint8_t day = 1;
  uint8_t dayOfWeek = 2;
  uint8_t hour = 0;
  uint8_t minute = 0;
  uint8_t second = 0;
  int16_t utcOffsetMinutes = 0;  // local time minus UTC: +60 for UTC+01:00
};

// Which file a name or handle reaches, whatever spelling, path or link led
// there: the device and inode on POSIX, the volume serial number and the
// file index on Windows.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t index = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

class DosServices {
 public:
  virtual ~DosServices() = default;

  // File functions. Each returns 0 on success, else the DOS error code.
  // Names are DOS names: backslashes, an optional drive letter.
  virtual uint16_t OpenFile(std::string_view name, uint8_t accessByte,
                            DosHandle& handle) = 0;                      // 3Dh
  // Creates the file, or empties an existing one, open for read/write.
  // Never empties what a link in the name's place names: that is refused (5).
  virtual uint16_t CreateFile(std::string_view name, DosHandle& handle) = 0;  // 3Ch
  // Creates a new file, open for read/write; error 80 when an entry of that
  // name exists in any letter case. Never goes through an existing entry or
  // link. Its access permissions are no wider than those of the model file
  // (owner only when there is none).
  virtual uint16_t CreateNewFile(std::string_view name, std::string_view permissionModel,
                                 DosHandle& handle) = 0;                 // 5Bh
  // Removes the directory entry itself, never the file that a link in its
  // place names: a link goes as a link. Where the host could remove such a
  // link only together with what it names, nothing is removed and the
  // answer is LinkNotRemovable.
  virtual uint16_t DeleteFile(std::string_view name) = 0;                // 41h
  // The identity of the file a name reaches, through links as an open goes;
  // two names of one file (a link and its target, two hard links) give the
  // same identity.
  virtual uint16_t IdentifyNamedFile(std::string_view name, FileIdentity& identity) = 0;
  // Writes the file's data through to the disk.
  virtual uint16_t CommitFile(DosHandle handle) = 0;                     // 68h
  virtual uint16_t ReadFile(DosHandle handle, void* buffer, uint16_t count,
                            uint16_t& bytesRead) = 0;                    // 3Fh
  // A count of 0 writes nothing; no file is ever truncated by a write.
  virtual uint16_t WriteFile(DosHandle handle, const void* buffer, uint16_t count,
                             uint16_t& bytesWritten) = 0;                // 40h
  // From the start (method 0) the offset counts as unsigned 32-bit.
  virtual uint16_t MoveFilePointer(DosHandle handle, int32_t offset, uint8_t method,
                                   uint32_t& newPosition) = 0;           // 42h
  virtual uint16_t CloseFile(DosHandle handle) = 0;                      // 3Eh
  // 0 when some entry matches the name (wildcards * and ? in its last part).
  virtual uint16_t FindFirst(std::string_view pattern, uint8_t attributes) = 0;  // 4Eh
  virtual uint8_t DosMajorVersion() = 0;                                 // 30h

  // A log of lines that several processes add to. Opens the file for
  // appending (and for reading its bytes, never for writing over them),
  // creating it when it is missing with access permissions no wider than
  // those of the model file (owner only when there is none). Never opens
  // through a symbolic link; only a regular file is taken.
  virtual uint16_t OpenAppendFile(std::string_view name, std::string_view permissionModel,
                                  DosHandle& handle) = 0;
  // Adds a line (the bytes, ending with a line end) at the end of a file
  // opened by OpenAppendFile, as one piece, and flushes it to the disk, all
  // while holding an exclusive advisory lock on the whole file, so that
  // what other processes append never comes between them and the lock goes
  // only once the line is stored. A file that does not end with a line end
  // holds the piece of a line whose writer died part way: a line end is
  // put before the bytes, so they begin a line of their own, and nothing
  // another process wrote is ever removed. `offset` is where the bytes
  // begin. All of them or none: when they cannot all be written the file
  // is cut back to the length it had. `flushFailed` tells that the bytes
  // were all written and only the flush failed. With AppendFlush::WhereShared
  // the flush is made only where the file lies on a volume that other
  // machines may append to as well (a network share, or one the host cannot
  // tell is local): there a line not stored before the lock goes may come
  // after another machine's. On a local disk the host's cache orders the
  // appends of every process, and the line reaches the disk with the next
  // flush of the file or the host's own write-back.
  virtual uint16_t AppendLocked(DosHandle handle, const void* buffer, uint32_t count,
                                uint64_t& offset, bool& flushFailed,
                                AppendFlush flush = AppendFlush::Always) = 0;
  // The current directory as the host names it (47h).
  virtual std::string CurrentDirectory() = 0;
  // Which file the open handle reaches: IdentifyNamedFile's answer for the
  // name it was opened by, with no second look-up in between.
  virtual uint16_t IdentifyFile(DosHandle handle, FileIdentity& identity) = 0;
  // The absolute host path that a DOS name leads to, found as the file
  // calls find it (drive mapping, letter case); for a file that exists, the
  // path with every link on the way resolved. Empty when a drive or a
  // directory on the way is missing.
  virtual std::string HostPathOf(std::string_view name) = 0;
  // The host's own words for why the last file call failed (strerror,
  // FormatMessage), where a DOS code alone would mislead: a link or a
  // directory in place of a file is "access denied" to DOS. Empty when the
  // last file call worked or the host gave no reason beyond the DOS code.
  virtual std::string HostErrorText() = 0;
  // Bytes from the host's source of randomness, unguessable: what names a
  // journal entry across machines.
  virtual void RandomBytes(uint8_t* buffer, size_t count) = 0;

  // BIOS INT 1Ah function 00h: clock ticks since midnight.
  virtual uint32_t BiosTickCount() = 0;
  // Lets time pass without using the processor.
  virtual void Sleep(uint32_t ms) = 0;
  virtual DosDateTime CurrentDateTime() = 0;

  // Environment variable; no value when it is not set.
  virtual std::optional<std::string> Environment(std::string_view name) = 0;

  // Raw bytes to the standard output, no translation.
  virtual void ConsoleWrite(std::string_view bytes) = 0;
  virtual void ConsoleFlush() = 0;
  // Ends the process with the exit code, console flushed first (4Ch).
  [[noreturn]] virtual void Terminate(int exitCode) = 0;
};

// The services the whole program uses; set once at start-up.
DosServices& Dos();
void UseDosServices(DosServices& services);
// Ends the program with the exit code through the services' Terminate.
[[noreturn]] void EndProgram(int exitCode);

}  // namespace zibrel
