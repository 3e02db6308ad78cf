#include "platform/posix_dos.h"
#include "platform/host_rules.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#if defined(__linux__)
#include <sys/vfs.h>
#else
#include <sys/mount.h>
#endif
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

namespace zibrel {

namespace {

// Why the last file call failed, in the host's terms: an errno value, or a
// reason of the layer's own where the host's call worked but the layer
// refused what it found.
int lastErrno = 0;
const char* lastReason = nullptr;

void ClearHostError() {
  lastErrno = 0;
  lastReason = nullptr;
}

constexpr char NotARegularFile[] = "Not a regular file";

// The DOS error code for a host errno value; never 0. The host's reason is
// kept for HostErrorText.
uint16_t DosErrorFromErrno(int err, HostCall call) {
  lastErrno = err;
  lastReason = nullptr;
  HostFault fault = HostFault::Other;
  switch (err) {
    case ENOENT: fault = HostFault::NotFound; break;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: fault = HostFault::PathNotFound; break;
    case EMFILE:
    case ENFILE: fault = HostFault::TooManyOpen; break;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ENXIO:  // a named pipe with no reader, a device that is not there
      fault = HostFault::AccessDenied;
      break;
    case EBADF: fault = HostFault::WrongDirection; break;
    case ENOSPC:
    case EFBIG:
#ifdef EDQUOT
    case EDQUOT:
#endif
      fault = HostFault::DiskFull;
      break;
    case EEXIST: fault = HostFault::Exists; break;
    case EBUSY:
    case ETXTBSY: fault = HostFault::Sharing; break;
    case EIO: fault = HostFault::InputOutput; break;
    case ESPIPE: fault = HostFault::BadPosition; break;
    case EINVAL: fault = HostFault::BadArgument; break;
    default: break;
  }
  return DosErrorFor(fault, call);
}

FileIdentity IdentityOf(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

bool IsDotEntry(std::string_view n) { return n == "." || n == ".."; }

std::string Join(const std::string& dir, std::string_view entry) {
  std::string path = dir;
  if (!path.empty() && path.back() != '/') path += '/';
  path += entry;
  return path;
}

// A DOS name with its separators turned into host separators.
std::string WithSlashes(std::string_view name) {
  std::string s(name);
  std::replace_if(s.begin(), s.end(), IsDosSeparator, '/');
  return s;
}

bool HasDrive(std::string_view s) {
  return s.size() >= 2 && s[1] == ':' &&
         ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'));
}

// Where a DOS name leads on the host.
struct HostName {
  std::string path;     // the host path; the name as given when it is missing
  bool exists = false;  // some entry answers to the last component
};

// Finds the entry of `dir` that answers to `component`: the exact name when
// it exists, else the first (in byte order) that differs only in letter case.
// Returns 0 with `found` empty when there is none. With `others`, every
// other entry that answers too is added to it.
uint16_t MatchSpelling(const std::string& dir, const std::string& component,
                       std::string& found, std::vector<std::string>* others) {
  found.clear();
  struct stat st;
  if (::lstat(Join(dir, component).c_str(), &st) == 0) {
    found = component;
    if (others == nullptr) return dos_error::None;
  } else if (errno != ENOENT) {
    return errno == ENOTDIR ? dos_error::PathNotFound : DosErrorFromErrno(errno, HostCall::Name);
  }
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) {
    if (!found.empty()) return dos_error::None;
    // The directory holding this component is itself missing.
    return errno == ENOENT || errno == ENOTDIR ? dos_error::PathNotFound
                                               : DosErrorFromErrno(errno, HostCall::Name);
  }
  const bool exact = !found.empty();
  std::vector<std::string> answering;
  while (const dirent* e = ::readdir(d)) {
    std::string_view entry = e->d_name;
    if (IsDotEntry(entry) || !SameIgnoringCase(entry, component)) continue;
    answering.emplace_back(entry);
    if (!exact && (found.empty() || entry < found)) found = entry;
  }
  ::closedir(d);
  if (others != nullptr)
    for (const std::string& entry : answering)
      if (entry != found) others->push_back(Join(dir, entry));
  return dos_error::None;
}

// The entry that answers to `component` as it stands, or else to the
// component as DOS reads it (USERS. as USERS, a long part cut to 8.3).
uint16_t MatchComponent(const std::string& dir, const std::string& component,
                        std::string& found, std::vector<std::string>* others = nullptr) {
  if (uint16_t err = MatchSpelling(dir, component, found, others)) return err;
  const std::string asDosReadsIt = DosNamePart(component);
  if (!found.empty() || asDosReadsIt == component) return dos_error::None;
  return MatchSpelling(dir, asDosReadsIt, found, others);
}

// Maps a DOS name to a host path, matching each component without regard to
// case, and as DOS reads it where nothing answers to it as given. A missing
// directory on the way, or a drive with no mapping, is error 3; a missing
// last component is not an error (out.exists tells), and its path is the
// one a new entry gets (NewEntryPart).
uint16_t ResolveName(std::string_view dosName, HostName& out,
                     std::vector<std::string>* others = nullptr) {
  out = HostName{};
  std::string s = WithSlashes(dosName);
  if (s.empty()) return dos_error::FileNotFound;

  std::string base;  // empty: the current directory
  std::string_view rest = s;
  if (HasDrive(s)) {
    std::string var = "ZIBREL_DRIVE_";
    var += static_cast<char>(s[0] >= 'a' ? s[0] - 'a' + 'A' : s[0]);
    const char* root = std::getenv(var.c_str());
    if (root == nullptr || *root == '\0') return dos_error::PathNotFound;
    base = root;
    rest.remove_prefix(2);  // "C:FOO" is relative to the drive's root too
  } else if (s.front() == '/') {
    base = "/";
  }

  std::vector<std::string> components;
  for (size_t pos = 0; pos <= rest.size();) {
    size_t end = rest.find('/', pos);
    if (end == std::string_view::npos) end = rest.size();
    std::string_view part = rest.substr(pos, end - pos);
    if (!part.empty() && part != ".") components.emplace_back(part);
    pos = end + 1;
  }

  if (components.empty()) {
    out.path = base.empty() ? "." : base;
    struct stat st;
    out.exists = ::stat(out.path.c_str(), &st) == 0;
    return out.exists || errno == ENOENT ? dos_error::None : DosErrorFromErrno(errno, HostCall::Name);
  }

  for (size_t i = 0; i < components.size(); ++i) {
    const bool last = i + 1 == components.size();
    std::string found;
    if (uint16_t err = MatchComponent(base, components[i], found, others)) return err;
    if (found.empty()) {
      if (!last) return dos_error::PathNotFound;
      out.path = Join(base, NewEntryPart(components[i]));
      return dos_error::None;
    }
    base = Join(base, found);
  }
  out.path = base;
  out.exists = true;
  return dos_error::None;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

constexpr uint8_t AttributeDirectory = 0x10;

// The permission bits of the model file, or owner read/write when there is
// none to be found.
mode_t ModeLike(std::string_view permissionModel) {
  HostName model;
  struct stat st;
  if (!permissionModel.empty() && ResolveName(permissionModel, model) == dos_error::None &&
      model.exists && ::stat(model.path.c_str(), &st) == 0) {
    return st.st_mode & 0666;
  }
  return 0600;
}

}  // namespace

PosixDos::PosixDos() = default;

PosixDos::~PosixDos() {
  files_.ReleaseAll([](const OpenHostFile& file) { ::close(file.fd); });
  ConsoleFlush();
}

int PosixDos::DescriptorOf(DosHandle handle) const {
  const OpenHostFile* file = files_.Find(handle);
  return file ? file->fd : -1;
}

uint16_t PosixDos::OpenFile(std::string_view name, uint8_t accessByte, DosHandle& handle) {
  ClearHostError();
  handle = NoHandle;
  int flags;
  switch (accessByte & 0x07) {  // the sharing bits (0x70) are not enforced
    case AccessReadOnly: flags = O_RDONLY; break;
    case AccessWriteOnly: flags = O_WRONLY; break;
    case AccessReadWrite: flags = O_RDWR; break;
    default: return dos_error::InvalidAccessCode;
  }
  if (files_.Full()) return dos_error::TooManyOpenFiles;

  HostName host;
  if (uint16_t err = ResolveName(name, host)) return err;
  if (!host.exists) return dos_error::FileNotFound;

  // Non-blocking, so that a named pipe left in place of a file cannot hang
  // the open; only regular files are taken, as DOS opens no directory and a
  // device or pipe is no host or door file.
  const int fd = ::open(host.path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return DosErrorFromErrno(errno, HostCall::Name);
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    lastReason = NotARegularFile;
    return dos_error::AccessDenied;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  handle = files_.Store({fd, IdentityOf(st)});
  return dos_error::None;
}

uint16_t PosixDos::CreateFile(std::string_view name, DosHandle& handle) {
  ClearHostError();
  handle = NoHandle;
  if (files_.Full()) return dos_error::TooManyOpenFiles;

  // An existing entry that differs only in case is the one emptied, under
  // its own name, so no second file differing only in case appears.
  HostName host;
  if (uint16_t err = ResolveName(name, host)) return err;

  // O_NOFOLLOW: a symbolic link in the name's place is refused, so the file
  // it names is never emptied.
  const int fd = ::open(host.path.c_str(),
                        O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) {
    return errno == ENOENT  ? dos_error::PathNotFound
           : errno == ELOOP ? dos_error::AccessDenied
                            : DosErrorFromErrno(errno, HostCall::Name);
  }
  handle = files_.Store({fd, std::nullopt});
  return dos_error::None;
}

uint16_t PosixDos::CreateNewFile(std::string_view name, std::string_view permissionModel,
                                 DosHandle& handle) {
  ClearHostError();
  handle = NoHandle;
  if (files_.Full()) return dos_error::TooManyOpenFiles;
  HostName host;
  if (uint16_t err = ResolveName(name, host)) return err;
  if (host.exists) return dos_error::FileExists;

  const mode_t mode = ModeLike(permissionModel);
  // O_EXCL with O_NOFOLLOW: a link or an entry made meanwhile is refused.
  const int fd = ::open(host.path.c_str(),
                        O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode);
  if (fd < 0) {
    return errno == ENOENT ? dos_error::PathNotFound : DosErrorFromErrno(errno, HostCall::Name);
  }
  handle = files_.Store({fd, std::nullopt});
  return dos_error::None;
}

uint16_t PosixDos::DeleteFile(std::string_view name) {
  ClearHostError();
  HostName host;
  if (uint16_t err = ResolveName(name, host)) return err;
  if (!host.exists) return dos_error::FileNotFound;
  struct stat st;
  if (::lstat(host.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return dos_error::AccessDenied;
  // unlink removes the entry alone: a symbolic link goes, not its target.
  if (::unlink(host.path.c_str()) != 0) return DosErrorFromErrno(errno, HostCall::Name);
  return dos_error::None;
}

uint16_t PosixDos::IdentifyNamedFile(std::string_view name, FileIdentity& identity) {
  identity = FileIdentity{};
  HostName host;
  if (uint16_t err = ResolveName(name, host)) return err;
  if (!host.exists) return dos_error::FileNotFound;
  struct stat st;
  if (::stat(host.path.c_str(), &st) != 0) return DosErrorFromErrno(errno, HostCall::Name);
  identity = IdentityOf(st);
  return dos_error::None;
}

uint16_t PosixDos::CommitFile(DosHandle handle) {
  ClearHostError();
  const int fd = DescriptorOf(handle);
  if (fd < 0) return dos_error::InvalidHandle;
  if (::fsync(fd) != 0) return DosErrorFromErrno(errno, HostCall::Write);
  return dos_error::None;
}

uint16_t PosixDos::ReadFile(DosHandle handle, void* buffer, uint16_t count, uint16_t& bytesRead) {
  ClearHostError();
  bytesRead = 0;
  const int fd = DescriptorOf(handle);
  if (fd < 0) return dos_error::InvalidHandle;
  auto* out = static_cast<unsigned char*>(buffer);
  size_t done = 0;
  while (done < count) {
    const ssize_t n = ::read(fd, out + done, count - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n == 0) {
      break;  // end of file
    } else if (errno != EINTR) {
      if (done > 0) break;  // report what arrived; the error shows on the next read
      return DosErrorFromErrno(errno, HostCall::Read);
    }
  }
  bytesRead = static_cast<uint16_t>(done);
  return dos_error::None;
}

namespace {

// Writes all `count` bytes, through interrupted calls and partial writes;
// `done` says how many went out before an error (a write of nothing is a
// full disk).
uint16_t WriteAll(int fd, const void* buffer, size_t count, size_t& done) {
  const auto* in = static_cast<const unsigned char*>(buffer);
  done = 0;
  while (done < count) {
    const ssize_t n = ::write(fd, in + done, count - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return n == 0 ? dos_error::DiskFull : DosErrorFromErrno(errno, HostCall::Write);
    }
  }
  return dos_error::None;
}

}  // namespace

uint16_t PosixDos::WriteFile(DosHandle handle, const void* buffer, uint16_t count,
                             uint16_t& bytesWritten) {
  ClearHostError();
  bytesWritten = 0;
  const int fd = DescriptorOf(handle);
  if (fd < 0) return dos_error::InvalidHandle;
  size_t done = 0;
  const uint16_t error = WriteAll(fd, buffer, count, done);
  // A short count tells the caller the disk filled; an error only when
  // nothing went out.
  if (error != dos_error::None && done == 0) return error;
  bytesWritten = static_cast<uint16_t>(done);
  return dos_error::None;
}

uint16_t PosixDos::MoveFilePointer(DosHandle handle, int32_t offset, uint8_t method,
                                   uint32_t& newPosition) {
  ClearHostError();
  const int fd = DescriptorOf(handle);
  if (fd < 0) return dos_error::InvalidHandle;
  int64_t origin;
  switch (method) {
    case SeekFromStart:
      origin = 0;
      break;
    case SeekFromCurrent: {
      const off_t cur = ::lseek(fd, 0, SEEK_CUR);
      if (cur < 0) return DosErrorFromErrno(errno, HostCall::Seek);
      origin = cur;
      break;
    }
    case SeekFromEnd: {
      // The size from fstat, so a refused move leaves the position alone.
      struct stat st;
      if (::fstat(fd, &st) != 0) return DosErrorFromErrno(errno, HostCall::Seek);
      origin = st.st_size;
      break;
    }
    default:
      return dos_error::InvalidFunction;
  }
  const std::optional<uint32_t> target = DosSeekTarget(origin, offset, method);
  if (!target) return dos_error::SeekError;
  if (::lseek(fd, static_cast<off_t>(*target), SEEK_SET) < 0) {
    return DosErrorFromErrno(errno, HostCall::Seek);
  }
  newPosition = *target;
  return dos_error::None;
}

uint16_t PosixDos::CloseFile(DosHandle handle) {
  ClearHostError();
  const int fd = DescriptorOf(handle);
  if (fd < 0) return dos_error::InvalidHandle;
  files_.Release(handle);
  // The descriptor is gone whatever close says; EINTR loses nothing.
  if (::close(fd) != 0 && errno != EINTR) return DosErrorFromErrno(errno, HostCall::Close);
  return dos_error::None;
}

uint16_t PosixDos::FindFirst(std::string_view pattern, uint8_t attributes) {
  ClearHostError();
  const bool wantDirectories = (attributes & AttributeDirectory) != 0;
  const std::string s = WithSlashes(pattern);
  size_t split = s.rfind('/');
  std::string dirPart, last;
  if (split != std::string::npos) {
    dirPart = s.substr(0, split + 1);
    last = s.substr(split + 1);
  } else if (HasDrive(s)) {
    dirPart = s.substr(0, 2);
    last = s.substr(2);
  } else {
    last = s;
  }
  if (last.empty()) return dos_error::FileNotFound;

  if (!HasWildcards(last)) {
    HostName host;
    if (uint16_t err = ResolveName(s, host)) return err;
    if (!host.exists) return dos_error::FileNotFound;
    if (!wantDirectories && IsDirectory(host.path)) return dos_error::FileNotFound;
    return dos_error::None;
  }

  std::string dirPath = ".";
  if (!dirPart.empty()) {
    HostName dir;
    if (uint16_t err = ResolveName(dirPart, dir)) return err;
    if (!dir.exists) return dos_error::PathNotFound;
    dirPath = dir.path;
  }
  DIR* d = ::opendir(dirPath.c_str());
  if (d == nullptr) {
    return errno == ENOENT || errno == ENOTDIR ? dos_error::PathNotFound
                                               : DosErrorFromErrno(errno, HostCall::Name);
  }
  bool matched = false;
  while (const dirent* e = ::readdir(d)) {
    std::string_view entry = e->d_name;
    if (IsDotEntry(entry) || !DosPatternMatch(last, entry)) continue;
    if (!wantDirectories) {
      const bool isDir = e->d_type == DT_DIR ||
                         ((e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) &&
                          IsDirectory(Join(dirPath, entry)));
      if (isDir) continue;
    }
    matched = true;
    break;
  }
  ::closedir(d);
  return matched ? dos_error::None : dos_error::NoMoreFiles;
}

uint8_t PosixDos::DosMajorVersion() { return 5; }

namespace {

// Opens for appending, and for reading the end of the file; a symbolic link
// in the last place is refused (ELOOP from O_NOFOLLOW), as is anything but
// a regular file.
int OpenForAppend(const std::string& path, int extraFlags, mode_t mode, uint16_t& error,
                  struct stat& st) {
  const int fd = ::open(path.c_str(),
                        O_RDWR | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK |
                            extraFlags,
                        mode);
  if (fd < 0) {
    const int err = errno;
    error = DosErrorFromErrno(err, HostCall::Name);
    if (err == ELOOP) error = dos_error::AccessDenied;
    if (err == ENOENT) error = dos_error::PathNotFound;
    return -1;
  }
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    lastReason = NotARegularFile;
    error = dos_error::AccessDenied;
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  error = dos_error::None;
  return fd;
}

// Whether a file of `size` bytes ends part way through a line.
uint16_t EndsInsideALine(int fd, off_t size, bool& inside) {
  inside = false;
  if (size == 0) return dos_error::None;
  unsigned char last = 0;
  ssize_t n;
  while ((n = ::pread(fd, &last, 1, size - 1)) < 0 && errno == EINTR) {}
  if (n < 0) return DosErrorFromErrno(errno, HostCall::Read);
  inside = n == 1 && last != '\n';
  return dos_error::None;
}

// Whether the file lies on a file system of this machine's own disks or
// memory, which no other machine appends to. Only the kinds known to be
// local count: a network file system, a FUSE one (which may be a
// cluster's) or one that cannot be told is taken as shared.
bool OnLocalVolume(int fd) {
#if defined(__linux__)
  struct statfs fs;
  if (::fstatfs(fd, &fs) != 0) return false;
  // The file system magic numbers of <linux/magic.h>.
  constexpr unsigned long LocalKinds[] = {
      0xEF53,      // ext2, ext3, ext4
      0x58465342,  // xfs
      0x9123683E,  // btrfs
      0x01021994,  // tmpfs
      0x858458F6,  // ramfs
      0xF2F52010,  // f2fs
      0x2FC12FC1,  // zfs
      0x3153464A,  // jfs
      0x52654973,  // reiserfs
      0xCA451A4E,  // bcachefs
      0x794C7630,  // overlayfs
      0x4D44,      // vfat, msdos
      0x2011BAB0,  // exfat
  };
  const auto kind = static_cast<unsigned long>(fs.f_type) & 0xFFFFFFFFUL;
  return std::find(std::begin(LocalKinds), std::end(LocalKinds), kind) != std::end(LocalKinds);
#elif defined(MNT_LOCAL)
  struct statfs fs;
  return ::fstatfs(fd, &fs) == 0 && (fs.f_flags & MNT_LOCAL) != 0;
#else
  (void)fd;
  return false;
#endif
}

}  // namespace

uint16_t PosixDos::OpenAppendFile(std::string_view name, std::string_view permissionModel,
                                  DosHandle& handle) {
  ClearHostError();
  handle = NoHandle;
  if (files_.Full()) return dos_error::TooManyOpenFiles;
  HostName host;
  if (uint16_t err = ResolveName(name, host)) return err;
  uint16_t error = dos_error::None;
  int fd = -1;
  struct stat st;
  if (!host.exists) {
    fd = OpenForAppend(host.path, O_CREAT | O_EXCL, ModeLike(permissionModel), error, st);
    // Another process made it meanwhile: append to theirs.
    if (fd < 0 && error == dos_error::FileExists) fd = OpenForAppend(host.path, 0, 0, error, st);
  } else {
    fd = OpenForAppend(host.path, 0, 0, error, st);
  }
  if (fd < 0) return error;
  handle = files_.Store({fd, IdentityOf(st)});
  return dos_error::None;
}

uint16_t PosixDos::AppendLocked(DosHandle handle, const void* buffer, uint32_t count,
                                uint64_t& offset, bool& flushFailed, AppendFlush flush) {
  ClearHostError();
  offset = 0;
  flushFailed = false;
  const int fd = DescriptorOf(handle);
  if (fd < 0) return dos_error::InvalidHandle;
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      DosErrorFromErrno(errno, HostCall::Write);  // its reason kept
      return dos_error::LockViolation;
    }
  }
  uint16_t error = dos_error::None;
  struct stat st;
  bool torn = false;
  if (::fstat(fd, &st) != 0) {
    error = DosErrorFromErrno(errno, HostCall::Write);
  } else if ((error = EndsInsideALine(fd, st.st_size, torn)) == dos_error::None) {
    offset = static_cast<uint64_t>(st.st_size) + (torn ? 1 : 0);
    size_t newline = 0, done = 0;
    if (torn) error = WriteAll(fd, "\n", 1, newline);
    if (error == dos_error::None) error = WriteAll(fd, buffer, count, done);
    if (error != dos_error::None) {
      // A piece of this line would spoil the next one appended: it goes,
      // and only it (the lock keeps every other appender out meanwhile).
      if (newline + done > 0 && ::ftruncate(fd, st.st_size) != 0) {}
    } else if (flush == AppendFlush::WhereShared && OnLocalVolume(fd)) {
      // Ordered by this machine's cache: stored with the file's next flush.
    } else if (::fsync(fd) != 0) {
      error = DosErrorFromErrno(errno, HostCall::Write);
      flushFailed = true;
    }
  }
  ::flock(fd, LOCK_UN);
  return error;
}

std::string PosixDos::CurrentDirectory() {
  std::vector<char> buffer(4096);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return ".";
    buffer.resize(buffer.size() * 2);
  }
  return std::string(buffer.data());
}

uint16_t PosixDos::IdentifyFile(DosHandle handle, FileIdentity& identity) {
  ClearHostError();
  const OpenHostFile* file = files_.Find(handle);
  if (file == nullptr) return dos_error::InvalidHandle;
  if (file->identity) {
    identity = *file->identity;
    return dos_error::None;
  }
  struct stat st;
  if (::fstat(file->fd, &st) != 0) return DosErrorFromErrno(errno, HostCall::Name);
  identity = IdentityOf(st);
  return dos_error::None;
}

void PosixDos::RandomBytes(uint8_t* buffer, size_t count) {
  size_t done = 0;
  while (done < count) {
    const ssize_t n = ::getrandom(buffer + done, count - done, 0);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      break;
    }
  }
  if (done == count) return;
  // No generator (a kernel before 3.17): the clock, the process and a count
  // still tell two write-backs apart, if not unguessably.
  static uint64_t count_ = 0;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  uint64_t mix = static_cast<uint64_t>(now.tv_sec) * 1000000007u ^ static_cast<uint64_t>(now.tv_nsec) ^
                 static_cast<uint64_t>(::getpid()) << 40 ^ ++count_;
  for (; done < count; ++done) {
    mix = mix * 6364136223846793005u + 1442695040888963407u;
    buffer[done] = static_cast<uint8_t>(mix >> 56);
  }
}

std::string PosixDos::HostErrorText() {
  if (lastReason != nullptr) return lastReason;
  return lastErrno != 0 ? std::string(std::strerror(lastErrno)) : std::string();
}

std::string PosixDos::HostPathOf(std::string_view name) {
  HostName host;
  if (ResolveName(name, host) != dos_error::None) return "";
  if (host.exists) {
    if (char* real = ::realpath(host.path.c_str(), nullptr)) {
      std::string path(real);
      std::free(real);
      return path;
    }
  }
  if (!host.path.empty() && host.path[0] == '/') return host.path;
  return Join(CurrentDirectory(), host.path);
}

uint32_t PosixDos::BiosTickCount() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  ::localtime_r(&now.tv_sec, &local);
  const uint64_t ms =
      (static_cast<uint64_t>(local.tm_hour) * 3600 + static_cast<uint64_t>(local.tm_min) * 60 +
       static_cast<uint64_t>(local.tm_sec)) * 1000 +
      static_cast<uint64_t>(now.tv_nsec) / 1000000;
  return TicksAtTimeOfDay(ms);
}

void PosixDos::Sleep(uint32_t ms) {
  timespec request{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  timespec remaining{};
  while (::nanosleep(&request, &remaining) != 0 && errno == EINTR) request = remaining;
}

DosDateTime PosixDos::CurrentDateTime() {
  const time_t now = ::time(nullptr);
  tm local{};
  ::localtime_r(&now, &local);
  DosDateTime dt;
  dt.year = static_cast<uint16_t>(local.tm_year + 1900);
  dt.month = static_cast<uint8_t>(local.tm_mon + 1);
  dt.day = static_cast<uint8_t>(local.tm_mday);
  dt.dayOfWeek = static_cast<uint8_t>(local.tm_wday);
  dt.hour = static_cast<uint8_t>(local.tm_hour);
  dt.minute = static_cast<uint8_t>(local.tm_min);
  // DOS seconds run 0 to 59.
  dt.second = static_cast<uint8_t>(std::min(local.tm_sec, 59));
  dt.utcOffsetMinutes = static_cast<int16_t>(local.tm_gmtoff / 60);
  return dt;
}

std::optional<std::string> PosixDos::Environment(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

void PosixDos::ConsoleWrite(std::string_view bytes) {
  console_.append(bytes);
  if (console_.size() >= ConsoleBufferBytes) ConsoleFlush();
}

void PosixDos::ConsoleFlush() {
  size_t done = 0;
  while (done < console_.size()) {
    const ssize_t n = ::write(STDOUT_FILENO, console_.data() + done, console_.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // the console is gone; there is nowhere else for the bytes
    }
  }
  console_.clear();
}

void PosixDos::Terminate(int exitCode) {
  ConsoleFlush();
  std::exit(exitCode);
}

HostPathLookup LookUpHostPath(std::string_view dosName) {
  HostPathLookup lookup;
  HostName host;
  lookup.error = ResolveName(dosName, host, &lookup.otherSpellings);
  lookup.path = host.path;
  lookup.exists = lookup.error == dos_error::None && host.exists;
  return lookup;
}

}  // namespace zibrel
