#include "tools/inspect/node_files.h"

#include <algorithm>

#include "common/run_state.h"
#include "fileio/direct_io.h"
#include "fileio/dos_layer.h"
#include "fileio/text_file.h"
#include "platform/dos_services.h"

namespace zibrel::inspect {

namespace {

constexpr std::string_view DriveVariablePrefix = "ZIBREL_DRIVE_";

bool HasDrive(std::string_view name) {
  return name.size() >= 2 && name[1] == ':' &&
         ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
}

char UpperLetter(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

NodePaths FindNodePaths() {
  NodePaths paths;
  DosHandle handle = NoHandle;
  paths.pcbDatError = Dos().OpenFile(PcbDatName, AccessReadOnly | ShareDenyNone, handle);
  paths.pcbDatFound = paths.pcbDatError == dos_error::None;
  if (paths.pcbDatFound) Dos().CloseFile(handle);
  PcbDatLine(UsersPathLine, paths.usersPath);
  PcbDatLine(UsersInfPathLine, paths.usersInfPath);
  paths.usersLineMissing = paths.pcbDatFound && paths.usersPath == EndOfTextMark;
  paths.usersInfLineMissing = paths.pcbDatFound && paths.usersInfPath == EndOfTextMark;
  // As the program's start-up: the variable cut to 32 characters, the
  // file in the current directory when it is unset or empty.
  std::string fromEnvironment = Dos().Environment("EXTUSER").value_or("").substr(0, ExtUserPathLimit);
  paths.extUserFromEnvironment = !fromEnvironment.empty();
  paths.extUserPath = fromEnvironment.empty() ? std::string(DefaultExtUserPath) : fromEnvironment;
  return paths;
}

FilePart ReadPart(std::string_view dosName, uint64_t offset, uint64_t length) {
  FilePart part;
  std::string name = PrepareDosName(dosName);
  if (name.empty()) {
    part.error = dos_error::FileNotFound;
    return part;
  }
  DosHandle handle = NoHandle;
  if ((part.error = Dos().OpenFile(name, AccessReadOnly | ShareDenyNone, handle))) return part;
  uint32_t position = 0;
  if ((part.error = Dos().MoveFilePointer(handle, 0, SeekFromEnd, position))) {
    Dos().CloseFile(handle);
    return part;
  }
  part.fileSize = position;
  uint64_t end = std::min(offset + std::min(length, PartLimit), part.fileSize);
  part.tooLarge = length > PartLimit;
  if (offset < end && offset <= DosPositionLimit &&
      !(part.error = Dos().MoveFilePointer(handle, static_cast<int32_t>(static_cast<uint32_t>(offset)),
                                           SeekFromStart, position))) {
    part.bytes.resize(end - offset);
    Transfer t = DirectRead(handle, part.bytes);
    part.error = t.error;
    part.bytes.resize(t.done);
  }
  Dos().CloseFile(handle);
  return part;
}

std::string ErrorText(uint16_t error) { return DosErrorText(error); }

std::optional<std::string> DriveNote(std::string_view dosName) {
  if (!HasDrive(dosName)) return std::nullopt;
  std::string letter(1, UpperLetter(dosName[0]));
  std::string variable = std::string(DriveVariablePrefix) + letter;
  std::string root = Dos().Environment(variable).value_or("");
  if (root.empty()) return "drive " + letter + ": is not mapped (" + variable + " is not set)";
  return "drive " + letter + ": is " + root;
}

std::vector<std::pair<std::string, std::string>> DriveMappings() {
  std::vector<std::pair<std::string, std::string>> mappings;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    std::optional<std::string> root = Dos().Environment(std::string(DriveVariablePrefix) + letter);
    if (root && !root->empty()) mappings.emplace_back(std::string(1, letter) + ":", *root);
  }
  return mappings;
}

}  // namespace zibrel::inspect
