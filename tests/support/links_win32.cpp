#include <windows.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/links.h"
#include "support/node_dir.h"

namespace zibrel::test {

namespace {

namespace fs = std::filesystem;

// wine's own call for the POSIX path of a Windows one; none on Windows.
using UnixFileName = char* (*)(const wchar_t*);

UnixFileName WineUnixFileName() {
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  return kernel ? reinterpret_cast<UnixFileName>(
                      reinterpret_cast<void*>(GetProcAddress(kernel, "wine_get_unix_file_name")))
                : nullptr;
}

std::string UnixPath(UnixFileName unixFileName, const fs::path& path) {
  char* name = unixFileName(fs::absolute(path).wstring().c_str());
  if (name == nullptr) return {};
  std::string unix(name);
  HeapFree(GetProcessHeap(), 0, name);
  return unix;
}

// Under wine a POSIX program started by CreateProcessW runs on its own,
// with no exit code to wait for: it leaves a mark when the link is made.
bool MakePosixLink(UnixFileName unixFileName, const std::string& target, const std::string& link) {
  const fs::path mark = fs::path(MakeTempDirectory("zibrel-link-")) / "made";
  const std::string unixLink = UnixPath(unixFileName, link);
  const std::string unixMark = UnixPath(unixFileName, mark);
  if (unixLink.empty() || unixMark.empty() || unixLink.find_first_of(" \"") != std::string::npos ||
      unixMark.find_first_of(" \"") != std::string::npos || target.find_first_of(" \"") != std::string::npos)
    return false;
  std::wstring commandLine = L"/bin/sh -c \"ln -s -- $0 $1 && touch $2\" " +
                             fs::path(target).wstring() + L" " + fs::path(unixLink).wstring() + L" " +
                             fs::path(unixMark).wstring();
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  bool made = false;
  if (CreateProcessW(L"/bin/sh", commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                     &startup, &process)) {
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!(made = fs::exists(mark)) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::error_code ignored;
  fs::remove_all(mark.parent_path(), ignored);
  return made;
}

}  // namespace

bool MakeSymbolicLink(const std::string& target, const std::string& link) {
  if (UnixFileName unixFileName = WineUnixFileName()) return MakePosixLink(unixFileName, target, link);
  std::wstring windowsTarget = fs::path(target).make_preferred().wstring();
  return CreateSymbolicLinkW(fs::path(link).wstring().c_str(), windowsTarget.c_str(),
                             SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != 0;
}

bool MakeHardLink(const std::string& existing, const std::string& link) {
  return CreateHardLinkW(fs::path(link).wstring().c_str(), fs::path(existing).wstring().c_str(), nullptr) != 0;
}

bool HostRemovesLinksAlone() { return WineUnixFileName() == nullptr; }

}  // namespace zibrel::test
