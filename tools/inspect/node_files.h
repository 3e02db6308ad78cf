// The node's files as the program finds them: the paths from PCBOARD.DAT
// and the environment, and bounded reads of any part of a file through the
// DOS services, which never stop the tool.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/bytes.h"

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

// "FILE NOT FOUND", "ACCESS DENIED" or the error number.
std::string ErrorText(uint16_t error);

// For a name with a drive letter: which directory the drive is mapped to,
// or that it is not mapped. Nothing for a name without a drive.
std::optional<std::string> DriveNote(std::string_view dosName);
// The ZIBREL_DRIVE_X variables that are set, as "C: /srv/bbs".
std::vector<std::pair<std::string, std::string>> DriveMappings();

}  // namespace zibrel::inspect
