/*
 * Makes and removes links through the Windows API or, under wine, through POSIX commands given to
 * /bin/sh. Whether kernel32.dll exports wine's path call decides the branch, and it is looked up
 * anew on each call. Hard links take the API in both cases. Paths for the shell are first turned
 * into POSIX ones, and a mark file stands in for the exit code.
 */
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "support/links.h"
#include "support/node_dir.h"

namespace zibrel::test {

namespace {

namespace fs = std::filesystem;

// wine's own call for the POSIX path of a Windows one; none on Windows.
using UnixFileName = char* (*)(const wchar_t*);

UnixFileName WineUnixFileName() {
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  // The cast goes by way of void* because compilers may warn about a direct cast between unlike
  // function pointer types.
  return kernel ? reinterpret_cast<UnixFileName>(
                      reinterpret_cast<void*>(GetProcAddress(kernel, "wine_get_unix_file_name")))
                : nullptr;
}

std::string UnixPath(UnixFileName unixFileName, const fs::path& path) {
  char* name = unixFileName(fs::absolute(path).wstring().c_str());
  if (name == nullptr) return {};
  std::string unix(name);
  // The name was allocated on the process heap and is the caller's to free, so it is copied before
  // this.
  HeapFree(GetProcessHeap(), 0, name);
  return unix;
}

// Runs a POSIX shell command under wine with the given words as $0, $1 and
// so on. A POSIX program started by CreateProcessW runs on its own, with no
// exit code to wait for: the command leaves a mark when it has succeeded.
bool RunPosixCommand(UnixFileName unixFileName, const std::string& command,
                     const std::vector<std::string>& words) {
  const fs::path mark = fs::path(MakeTempDirectory("zibrel-link-")) / "made";
  std::vector<std::string> all = words;
  // The mark goes in as the last word, which makes its number all.size() - 1: after the two words
  // of ln, $0 and $1, it is $2.
  all.push_back(UnixPath(unixFileName, mark));
  std::wstring commandLine = L"/bin/sh -c \"" + std::wstring(command.begin(), command.end()) + L" && touch $" +
                             std::to_wstring(all.size() - 1) + L"\"";
  bool usable = true;
  for (const std::string& word : all) {
    // The words go into the command line unquoted, so a blank or a quote would split them wrongly.
    // An empty word, as UnixPath gives on failure, would shift the numbering; in either case no
    // process is started and the result is false.
    usable = usable && !word.empty() && word.find_first_of(" \"") == std::string::npos;
    commandLine += L" " + fs::path(word).wstring();
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  bool done = false;
  // CreateProcessW may write into its command line, hence the modifiable buffer of data().
  if (usable && CreateProcessW(L"/bin/sh", commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &startup, &process)) {
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Looks for the mark every 20 ms for at most 20 seconds; a command that fails never makes it,
    // so failure takes the full wait.
    while (!(done = fs::exists(mark)) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::error_code ignored;
  fs::remove_all(mark.parent_path(), ignored);
  return done;
}

}  // namespace

bool MakeSymbolicLink(const std::string& target, const std::string& link) {
  if (UnixFileName unixFileName = WineUnixFileName())
    return RunPosixCommand(unixFileName, "ln -s -- $0 $1", {target, UnixPath(unixFileName, link)});
  // Windows stores the target as given, and a relative one needs backslashes to resolve.
  std::wstring windowsTarget = fs::path(target).make_preferred().wstring();
  return CreateSymbolicLinkW(fs::path(link).wstring().c_str(), windowsTarget.c_str(),
                             SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != 0;
}

bool MakeHardLink(const std::string& existing, const std::string& link) {
  // The new name comes first and the existing file second, the reverse of the POSIX link call.
  return CreateHardLinkW(fs::path(link).wstring().c_str(), fs::path(existing).wstring().c_str(), nullptr) != 0;
}

bool RemoveLink(const std::string& link) {
  if (UnixFileName unixFileName = WineUnixFileName())
    return RunPosixCommand(unixFileName, "rm -f -- $0", {UnixPath(unixFileName, link)});
  // Given a symbolic link, DeleteFileW deletes the link and not the file it points to.
  return DeleteFileW(fs::path(link).wstring().c_str()) != 0;
}

bool HostRemovesLinksAlone() { return WineUnixFileName() == nullptr; }

}  // namespace zibrel::test
