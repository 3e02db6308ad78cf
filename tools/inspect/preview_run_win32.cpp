/*
 * Starts this same executable again with one environment variable set, and collects through an
 * anonymous pipe what that run writes to its standard output. The call blocks until the child has
 * ended. The child's exit code is not looked at: once it has started, the result is whatever bytes
 * came, perhaps none.
 */
#include "tools/inspect/preview_run.h"

#include <windows.h>

#include <string>

namespace zibrel::inspect {

std::optional<std::string> StartPreviewRun(std::string& failure) {
  wchar_t self[32768];
  const DWORD length = GetModuleFileNameW(nullptr, self, 32768);
  if (length == 0 || length >= 32768) {
    failure = "the preview run could not be started";
    return std::nullopt;
  }
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
    failure = "no pipe for the preview run";
    return std::nullopt;
  }
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = writeEnd;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  std::wstring commandLine = L"\"" + std::wstring(self) + L"\"";
  // The run inherits this environment with the variable set, and the
  // current directory, which is the node's.
  SetEnvironmentVariableA(PreviewRunVariable, "1");
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessW(self, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                      &startup, &process);
  SetEnvironmentVariableA(PreviewRunVariable, nullptr);
  // The parent's own copy of the writing end must be closed before the read loop: while it is
  // open, ReadFile would wait for more instead of reporting the end of the pipe.
  CloseHandle(writeEnd);
  if (!started) {
    CloseHandle(readEnd);
    failure = "the preview run could not be started";
    return std::nullopt;
  }
  std::string bytes;
  char chunk[65536];
  DWORD n = 0;
  while (ReadFile(readEnd, chunk, sizeof chunk, &n, nullptr) && n > 0) bytes.append(chunk, n);
  CloseHandle(readEnd);
  // Waiting comes after reading, since a child blocked on a full pipe would never end.
  WaitForSingleObject(process.hProcess, INFINITE);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return bytes;
}

}  // namespace zibrel::inspect
