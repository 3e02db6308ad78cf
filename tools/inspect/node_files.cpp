/*
 * Finds out where the node's files are and reads bounded pieces of them through Dos(), handing
 * failures back as DOS error codes in the results. FindNodePaths supplies the DOS names; LookUp
 * and the drive functions tell where such a name leads on the host; ReadPart and OpenedFile fetch
 * the bytes. The DOS services must be in place and the current directory must be the node's before
 * these functions are called, since relative names are resolved from there.
 */
#include "tools/inspect/node_files.h"

#include <sys/stat.h>

#include <climits>

#include <algorithm>

#include "common/run_state.h"
#include "fileio/direct_io.h"
#include "fileio/dos_layer.h"
#include "fileio/text_file.h"
#include "platform/dos_services.h"
#include "platform/native_dos.h"
#include "tools/common/host_io.h"

namespace zibrel::inspect {

namespace {

constexpr std::string_view DriveVariablePrefix = "ZIBREL_DRIVE_";

// Two characters are enough, so "C:" alone has a drive. Only the ASCII letters count, whatever the
// locale.
bool HasDrive(std::string_view name) {
  return name.size() >= 2 && name[1] == ':' &&
         ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
}

char UpperLetter(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

NodePaths FindNodePaths() {
  NodePaths paths;
  DosHandle handle = NoHandle;
  // Opened and closed again only for its error code: what PcbDatLine puts in the paths below does
  // not tell why a file could not be opened.
  paths.pcbDatError = Dos().OpenFile(PcbDatName, AccessReadOnly | ShareDenyNone, handle);
  paths.pcbDatFound = paths.pcbDatError == dos_error::None;
  if (paths.pcbDatFound) Dos().CloseFile(handle);
  PcbDatLine(UsersPathLine, paths.usersPath);
  PcbDatLine(UsersInfPathLine, paths.usersInfPath);
  // The mark stands for a line past the end of the text. It counts only when the file was found,
  // so a missing PCBOARD.DAT is not reported as missing lines too.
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
    // A name that cannot be prepared is reported like a missing file, without an open.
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
  // Cut to what the file has: in a file of 1000 bytes, offset 800 and length 400 end at 1000 and
  // give 200 bytes. Offset 1200 reads nothing and leaves error at 0, so callers test for empty
  // bytes as well as for an error.
  uint64_t end = std::min(offset + std::min(length, PartLimit), part.fileSize);
  part.tooLarge = length > PartLimit;
  if (offset < end && offset <= DosPositionLimit &&
      !(part.error = Dos().MoveFilePointer(handle, static_cast<int32_t>(static_cast<uint32_t>(offset)),
                                           SeekFromStart, position))) {
    part.bytes.resize(end - offset);
    Transfer t = DirectRead(handle, part.bytes);
    part.error = t.error;
    // A read that stops early keeps the bytes it got, next to its error.
    part.bytes.resize(t.done);
  }
  Dos().CloseFile(handle);
  return part;
}

OpenedFile::OpenedFile(std::string_view dosName) : handle_(NoHandle) {
  std::string name = PrepareDosName(dosName);
  if (name.empty()) {
    error_ = dos_error::FileNotFound;
    return;
  }
  if ((error_ = Dos().OpenFile(name, AccessReadOnly | ShareDenyNone, handle_))) return;
  uint32_t position = 0;
  // The handle stays open on this failure and the destructor closes it; size_ stays 0.
  if ((error_ = Dos().MoveFilePointer(handle_, 0, SeekFromEnd, position))) return;
  size_ = position;
}

OpenedFile::~OpenedFile() {
  if (handle_ != NoHandle) Dos().CloseFile(handle_);
}

size_t OpenedFile::ReadAt(uint64_t offset, Bytes destination) {
  // A count of 0 stands for an earlier error as well as for an offset at or past the end; Error()
  // tells the first apart.
  if (error_ || offset >= size_ || offset > DosPositionLimit) return 0;
  uint32_t position = 0;
  if (Dos().MoveFilePointer(handle_, static_cast<int32_t>(static_cast<uint32_t>(offset)), SeekFromStart, position))
    return 0;
  // Bounded by the size taken at the open: with 1000 bytes and offset 900, a destination of 400
  // gets at most 100.
  return DirectRead(handle_, destination.first(std::min<uint64_t>(destination.size(), size_ - offset))).done;
}

// On Windows in the DOS page, as the host paths are.
std::string CurrentDirectory() { return Dos().CurrentDirectory(); }

std::string ErrorText(uint16_t error) { return DosErrorText(error); }

HostEntry LookUp(std::string_view dosName) {
  HostPathLookup lookup = LookUpHostPath(PrepareDosName(dosName));
  // Paths relative to the node directory are shown from the root.
  auto absolute = [](const std::string& path) {
    // In the node directory /node, "./USERS" becomes "/node/USERS".
    if (tools::IsAbsolutePath(path)) return path;
    return CurrentDirectory() + "/" + (path.starts_with("./") ? path.substr(2) : path);
  };
  for (std::string& other : lookup.otherSpellings) other = absolute(other);
  return HostEntry{lookup.error, absolute(lookup.path), lookup.exists, lookup.otherSpellings};
}

namespace {

Drive DriveLettered(char letter) {
  Drive drive;
  drive.letter = std::string(1, UpperLetter(letter));
  drive.variable = std::string(DriveVariablePrefix) + drive.letter;
  // A variable set to an empty text counts as not set.
  drive.root = Dos().Environment(drive.variable).value_or("");
  struct stat st;
#ifdef _WIN32
  if (drive.root.empty()) drive.state = Drive::Native;
#else
  if (drive.root.empty()) drive.state = Drive::Unmapped;
#endif
  else if (::stat(drive.root.c_str(), &st) != 0) drive.state = Drive::Missing;
  else drive.state = S_ISDIR(st.st_mode) ? Drive::Mapped : Drive::NotDirectory;
  return drive;
}

}  // namespace

Drive DriveOf(std::string_view dosName) {
  return HasDrive(dosName) ? DriveLettered(dosName[0]) : Drive{};
}

std::optional<std::string> DriveFault(const Drive& d) {
  switch (d.state) {
    case Drive::Unmapped: return d.variable + " is not set, so drive " + d.letter + ": leads nowhere";
    case Drive::Missing: return d.variable + " names " + d.root + ", which does not exist";
    case Drive::NotDirectory: return d.variable + " names " + d.root + ", which is not a directory";
    default: return std::nullopt;
  }
}

std::optional<std::string> DriveNote(std::string_view dosName) {
  Drive drive = DriveOf(dosName);
  if (drive.state == Drive::None) return std::nullopt;
  if (drive.state == Drive::Unmapped)
    return "drive " + drive.letter + ": is not mapped (" + drive.variable + " is not set)";
  if (drive.state == Drive::Native)
    return "drive " + drive.letter + ": is the Windows drive (" + drive.variable + " is not set)";
  // Missing and NotDirectory end here too: the note names the directory, and DriveFault tells what
  // is wrong with it.
  return "drive " + drive.letter + ": is " + drive.root;
}

std::vector<Drive> DriveMappings() {
  std::vector<Drive> mappings;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    Drive drive = DriveLettered(letter);
    if (drive.state != Drive::Unmapped && drive.state != Drive::Native) mappings.push_back(drive);
  }
  return mappings;
}

}  // namespace zibrel::inspect
