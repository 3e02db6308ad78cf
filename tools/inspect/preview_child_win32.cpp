// Preview children on Windows: this program started again with the hidden
// child option, through CreateProcessW, with its standard output into an
// anonymous pipe.
#include "tools/inspect/preview_child.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>
// The services' own method names, not the Win32 macros.
#undef CreateFile
#undef DeleteFile

#include <cstdio>
#include <vector>

#include "tools/inspect/preview.h"

namespace zibrel::inspect {

namespace {

std::wstring ThisProgram() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return L"";
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace

std::optional<PreviewChild> StartPreviewChild(std::string_view role) {
  const std::wstring program = ThisProgram();
  if (program.empty()) return std::nullopt;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return std::nullopt;
  // Only the writing end goes to the child.
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                           OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nul;
  startup.hStdOutput = writeEnd;
  startup.hStdError = nul;
  std::wstring commandLine = L"\"" + program + L"\" " + std::wstring(PreviewChildOption, PreviewChildOption + sizeof PreviewChildOption - 1) +
                             L" " + std::wstring(role.begin(), role.end());
  std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
  line.push_back(L'\0');
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                                      nullptr, nullptr, &startup, &process);
  CloseHandle(writeEnd);
  if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
  if (!started) {
    CloseHandle(readEnd);
    return std::nullopt;
  }
  CloseHandle(process.hThread);
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(readEnd), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(readEnd);
    TerminateProcess(process.hProcess, 1);
    CloseHandle(process.hProcess);
    return std::nullopt;
  }
  return PreviewChild{reinterpret_cast<intptr_t>(process.hProcess), fd};
}

std::string WaitPreviewChild(const PreviewChild& child) {
  HANDLE process = reinterpret_cast<HANDLE>(child.process);
  WaitForSingleObject(process, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  CloseHandle(process);
  // A child ends with 0 after sending its results; anything else is a crash
  // or a kill (an NTSTATUS such as 0xC0000005).
  if (code == 0) return "";
  char text[32];
  std::snprintf(text, sizeof text, "ended with exit code 0x%08lX", static_cast<unsigned long>(code));
  return text;
}

}  // namespace zibrel::inspect
