// The node's files as the program finds them: the paths from PCBOARD.DAT
// and the environment, and bounded reads of any part of a file through the
// DOS services, which never stop the tool.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "platform/dos_services.h"

namespace zibrel::inspect {

struct NodePaths {
  bool pcbDatFound = false;
  uint16_t pcbDatError = 0;
  std::string usersPath;     // PCBOARD.DAT line 29
  std::string usersInfPath;  // PCBOARD.DAT line 180
  bool usersLineMissing = false;
  bool usersInfLineMissing = false;
  std::string extUserPath;
  bool extUserFromEnvironment = false;
};

// Looks the paths up as the program's start-up does.
NodePaths FindNodePaths();

struct FilePart {
  uint16_t error = 0;       // the DOS error of the open or a read
  uint64_t fileSize = 0;
  std::vector<Byte> bytes;  // what the file holds of the part asked for
  bool tooLarge = false;    // the part asked for is beyond what is shown
};

// At most this much of a file is read for one part.
inline constexpr uint64_t PartLimit = 16 * 1024 * 1024;

// Opens the file read-only with deny-none sharing, as the program's reads
// do, and reads `length` bytes from `offset`, or what of them the file has.
FilePart ReadPart(std::string_view dosName, uint64_t offset, uint64_t length);

// A file held open for reading (read-only, deny-none sharing) while many
// parts of it are read, as a pass over every user's records does.
class OpenedFile {
 public:
  explicit OpenedFile(std::string_view dosName);
  ~OpenedFile();
  OpenedFile(const OpenedFile&) = delete;
  OpenedFile& operator=(const OpenedFile&) = delete;

  uint16_t Error() const { return error_; }  // of the open or the size
  uint64_t Size() const { return size_; }
  // Reads from offset what the file holds of the destination's length;
  // the count read.
  size_t ReadAt(uint64_t offset, Bytes destination);

 private:
  DosHandle handle_;
  uint16_t error_ = 0;
  uint64_t size_ = 0;
};

// The node directory, where the program runs.
std::string CurrentDirectory();

// "FILE NOT FOUND", "ACCESS DENIED" or the error number.
std::string ErrorText(uint16_t error);

// Where a DOS name leads on this host, as the program's opens find it.
struct HostEntry {
  uint16_t error = 0;  // of the look-up: 3 when the drive or a directory on the way is missing
  std::string path;    // the host path (where the file would be, when it is missing)
  bool exists = false;
  std::vector<std::string> otherSpellings;  // entries that answer to the name as well
};
HostEntry LookUp(std::string_view dosName);

// The drive of a DOS name and the directory its ZIBREL_DRIVE_X variable names.
struct Drive {
  // Native: no variable on Windows, where the drive is the Windows drive.
  enum State { None, Unmapped, Native, Missing, NotDirectory, Mapped } state = None;
  std::string letter;    // "C"
  std::string variable;  // "ZIBREL_DRIVE_C"
  std::string root;
};
Drive DriveOf(std::string_view dosName);
// What is wrong with the drive's directory, in words; nothing when it is a
// directory or the name has no drive.
std::optional<std::string> DriveFault(const Drive& drive);
// For a name with a drive letter: which directory the drive is mapped to,
// or that it is not mapped. Nothing for a name without a drive.
std::optional<std::string> DriveNote(std::string_view dosName);
// The drives whose ZIBREL_DRIVE_X variable is set.
std::vector<Drive> DriveMappings();

}  // namespace zibrel::inspect
