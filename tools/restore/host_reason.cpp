/*
 * Works out why a path does not open as a file, by looking at the path itself first and then
 * trying a read-only open. An empty string means the open succeeded, and the handle is closed
 * again at once. Links and directories are tested beforehand because an open could follow the one,
 * or give a less helpful answer for the other.
 */
#include "tools/restore/host_reason.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace zibrel::tools {

std::string HostReasonFor(const std::string& path) {
#ifdef _WIN32
  // The first call only measures, so that the buffer has the exact length for the second.
  const int n = MultiByteToWideChar(437, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(437, 0, path.data(), static_cast<int>(path.size()), wide.data(), n);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  // Tested before the directory bit, since a link to a directory carries both.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return "it is a symbolic link or another reparse point";
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return "it is a directory";
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    CloseHandle(h);
    return "";
  }
  const DWORD err = GetLastError();
  char* text = nullptr;
  const DWORD size = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                        FORMAT_MESSAGE_IGNORE_INSERTS,
                                    nullptr, err, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string reason = size && text ? std::string(text, size) : "Windows error " + std::to_string(err);
  if (text) LocalFree(text);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == '.' ||
                             reason.back() == ' '))
    reason.pop_back();
  return reason;
#else
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return "it is a symbolic link";
  // Opening a directory read-only succeeds on POSIX systems, so it has to be caught before the
  // open.
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ::close(fd);
    return "";
  }
  return std::strerror(errno);
#endif
}

}  // namespace zibrel::tools
