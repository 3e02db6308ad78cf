// The few file calls of the companion tools that differ between POSIX and
// Windows, over C library descriptors: open for writing, write at a
// position, set the size, close; and standard streams that pass bytes as
// they are.
#pragma once

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#include <sys/stat.h>

#include "platform/win32_dos.h"
#else
#include <unistd.h>
#endif

namespace zibrel::tools {

// A file opened for writing only, not inherited by programs started later;
// `create` makes it (or empties it). -1 with errno on failure.
inline int OpenForWriting(const char* path, bool create) {
#ifdef _WIN32
  const int flags = _O_WRONLY | _O_BINARY | _O_NOINHERIT | (create ? _O_CREAT | _O_TRUNC : 0);
  return ::_open(path, flags, _S_IREAD | _S_IWRITE);
#else
  const int flags = O_WRONLY | O_CLOEXEC | (create ? O_CREAT | O_TRUNC : 0);
  return ::open(path, flags, 0644);
#endif
}

// Writes at `position` without moving any shared offset that matters;
// gives the count written, or -1 with errno.
inline long long WriteAt(int fd, const void* data, size_t size, uint64_t position) {
#ifdef _WIN32
  if (::_lseeki64(fd, static_cast<long long>(position), SEEK_SET) < 0) return -1;
  return ::_write(fd, data, static_cast<unsigned>(size > INT_MAX ? INT_MAX : size));
#else
  return ::pwrite(fd, data, size, static_cast<off_t>(position));
#endif
}

// 0, or -1 with errno.
inline int SetSize(int fd, uint64_t size) {
#ifdef _WIN32
  const errno_t err = ::_chsize_s(fd, static_cast<long long>(size));
  if (err != 0) errno = err;
  return err == 0 ? 0 : -1;
#else
  return ::ftruncate(fd, static_cast<off_t>(size));
#endif
}

inline int CloseFile(int fd) {
#ifdef _WIN32
  return ::_close(fd);
#else
  return ::close(fd);
#endif
}

// On Windows the standard streams stop turning "\n" into "\r\n", so a
// tool's output is the same bytes on both systems.
inline void UseBinaryStandardStreams() {
#ifdef _WIN32
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
#endif
}

// Moves into `directory`; an empty text, or what went wrong.
inline std::string ChangeDirectory(const std::string& directory) {
#ifdef _WIN32
  return ChangeHostDirectory(directory);
#else
  return ::chdir(directory.c_str()) == 0 ? std::string() : std::string(std::strerror(errno));
#endif
}

// Whether a path starts at a root: "/x" on POSIX, and "C:\x" or "\\server" too on Windows.
inline bool IsAbsolutePath(const std::string& path) {
#ifdef _WIN32
  return path.starts_with("/") || path.starts_with("\\") || (path.size() >= 2 && path[1] == ':');
#else
  return path.starts_with("/");
#endif
}

}  // namespace zibrel::tools
