// rand_s, the C runtime's way to the system's random generator.
#define _CRT_RAND_S
#include "platform/win32_dos.h"

#include <windows.h>
// The interface's own names, not the Win32 macros.
#undef CreateFile
#undef DeleteFile

#include <cstdlib>

#include "platform/host_rules.h"

namespace zibrel {

namespace {

// The DOS page, which every name and environment value is written in.
constexpr UINT DosCodePage = 437;

// Why the last file call failed, in the host's terms: a Win32 error code,
// or a reason of the layer's own where Windows' call worked but the layer
// refused what it found.
DWORD lastWin32Error = ERROR_SUCCESS;
const char* lastReason = nullptr;

void ClearHostError() {
  lastWin32Error = ERROR_SUCCESS;
  lastReason = nullptr;
}

constexpr char IsADirectory[] = "Is a directory";
constexpr char IsALink[] = "Is a symbolic link or junction";
constexpr char NotADiskFile[] = "Not a disk file";
constexpr char IsADevice[] = "Is a device";

// The DOS error code for a Win32 error; never 0. Win32 keeps the DOS codes
// for everything up to 88; the few later codes that a file call can give
// read as their DOS counterparts. The error is kept for HostErrorText.
uint16_t DosErrorFromWin32(DWORD err, HostCall call) {
  lastWin32Error = err;
  lastReason = nullptr;
  if (err >= 1 && err <= 88) return static_cast<uint16_t>(err);
  HostFault fault = HostFault::Other;
  switch (err) {
    case ERROR_DISK_FULL:
    case ERROR_NOT_ENOUGH_QUOTA:
      fault = HostFault::DiskFull;
      break;
    case ERROR_ALREADY_EXISTS: fault = HostFault::Exists; break;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_DIRECTORY:
    case ERROR_CANT_RESOLVE_FILENAME:
      fault = HostFault::PathNotFound;
      break;
    case ERROR_NEGATIVE_SEEK:
    case ERROR_SEEK_ON_DEVICE:
      fault = HostFault::BadPosition;
      break;
    case ERROR_IO_DEVICE:
    case ERROR_BROKEN_PIPE:
      fault = HostFault::InputOutput;
      break;
    case ERROR_PRIVILEGE_NOT_HELD:
    case ERROR_CANT_ACCESS_FILE:
      fault = HostFault::AccessDenied;
      break;
    default: break;
  }
  return DosErrorFor(fault, call);
}

std::wstring Widen(std::string_view bytes) {
  if (bytes.empty()) return {};
  const int n = MultiByteToWideChar(DosCodePage, 0, bytes.data(), static_cast<int>(bytes.size()),
                                    nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(DosCodePage, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), n);
  return wide;
}

// The name in code page 437; none when some character has no byte there.
std::optional<std::string> Narrow(std::wstring_view wide) {
  if (wide.empty()) return std::string();
  BOOL lossy = FALSE;
  const int n = WideCharToMultiByte(DosCodePage, WC_NO_BEST_FIT_CHARS, wide.data(),
                                    static_cast<int>(wide.size()), nullptr, 0, nullptr, &lossy);
  std::string bytes(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(DosCodePage, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()),
                      bytes.data(), n, nullptr, &lossy);
  if (lossy) return std::nullopt;
  return bytes;
}

// An environment variable as Windows keeps it; none when it is not set.
std::optional<std::wstring> WideEnvironment(const std::wstring& name) {
  SetLastError(ERROR_SUCCESS);
  const DWORD size = GetEnvironmentVariableW(name.c_str(), nullptr, 0);
  if (size == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::wstring();
  }
  std::wstring value(size, L'\0');
  const DWORD n = GetEnvironmentVariableW(name.c_str(), value.data(), size);
  value.resize(n < size ? n : 0);
  return value;
}

bool HasDrive(std::string_view s) {
  return s.size() >= 2 && s[1] == ':' &&
         ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'));
}

// The last part of a DOS name.
std::string_view LastPart(std::string_view name) {
  size_t start = HasDrive(name) ? 2 : 0;
  for (size_t i = start; i < name.size(); ++i) {
    if (IsDosSeparator(name[i])) start = i + 1;
  }
  return name.substr(start);
}

// Whether a name is a device: one that Windows finds in every directory
// (with any extension), or one in its device namespace. A door or host file
// that names one must not reach the console, a printer, a port or a pipe.
bool NamesDevice(std::string_view name) {
  // The Win32 device namespace: pipes, ports, volumes.
  if (name.size() >= 4 && IsDosSeparator(name[0]) && IsDosSeparator(name[1]) && name[2] == '.' &&
      IsDosSeparator(name[3])) {
    return true;
  }
  std::string_view base = LastPart(name);
  base = base.substr(0, base.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (SameIgnoringCase(base, device)) return true;
  }
  if (base.size() == 4 && base[3] >= '1' && base[3] <= '9' &&
      (SameIgnoringCase(base.substr(0, 3), "COM") || SameIgnoringCase(base.substr(0, 3), "LPT"))) {
    return true;
  }
  return false;
}

bool HostHasEntry(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool DosReadsAsGiven(std::string_view part) { return DosNamePart(part) == part && NewEntryPart(part) == part; }

// Whether DOS would read some part of the name otherwise than as given.
bool HasPartDosReadsOtherwise(std::string_view rest) {
  for (size_t pos = 0; pos < rest.size();) {
    size_t end = pos;
    while (end < rest.size() && !IsDosSeparator(rest[end])) ++end;
    if (!DosReadsAsGiven(rest.substr(pos, end - pos))) return true;
    pos = end + 1;
  }
  return false;
}

// `root` followed by the parts of `rest`, each as the host has it where an
// entry answers to it as given, else as DOS reads it where one answers to
// that, else as given (a missing last part as a new entry is made). Costs
// no look-up for a name whose parts DOS reads as they stand.
std::wstring WithPartsAsDosReadsThem(const std::wstring& root, std::string_view rest) {
  const std::wstring whole = root + Widen(rest);
  if (!HasPartDosReadsOtherwise(rest) || HostHasEntry(whole)) return whole;
  std::wstring path = root;
  for (size_t pos = 0; pos < rest.size();) {
    while (pos < rest.size() && IsDosSeparator(rest[pos])) path += static_cast<wchar_t>(rest[pos++]);
    size_t end = pos;
    while (end < rest.size() && !IsDosSeparator(rest[end])) ++end;
    if (end == pos) break;
    const std::string_view part = rest.substr(pos, end - pos);
    const std::wstring given = path + Widen(part);
    const std::wstring asDosReadsIt = path + Widen(DosNamePart(part));
    if (DosReadsAsGiven(part) || HostHasEntry(given)) path = given;
    else if (HostHasEntry(asDosReadsIt)) path = asDosReadsIt;
    else path += Widen(end == rest.size() ? NewEntryPart(part) : std::string(part));
    pos = end;
  }
  return path;
}

// The Windows path of a DOS name: the name itself, or for a drive letter
// with a ZIBREL_DRIVE_ variable, the rest of the name below that directory;
// each part of the DOS name read as DOS reads it where the host has nothing
// of that name. A name that begins with two separators (a share, or a path
// in Windows' own namespace) is a Windows name and is taken as it stands.
uint16_t HostPath(std::string_view dosName, std::wstring& path) {
  path.clear();
  if (dosName.empty()) return dos_error::FileNotFound;
  if (dosName.size() >= 2 && IsDosSeparator(dosName[0]) && IsDosSeparator(dosName[1])) {
    path = Widen(dosName);
    return dos_error::None;
  }
  if (HasDrive(dosName)) {
    const wchar_t letter = static_cast<wchar_t>(dosName[0] >= 'a' ? dosName[0] - 'a' + 'A' : dosName[0]);
    const std::optional<std::wstring> root = WideEnvironment(std::wstring(L"ZIBREL_DRIVE_") + letter);
    std::string_view rest = dosName.substr(2);  // "C:FOO" is relative to the drive's root too
    if (root && !root->empty()) {
      path = *root;
      if (!rest.empty() && !IsDosSeparator(rest.front()) && path.back() != L'\\' && path.back() != L'/') {
        path += L'\\';
      }
    } else {
      path = Widen(dosName.substr(0, 2));
    }
    path = WithPartsAsDosReadsThem(path, rest);
    return dos_error::None;
  }
  path = WithPartsAsDosReadsThem(L"", dosName);
  return dos_error::None;
}

constexpr uint8_t AttributeDirectory = 0x10;

constexpr DWORD ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A Win32 call that fills a buffer of characters and says how many it needed.
template <typename Fill>
std::optional<std::wstring> FilledString(Fill fill) {
  std::wstring text(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = fill(text.data(), static_cast<DWORD>(text.size()));
    if (n == 0) return std::nullopt;
    if (n < text.size()) {
      text.resize(n);
      return text;
    }
    text.resize(n);
  }
}

std::optional<std::wstring> FinalPath(HANDLE h) {
  return FilledString([h](wchar_t* buffer, DWORD size) {
    return GetFinalPathNameByHandleW(h, buffer, size, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  });
}

std::optional<std::wstring> FullPath(const std::wstring& path) {
  return FilledString([&path](wchar_t* buffer, DWORD size) {
    return GetFullPathNameW(path.c_str(), size, buffer, nullptr);
  });
}

// Whether an open handle reaches the file under the entry's own name: the
// final path of its folder with the entry's name as the folder lists it.
// A link that the host opens as the file it names (wine does so with a
// POSIX symbolic link, showing no reparse point) has the final path of
// that file instead. When it cannot be told, the answer is no.
bool ReachedAsItself(HANDLE h, const std::wstring& path) {
  const std::optional<std::wstring> full = FullPath(path);
  if (!full) return false;
  const size_t cut = full->find_last_of(L"\\/");
  if (cut == std::wstring::npos) return false;
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW(full->c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return false;
  FindClose(find);
  HANDLE folder = CreateFileW(full->substr(0, cut + 1).c_str(), FILE_READ_ATTRIBUTES, ShareAll, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return false;
  std::optional<std::wstring> own = FinalPath(folder);
  CloseHandle(folder);
  const std::optional<std::wstring> reached = FinalPath(h);
  if (!own || !reached) return false;
  if (own->empty() || own->back() != L'\\') *own += L'\\';
  *own += entry.cFileName;
  return CompareStringOrdinal(own->data(), static_cast<int>(own->size()), reached->data(),
                              static_cast<int>(reached->size()), TRUE) == CSTR_EQUAL;
}

// Whether a handle opened with FILE_FLAG_OPEN_REPARSE_POINT is the entry
// itself and no link: neither a reparse point nor reached through another name.
bool PlainEntry(HANDLE h, const std::wstring& path) {
  BY_HANDLE_FILE_INFORMATION info;
  return GetFileInformationByHandle(h, &info) &&
         !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && ReachedAsItself(h, path);
}

}  // namespace

Win32Dos::Win32Dos() {
  stdout_ = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (stdout_ != nullptr && stdout_ != INVALID_HANDLE_VALUE && GetConsoleMode(stdout_, &mode)) {
    consolePage_ = GetConsoleOutputCP();
    SetConsoleOutputCP(DosCodePage);
  }
}

Win32Dos::~Win32Dos() {
  files_.ReleaseAll([](const HostFile& file) { CloseHandle(file.handle); });
  ConsoleFlush();
  RestoreConsole();
}

void Win32Dos::RestoreConsole() {
  if (consolePage_ != 0) SetConsoleOutputCP(consolePage_);
  consolePage_ = 0;
}

uint16_t Win32Dos::Open(std::string_view name, uint32_t access, uint32_t share,
                        uint32_t disposition, bool mustExist, DosHandle& handle, bool entryItself) {
  handle = NoHandle;
  if (files_.Full()) return dos_error::TooManyOpenFiles;
  std::wstring path;
  if (uint16_t err = HostPath(name, path)) return err;
  // A device is no host or door file.
  if (NamesDevice(name)) {
    lastReason = IsADevice;
    return dos_error::AccessDenied;
  }
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD err = GetLastError();
    if (mustExist || err != ERROR_FILE_NOT_FOUND) return DosErrorFromWin32(err, HostCall::Name);
  } else if (disposition == CREATE_NEW) {
    return dos_error::FileExists;  // any entry of the name, a directory too
  } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    lastReason = IsADirectory;
    return dos_error::AccessDenied;  // DOS opens no directory
  }
  // Not inherited: a door started later gets none of these handles.
  HANDLE h = CreateFileW(path.c_str(), access, share, nullptr, disposition,
                         FILE_ATTRIBUTE_NORMAL | (entryItself ? FILE_FLAG_OPEN_REPARSE_POINT : 0),
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return DosErrorFromWin32(GetLastError(), HostCall::Name);
  // Only disk files: a pipe or a device in place of a file is refused, and
  // so is a link where the entry itself is asked for.
  if (GetFileType(h) != FILE_TYPE_DISK || (entryItself && !PlainEntry(h, path))) {
    CloseHandle(h);
    lastReason = NotADiskFile;
    return dos_error::AccessDenied;
  }
  handle = files_.Store(HostFile{h, (access & GENERIC_WRITE) != 0});
  return dos_error::None;
}

uint16_t Win32Dos::OpenFile(std::string_view name, uint8_t accessByte, DosHandle& handle) {
  ClearHostError();
  handle = NoHandle;
  DWORD access;
  switch (accessByte & 0x07) {
    case AccessReadOnly: access = GENERIC_READ; break;
    case AccessWriteOnly: access = GENERIC_WRITE; break;
    case AccessReadWrite: access = GENERIC_READ | GENERIC_WRITE; break;
    default: return dos_error::InvalidAccessCode;
  }
  // The DOS sharing modes; none of them lets another process delete the file.
  DWORD share;
  switch (accessByte & 0x70) {
    case 0x00:  // compatibility mode
    case ShareDenyNone: share = FILE_SHARE_READ | FILE_SHARE_WRITE; break;
    case 0x10: share = 0; break;                 // deny all
    case 0x20: share = FILE_SHARE_READ; break;   // deny write
    case 0x30: share = FILE_SHARE_WRITE; break;  // deny read
    default: return dos_error::InvalidAccessCode;
  }
  return Open(name, access, share, OPEN_EXISTING, true, handle);
}

uint16_t Win32Dos::CreateFile(std::string_view name, DosHandle& handle) {
  ClearHostError();
  // CREATE_ALWAYS would empty the file a link in the name's place names. An
  // existing entry is opened as itself instead (a link is refused), keeps
  // its own letter case and is emptied through that handle; a missing one
  // is made new.
  constexpr DWORD access = GENERIC_READ | GENERIC_WRITE;
  constexpr DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  uint16_t error = Open(name, access, share, OPEN_EXISTING, true, handle, true);
  if (error == dos_error::FileNotFound) {
    error = Open(name, access, share, CREATE_NEW, false, handle, true);
    // Missing to every look, yet there: under wine, a POSIX link to nothing.
    return error == dos_error::FileExists ? dos_error::AccessDenied : error;
  }
  if (error != dos_error::None) return error;
  HANDLE h = files_.Find(handle)->handle;
  if (!SetFilePointerEx(h, LARGE_INTEGER{}, nullptr, FILE_BEGIN) || !SetEndOfFile(h)) {
    error = DosErrorFromWin32(GetLastError(), HostCall::Write);
    CloseFile(handle);
    handle = NoHandle;
  }
  return error;
}

uint16_t Win32Dos::CreateNewFile(std::string_view name, std::string_view /*permissionModel*/,
                                 DosHandle& handle) {
  ClearHostError();
  // Windows finds an entry of the name in any letter case, link or not, and
  // refuses it. The new file takes the access rules of its directory, as
  // every file made there does.
  return Open(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, CREATE_NEW,
              false, handle);
}

namespace {

// Removes the entry an open handle (FILE_FLAG_OPEN_REPARSE_POINT, DELETE)
// holds. A symbolic link or junction is its own reparse point, and goes
// alone. A link the host opened as the file it names cannot be removed
// alone: under wine, deleting it by name or by handle removes its target
// (wine deletes the file the handle reaches, not the entry it was opened by).
uint16_t RemoveEntry(HANDLE h, const std::wstring& path) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) return DosErrorFromWin32(GetLastError(), HostCall::Name);
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return dos_error::AccessDenied;
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && !ReachedAsItself(h, path))
    return dos_error::LinkNotRemovable;
  FILE_DISPOSITION_INFO disposition{TRUE};
  if (!SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition))
    return DosErrorFromWin32(GetLastError(), HostCall::Name);
  return dos_error::None;
}

}  // namespace

uint16_t Win32Dos::DeleteFile(std::string_view name) {
  ClearHostError();
  std::wstring path;
  if (uint16_t err = HostPath(name, path)) return err;
  if (NamesDevice(name)) return dos_error::AccessDenied;
  // The entry itself, a link as a link, and removed through this handle,
  // so what is checked is what goes.
  HANDLE h = CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES, ShareAll, nullptr,
                         OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return DosErrorFromWin32(GetLastError(), HostCall::Name);
  const uint16_t error = RemoveEntry(h, path);
  CloseHandle(h);
  return error;
}

uint16_t Win32Dos::IdentifyNamedFile(std::string_view name, FileIdentity& identity) {
  identity = FileIdentity{};
  std::wstring path;
  if (uint16_t err = HostPath(name, path)) return err;
  if (NamesDevice(name)) return dos_error::AccessDenied;
  HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, ShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return DosErrorFromWin32(GetLastError(), HostCall::Name);
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = GetFileInformationByHandle(h, &info);
  const DWORD err = GetLastError();
  CloseHandle(h);
  if (!known) return DosErrorFromWin32(err, HostCall::Name);
  identity = {info.dwVolumeSerialNumber,
              uint64_t{info.nFileIndexHigh} << 32 | uint64_t{info.nFileIndexLow}};
  return dos_error::None;
}

uint16_t Win32Dos::CommitFile(DosHandle handle) {
  ClearHostError();
  const HostFile* file = files_.Find(handle);
  if (file == nullptr) return dos_error::InvalidHandle;
  // Nothing was written through a handle without write access.
  if (!file->writable) return dos_error::None;
  if (!FlushFileBuffers(file->handle)) return DosErrorFromWin32(GetLastError(), HostCall::Write);
  return dos_error::None;
}

uint16_t Win32Dos::ReadFile(DosHandle handle, void* buffer, uint16_t count, uint16_t& bytesRead) {
  ClearHostError();
  bytesRead = 0;
  const HostFile* file = files_.Find(handle);
  if (file == nullptr) return dos_error::InvalidHandle;
  auto* out = static_cast<unsigned char*>(buffer);
  DWORD done = 0;
  while (done < count) {
    DWORD n = 0;
    if (!::ReadFile(file->handle, out + done, count - done, &n, nullptr)) {
      const DWORD err = GetLastError();
      if (err == ERROR_HANDLE_EOF) break;
      if (done > 0) break;  // report what arrived; the error shows on the next read
      return DosErrorFromWin32(err, HostCall::Read);
    }
    if (n == 0) break;  // end of file
    done += n;
  }
  bytesRead = static_cast<uint16_t>(done);
  return dos_error::None;
}

uint16_t Win32Dos::WriteFile(DosHandle handle, const void* buffer, uint16_t count,
                             uint16_t& bytesWritten) {
  ClearHostError();
  bytesWritten = 0;
  const HostFile* file = files_.Find(handle);
  if (file == nullptr) return dos_error::InvalidHandle;
  const auto* in = static_cast<const unsigned char*>(buffer);
  DWORD done = 0;
  while (done < count) {
    DWORD n = 0;
    uint16_t err = dos_error::DiskFull;
    if (!::WriteFile(file->handle, in + done, count - done, &n, nullptr)) {
      err = DosErrorFromWin32(GetLastError(), HostCall::Write);
    } else if (n > 0) {
      done += n;
      continue;
    }
    if (done > 0) break;  // a short count tells the caller the disk filled
    return err;
  }
  bytesWritten = static_cast<uint16_t>(done);
  return dos_error::None;
}

uint16_t Win32Dos::MoveFilePointer(DosHandle handle, int32_t offset, uint8_t method,
                                   uint32_t& newPosition) {
  ClearHostError();
  const HostFile* file = files_.Find(handle);
  if (file == nullptr) return dos_error::InvalidHandle;
  int64_t origin;
  switch (method) {
    case SeekFromStart:
      origin = 0;
      break;
    case SeekFromCurrent: {
      LARGE_INTEGER current{};
      if (!SetFilePointerEx(file->handle, LARGE_INTEGER{}, &current, FILE_CURRENT)) {
        return DosErrorFromWin32(GetLastError(), HostCall::Seek);
      }
      origin = current.QuadPart;
      break;
    }
    case SeekFromEnd: {
      LARGE_INTEGER size{};
      if (!GetFileSizeEx(file->handle, &size)) return DosErrorFromWin32(GetLastError(), HostCall::Seek);
      origin = size.QuadPart;
      break;
    }
    default:
      return dos_error::InvalidFunction;
  }
  const std::optional<uint32_t> target = DosSeekTarget(origin, offset, method);
  if (!target) return dos_error::SeekError;
  LARGE_INTEGER to{};
  to.QuadPart = *target;
  if (!SetFilePointerEx(file->handle, to, nullptr, FILE_BEGIN)) {
    return DosErrorFromWin32(GetLastError(), HostCall::Seek);
  }
  newPosition = *target;
  return dos_error::None;
}

uint16_t Win32Dos::CloseFile(DosHandle handle) {
  ClearHostError();
  const std::optional<HostFile> file = files_.Release(handle);
  if (!file) return dos_error::InvalidHandle;
  if (!CloseHandle(file->handle)) return DosErrorFromWin32(GetLastError(), HostCall::Close);
  return dos_error::None;
}

uint16_t Win32Dos::FindFirst(std::string_view pattern, uint8_t attributes) {
  ClearHostError();
  const bool wantDirectories = (attributes & AttributeDirectory) != 0;
  const std::string_view last = LastPart(pattern);
  const std::string_view dirPart = pattern.substr(0, pattern.size() - last.size());
  if (last.empty()) return dos_error::FileNotFound;

  if (!HasWildcards(last)) {
    if (NamesDevice(pattern)) return dos_error::FileNotFound;
    std::wstring path;
    if (uint16_t err = HostPath(pattern, path)) return err;
    const DWORD found = GetFileAttributesW(path.c_str());
    if (found == INVALID_FILE_ATTRIBUTES) return DosErrorFromWin32(GetLastError(), HostCall::Name);
    if (!wantDirectories && (found & FILE_ATTRIBUTE_DIRECTORY)) return dos_error::FileNotFound;
    return dos_error::None;
  }

  // The directory is listed and matched here: Windows' own matching would
  // also take an entry whose 8.3 short name matches.
  std::wstring search;
  if (!dirPart.empty()) {
    if (uint16_t err = HostPath(dirPart, search)) return err;
  }
  if (!search.empty() && search.back() != L'\\' && search.back() != L'/' && search.back() != L':') {
    search += L'\\';
  }
  search += L'*';
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW(search.c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_NO_MORE_FILES) return dos_error::NoMoreFiles;
    return DosErrorFromWin32(err, HostCall::Name);
  }
  bool matched = false;
  do {
    const std::optional<std::string> name = Narrow(entry.cFileName);
    if (!name || *name == "." || *name == ".." || !DosPatternMatch(last, *name)) continue;
    if (!wantDirectories && (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
    matched = true;
  } while (!matched && FindNextFileW(find, &entry));
  FindClose(find);
  return matched ? dos_error::None : dos_error::NoMoreFiles;
}

namespace {

// The byte every journal appender locks: one no file reaches, so the lock
// is a token among appenders and never a lock on data.
constexpr DWORD AppendLockOffsetLow = 0xFFFFFFFF;
constexpr DWORD AppendLockOffsetHigh = 0x7FFFFFFF;

// Cuts an append that failed part way back to the length the file had,
// through a second handle that may write (the journal's own may only add).
void CutBack(HANDLE appendOnly, uint64_t length) {
  HANDLE h = ReOpenFile(appendOnly, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, 0);
  if (h == INVALID_HANDLE_VALUE) return;
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(length);
  if (SetFilePointerEx(h, at, nullptr, FILE_BEGIN)) SetEndOfFile(h);
  CloseHandle(h);
}

}  // namespace

namespace {

// Whether the path lies on a fixed disk or a RAM disk of this machine: a
// share (a UNC path, a mapped network drive) or a volume that cannot be
// told is taken as one that other machines may append to.
bool OnLocalVolume(const std::wstring& path) {
  if (path.compare(0, 2, L"\\\\") == 0) return false;
  // A volume's root is a drive, a share or a mounted folder, which MAX_PATH
  // holds; where it does not, the volume counts as shared.
  std::wstring root(path.size() + 1 > MAX_PATH ? path.size() + 1 : MAX_PATH, L'\0');
  if (!GetVolumePathNameW(path.c_str(), root.data(), static_cast<DWORD>(root.size()))) return false;
  const UINT kind = GetDriveTypeW(root.c_str());
  return kind == DRIVE_FIXED || kind == DRIVE_RAMDISK;
}

}  // namespace

uint16_t Win32Dos::OpenAppendFile(std::string_view name, std::string_view /*permissionModel*/,
                                  DosHandle& handle) {
  ClearHostError();
  handle = NoHandle;
  if (files_.Full()) return dos_error::TooManyOpenFiles;
  std::wstring path;
  if (uint16_t err = HostPath(name, path)) return err;
  if (NamesDevice(name)) {
    lastReason = IsADevice;
    return dos_error::AccessDenied;
  }
  // Opened as the entry itself, so a link or junction is seen and refused
  // rather than followed. Appending only, and reading: the end of the file
  // is looked at before each line, and nothing in it is ever written over.
  // An existing journal is opened, else a new one
  // made, else (another appender made it meanwhile) opened after all: a
  // create that goes through a link to nothing never happens, as it would
  // with OPEN_ALWAYS under wine.
  auto open = [&path](DWORD disposition) {
    return CreateFileW(path.c_str(), FILE_APPEND_DATA | FILE_READ_DATA | FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  };
  HANDLE h = open(OPEN_EXISTING);
  if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND) {
    h = open(CREATE_NEW);
    if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS) {
      h = open(OPEN_EXISTING);
      // Missing to every look, yet there: under wine, a POSIX link to nothing.
      if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND) {
        lastReason = IsALink;
        return dos_error::AccessDenied;
      }
    }
  }
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    const uint16_t error =
        err == ERROR_FILE_NOT_FOUND ? dos_error::PathNotFound : DosErrorFromWin32(err, HostCall::Name);
    lastWin32Error = err;
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
      lastReason = IsADirectory;
    return error;
  }
  BY_HANDLE_FILE_INFORMATION info;
  const bool disk = GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info);
  const bool link = disk && ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || !ReachedAsItself(h, path));
  if (!disk || link || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    CloseHandle(h);
    lastReason = !disk ? NotADiskFile : link ? IsALink : IsADirectory;
    return dos_error::AccessDenied;
  }
  handle = files_.Store(HostFile{h, true, OnLocalVolume(path)});
  return dos_error::None;
}

namespace {

// Whether a file of `size` bytes ends part way through a line.
uint16_t EndsInsideALine(HANDLE h, uint64_t size, bool& inside) {
  inside = false;
  if (size == 0) return dos_error::None;
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>((size - 1) & 0xFFFFFFFF);
  at.OffsetHigh = static_cast<DWORD>((size - 1) >> 32);
  unsigned char last = 0;
  DWORD n = 0;
  if (!::ReadFile(h, &last, 1, &n, &at)) return DosErrorFromWin32(GetLastError(), HostCall::Read);
  inside = n == 1 && last != '\n';
  return dos_error::None;
}

// Writes all the bytes at the end of the file; `done` counts those written.
uint16_t AppendAll(HANDLE h, const void* buffer, uint32_t count, uint32_t& done) {
  const auto* in = static_cast<const unsigned char*>(buffer);
  done = 0;
  while (done < count) {
    DWORD n = 0;
    if (!::WriteFile(h, in + done, count - done, &n, nullptr))
      return DosErrorFromWin32(GetLastError(), HostCall::Write);
    if (n == 0) return dos_error::DiskFull;
    done += n;
  }
  return dos_error::None;
}

}  // namespace

uint16_t Win32Dos::AppendLocked(DosHandle handle, const void* buffer, uint32_t count,
                                uint64_t& offset, bool& flushFailed, AppendFlush flush) {
  ClearHostError();
  offset = 0;
  flushFailed = false;
  const HostFile* file = files_.Find(handle);
  if (file == nullptr) return dos_error::InvalidHandle;
  OVERLAPPED token{};
  token.Offset = AppendLockOffsetLow;
  token.OffsetHigh = AppendLockOffsetHigh;
  if (!LockFileEx(file->handle, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &token)) {
    lastWin32Error = GetLastError();
    return dos_error::LockViolation;
  }
  uint16_t error = dos_error::None;
  LARGE_INTEGER size;
  bool torn = false;
  if (!GetFileSizeEx(file->handle, &size)) {
    error = DosErrorFromWin32(GetLastError(), HostCall::Write);
  } else if ((error = EndsInsideALine(file->handle, static_cast<uint64_t>(size.QuadPart), torn)) ==
             dos_error::None) {
    const uint64_t length = static_cast<uint64_t>(size.QuadPart);
    offset = length + (torn ? 1 : 0);
    uint32_t newline = 0, done = 0;
    if (torn) error = AppendAll(file->handle, "\n", 1, newline);
    if (error == dos_error::None) error = AppendAll(file->handle, buffer, count, done);
    if (error != dos_error::None) {
      // A piece of this line would spoil the next one appended: it goes,
      // and only it (the lock keeps every other appender out meanwhile).
      if (newline + done > 0) CutBack(file->handle, length);
    } else if (flush == AppendFlush::WhereShared && file->localVolume) {
      // Ordered by this machine's cache: stored with the file's next flush.
    } else if (!FlushFileBuffers(file->handle)) {
      error = DosErrorFromWin32(GetLastError(), HostCall::Write);
      flushFailed = true;
    }
  }
  UnlockFileEx(file->handle, 0, 1, 0, &token);
  return error;
}

uint8_t Win32Dos::DosMajorVersion() { return 5; }

uint32_t Win32Dos::BiosTickCount() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  const uint64_t ms =
      (uint64_t{now.wHour} * 3600 + uint64_t{now.wMinute} * 60 + uint64_t{now.wSecond}) * 1000 +
      now.wMilliseconds;
  return TicksAtTimeOfDay(ms);
}

void Win32Dos::Sleep(uint32_t ms) { ::Sleep(ms); }

namespace {
// Seconds from 1601 of a SYSTEMTIME, for the difference of two.
int64_t SecondsOf(const SYSTEMTIME& t) {
  FILETIME f{};
  if (!SystemTimeToFileTime(&t, &f)) return 0;
  return static_cast<int64_t>((static_cast<uint64_t>(f.dwHighDateTime) << 32 | f.dwLowDateTime) / 10000000);
}
}  // namespace

DosDateTime Win32Dos::CurrentDateTime() {
  SYSTEMTIME now{}, utc{};
  GetLocalTime(&now);
  GetSystemTime(&utc);
  DosDateTime dt;
  dt.year = now.wYear;
  dt.month = static_cast<uint8_t>(now.wMonth);
  dt.day = static_cast<uint8_t>(now.wDay);
  dt.dayOfWeek = static_cast<uint8_t>(now.wDayOfWeek);
  dt.hour = static_cast<uint8_t>(now.wHour);
  dt.minute = static_cast<uint8_t>(now.wMinute);
  dt.second = static_cast<uint8_t>(now.wSecond > 59 ? 59 : now.wSecond);
  // The two clocks read a moment apart: the difference to the nearest
  // minute, which every time zone's offset is a whole number of.
  const int64_t apart = SecondsOf(now) - SecondsOf(utc);
  dt.utcOffsetMinutes = static_cast<int16_t>((apart + (apart < 0 ? -30 : 30)) / 60);
  return dt;
}

namespace {
// A character beyond code page 437 becomes '?', as DOS would show it.
std::string DosBytes(std::wstring_view wide) {
  if (std::optional<std::string> bytes = Narrow(wide)) return *bytes;
  std::string bytes;
  for (wchar_t c : wide) bytes += Narrow(std::wstring_view(&c, 1)).value_or("?");
  return bytes;
}
}  // namespace

std::optional<std::string> Win32Dos::Environment(std::string_view name) {
  const std::optional<std::wstring> value = WideEnvironment(Widen(name));
  if (!value) return std::nullopt;
  return DosBytes(*value);
}

std::string Win32Dos::CurrentDirectory() {
  std::wstring wide(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(wide.size()), wide.data());
    if (n == 0) return ".";
    if (n < wide.size()) {
      wide.resize(n);
      break;
    }
    wide.resize(n);
  }
  return DosBytes(wide);
}

uint16_t Win32Dos::IdentifyFile(DosHandle handle, FileIdentity& identity) {
  ClearHostError();
  const HostFile* file = files_.Find(handle);
  if (file == nullptr) return dos_error::InvalidHandle;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file->handle, &info)) return DosErrorFromWin32(GetLastError(), HostCall::Read);
  identity = {info.dwVolumeSerialNumber,
              (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  return dos_error::None;
}

void Win32Dos::RandomBytes(uint8_t* buffer, size_t count) {
  for (size_t done = 0; done < count;) {
    unsigned int value = 0;
    if (rand_s(&value) != 0) value = GetTickCount() ^ GetCurrentProcessId() << 16 ^ static_cast<unsigned>(done);
    for (int i = 0; i < 4 && done < count; ++i, ++done) buffer[done] = static_cast<uint8_t>(value >> (8 * i));
  }
}

std::string Win32Dos::HostErrorText() {
  if (lastReason != nullptr) return lastReason;
  if (lastWin32Error == ERROR_SUCCESS) return "";
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, lastWin32Error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring words = n > 0 && text != nullptr ? std::wstring(text, n) : std::wstring();
  if (text != nullptr) LocalFree(text);
  // One line, without the full stop, as the console shows it after a code.
  while (!words.empty() && (words.back() == L'\r' || words.back() == L'\n' || words.back() == L' ' ||
                            words.back() == L'.'))
    words.pop_back();
  if (words.empty()) return "Windows error " + std::to_string(lastWin32Error);
  return DosBytes(words);
}

std::string Win32Dos::HostPathOf(std::string_view name) {
  const HostPathLookup lookup = LookUpHostPath(name);
  if (lookup.error != dos_error::None) return "";
  if (!lookup.exists) return lookup.path;
  // An existing file by its final path: links and junctions on the way
  // resolved, as the file calls reach it.
  HANDLE h = CreateFileW(Widen(lookup.path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return lookup.path;
  std::wstring final(MAX_PATH, L'\0');
  DWORD n = GetFinalPathNameByHandleW(h, final.data(), static_cast<DWORD>(final.size()), FILE_NAME_NORMALIZED);
  if (n >= final.size()) {
    final.resize(n + 1);
    n = GetFinalPathNameByHandleW(h, final.data(), static_cast<DWORD>(final.size()), FILE_NAME_NORMALIZED);
  }
  CloseHandle(h);
  if (n == 0 || n >= final.size()) return lookup.path;
  final.resize(n);
  constexpr std::wstring_view LongPrefix = L"\\\\?\\";
  if (final.compare(0, LongPrefix.size(), LongPrefix) == 0) final.erase(0, LongPrefix.size());
  return DosBytes(final);
}

std::vector<std::string> Win32Dos::Parameters(int argc, wchar_t** argv) {
  std::vector<std::string> parameters;
  for (int i = 1; i < argc; ++i) parameters.push_back(DosBytes(argv[i]));
  return parameters;
}

void Win32Dos::ConsoleWrite(std::string_view bytes) {
  console_.append(bytes);
  if (console_.size() >= ConsoleBufferBytes) ConsoleFlush();
}

void Win32Dos::ConsoleFlush() {
  // WriteFile on the standard handle: the bytes as they are, on a console,
  // a pipe or a file alike (the C library's text mode would add a carriage
  // return before every line feed).
  size_t done = 0;
  while (done < console_.size()) {
    DWORD n = 0;
    if (!::WriteFile(stdout_, console_.data() + done, static_cast<DWORD>(console_.size() - done), &n,
                     nullptr) ||
        n == 0) {
      break;  // the console is gone; there is nowhere else for the bytes
    }
    done += n;
  }
  console_.clear();
}

void Win32Dos::Terminate(int exitCode) {
  ConsoleFlush();
  RestoreConsole();
  std::exit(exitCode);
}

}  // namespace zibrel

namespace zibrel {

HostPathLookup LookUpHostPath(std::string_view dosName) {
  HostPathLookup lookup;
  lookup.path = std::string(dosName);
  std::wstring path;
  lookup.error = HostPath(dosName, path);
  if (lookup.error != dos_error::None) return lookup;
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0) return lookup;
    if (n < full.size()) {
      full.resize(n);
      break;
    }
    full.resize(n);
  }
  lookup.path = DosBytes(full);
  const DWORD attributes = GetFileAttributesW(full.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    lookup.exists = true;
  } else if (GetLastError() == ERROR_PATH_NOT_FOUND) {
    lookup.error = dos_error::PathNotFound;
  }
  return lookup;
}

bool MayOpenHostPath(std::string_view hostPath, bool read, bool write) {
  const DWORD access = (read ? GENERIC_READ : 0) | (write ? GENERIC_WRITE : 0);
  HANDLE h = CreateFileW(Widen(hostPath).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

bool MayCreateFilesIn(std::string_view directory) {
  std::wstring name = Widen(directory);
  if (!name.empty() && name.back() != L'\\' && name.back() != L'/') name += L'\\';
  name += L"~zibrel-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount64()) + L".tmp";
  // Removing the file on close needs the same delete right that replacing
  // an old USERS.SYS does.
  HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

std::string RunningUserName() {
  wchar_t name[257];
  DWORD size = 257;
  if (!GetUserNameW(name, &size) || size == 0) return "?";
  return DosBytes(std::wstring_view(name, size - 1));
}

std::string ChangeHostDirectory(std::string_view path) {
  if (!path.empty() && SetCurrentDirectoryW(Widen(path).c_str())) return "";
  const DWORD err = path.empty() ? ERROR_PATH_NOT_FOUND : GetLastError();
  switch (err) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME: return "No such file or directory";
    case ERROR_DIRECTORY: return "Not a directory";
    case ERROR_ACCESS_DENIED: return "Permission denied";
    default: return "Windows error " + std::to_string(err);
  }
}

}  // namespace zibrel
