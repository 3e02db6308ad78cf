/*
 * Starts processes with CreateProcessW and collects their output through a pipe. Launch does this
 * for every entry point; the rest prepares its command line, directory and environment block.
 * RunChild has no fork to use, so it starts the test program again with two variables set: the
 * index of the call to run and a file of earlier results. In that second process the same function
 * replays the earlier calls, runs the callback at the wanted one and exits. This relies on static
 * per-test state that counts calls in the same order in both processes.
 */
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>

#include <gtest/gtest.h>

#include "support/child_process.h"

namespace zibrel::test {

namespace {

namespace fs = std::filesystem;

// The call of RunChild that a re-run of the test program is to run, and the
// file that holds what the calls before it gave.
constexpr char RerunCallVariable[] = "ZIBREL_TEST_CHILD_CALL";
constexpr char RerunReplayVariable[] = "ZIBREL_TEST_CHILD_REPLAY";

std::wstring Wide(const std::string& text, UINT page = CP_ACP) {
  // MultiByteToWideChar treats a length of zero as an error, so empty text is answered here.
  if (text.empty()) return {};
  // The first call only measures. The length is passed explicitly, so no terminator is counted or
  // written.
  const int n = MultiByteToWideChar(page, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(page, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

// One argument of a command line, quoted so that the C library's parser
// gives it back as it is.
std::wstring Quoted(const std::wstring& arg) {
  // An empty argument must still be quoted, as "", or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are special to the parser only before a quote. With one backslash before a
    // quote, 1 * 2 + 1 = 3 are written: two stand for the backslash and the third escapes the
    // quote. Before another character the run is copied unchanged.
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  // The closing quote follows, so a trailing run is doubled: `a b\` becomes `"a b\\"`. Otherwise
  // the last backslash would escape that quote.
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

std::optional<std::wstring> Variable(const wchar_t* name) {
  const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  // The measured size includes the terminator, so a variable that is set but empty gives 1 and is
  // told apart from one that is missing.
  if (size == 0) return std::nullopt;
  std::wstring value(size, L'\0');
  // On success the second call returns the length without the terminator, and the resize drops
  // that extra character.
  value.resize(GetEnvironmentVariableW(name, value.data(), size));
  return value;
}

// An environment block of NAME=value entries.
std::wstring Block(const std::map<std::wstring, std::wstring>& variables) {
  std::wstring block;
  for (const auto& [name, value] : variables) block += name + L"=" + value + L'\0';
  // Each entry ends in a null character, and one more closes the block.
  return block + L'\0';
}

// This process's environment, by name.
std::map<std::wstring, std::wstring> OwnEnvironment() {
  std::map<std::wstring, std::wstring> variables;
  wchar_t* strings = GetEnvironmentStringsW();
  // The strings lie end to end, and an empty one marks the end of the list.
  for (const wchar_t* p = strings; *p; p += wcslen(p) + 1) {
    std::wstring entry = p;
    const size_t eq = entry.find(L'=', 1);  // "=C:=C:\dir" entries start with '='
    if (eq != std::wstring::npos) variables[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  FreeEnvironmentStringsW(strings);
  return variables;
}

// Only one process is started at a time, so that the one inheritable pipe
// end that exists is the one meant for it.
std::mutex& LaunchLock() {
  static std::mutex lock;
  return lock;
}

// Which standard streams of the new process go into the pipe; one left out goes to NUL.
enum class Capture { Output, Error, Both };

// `errorFile`, when given, takes the standard error instead.
ChildResult Launch(std::wstring commandLine, const std::wstring& dir, const std::wstring& environment,
                   Capture capture, HANDLE errorFile = nullptr) {
  HANDLE readEnd = nullptr;
  PROCESS_INFORMATION process{};
  BOOL started = FALSE;
  DWORD startError = 0;
  {
    // The lock covers the start and the closing of the write end, but not the reading, so a slow
    // child does not hold up other launches.
    std::lock_guard<std::mutex> hold(LaunchLock());
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return {127, ""};
    // CreatePipe made both ends inheritable; the child is to get the write end alone.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    HANDLE nowhere = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 &inherit, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nowhere;
    startup.hStdOutput = capture == Capture::Error ? nowhere : writeEnd;
    // `errorFile` comes first, whatever `capture` says; only without it does `capture` choose
    // between NUL and the pipe.
    startup.hStdError = errorFile ? errorFile : capture == Capture::Output ? nowhere : writeEnd;
    // A loaded machine under wine now and then fails a start that works a
    // moment later; a test is about the program, not about that.
    for (int attempt = 0; attempt < 3 && !started; ++attempt) {
      if (attempt > 0) Sleep(200);
      // CreateProcessW may write into the command line, so it gets the buffer of this function's
      // own copy.
      started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE,
                               CREATE_UNICODE_ENVIRONMENT,
                               const_cast<wchar_t*>(environment.c_str()),
                               dir.empty() ? nullptr : dir.c_str(), &startup, &process);
      // Read at once, before the CloseHandle calls below can change it.
      startError = GetLastError();
    }
    // As long as this process kept a write end, the read loop would not end when the child does.
    CloseHandle(writeEnd);
    CloseHandle(nowhere);
  }
  ChildResult result{127, ""};
  if (!started) {
    result.output = "could not start the process: Windows error " + std::to_string(startError) + "\n";
    CloseHandle(readEnd);
    return result;
  }
  // The pipe is drained before the wait, because a child blocked on a full pipe would never
  // finish.
  char chunk[4096];
  DWORD n = 0;
  while (ReadFile(readEnd, chunk, sizeof chunk, &n, nullptr) && n > 0) result.output.append(chunk, n);
  CloseHandle(readEnd);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  // The code is kept bit for bit, so a crash with status 0xC0000005 comes back as -1073741819.
  result.exitCode = static_cast<int>(code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return result;
}

// Gives suite.name, the form that --gtest_filter takes, or an empty string when no test is
// running.
std::string CurrentTestName() {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  return test ? std::string(test->test_suite_name()) + "." + test->name() : std::string();
}

// The RunChild calls of the test running now, and what each one gave.
struct ChildCalls {
  std::string test;
  // Index of the next call, counted from 0 in the first run and the re-run alike.
  int next = 0;
  std::vector<ChildResult> results;
};

// Each record is a 32-bit exit code, a 32-bit length and then the raw output: exit code 3 with
// "ok" takes 4 + 4 + 2 = 10 bytes. ReadResults must keep to the same layout.
void WriteResults(const std::string& path, const std::vector<ChildResult>& results) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (const ChildResult& r : results) {
    const int32_t code = r.exitCode;
    const uint32_t size = static_cast<uint32_t>(r.output.size());
    out.write(reinterpret_cast<const char*>(&code), sizeof code);
    out.write(reinterpret_cast<const char*>(&size), sizeof size);
    out.write(r.output.data(), size);
  }
}

std::vector<ChildResult> ReadResults(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<ChildResult> results;
  int32_t code = 0;
  uint32_t size = 0;
  // A record starts only if both header fields can be read, so the end of the file ends the loop
  // and a missing file gives an empty list.
  while (in.read(reinterpret_cast<char*>(&code), sizeof code) &&
         in.read(reinterpret_cast<char*>(&size), sizeof size)) {
    ChildResult r{code, std::string(size, '\0')};
    in.read(r.output.data(), size);
    results.push_back(std::move(r));
  }
  return results;
}

}  // namespace

// "/tmp/x" becomes "Z:\tmp\x"; a path that does not start with a slash comes back unchanged.
std::string NativePath(const std::string& path) {
  if (path.empty() || path.front() != '/') return path;
  std::string native = "Z:" + path;
  for (char& c : native) {
    if (c == '/') c = '\\';
  }
  return native;
}

ChildResult RunChild(int fd, const std::function<void()>& child) {
  static ChildCalls calls;
  const std::string test = CurrentTestName();
  // A different test name starts the count and the recorded results afresh.
  if (calls.test != test) calls = ChildCalls{test, 0, {}};
  const int call = calls.next++;

  if (const char* wanted = std::getenv(RerunCallVariable)) {
    // This is the re-run: earlier calls give what they gave the first run,
    // the wanted one runs the child here.
    const int target = std::atoi(wanted);
    // For the third call of a test the target is 2: calls 0 and 1 return their recorded results
    // here, and call 2 goes on to run the child.
    if (call < target) {
      // The file is read once, at the first replayed call, and kept for the later ones.
      static const std::vector<ChildResult> replay = ReadResults(std::getenv(RerunReplayVariable));
      return static_cast<size_t>(call) < replay.size() ? replay[static_cast<size_t>(call)] : ChildResult{};
    }
    // Pending output is flushed before the mode changes; binary mode then keeps "\n" from being
    // written as "\r\n".
    std::fflush(nullptr);
    _setmode(fd, _O_BINARY);
    if (call == target) child();
    // Reached when the child returns. Leaving here keeps the rest of the test from running a
    // second time.
    _exit(127);
  }

  const std::string replay =
      (fs::temp_directory_path() /
       ("zibrel-child-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(call)))
          .string();
  // Written before the launch, since the new process reads it to replay the calls before this one.
  WriteResults(replay, calls.results);
  std::map<std::wstring, std::wstring> environment = OwnEnvironment();
  // The variables go into a copy of the environment, so this process does not take itself for the
  // re-run at its next call.
  environment[Wide(RerunCallVariable)] = std::to_wstring(call);
  environment[Wide(RerunReplayVariable)] = Wide(replay);
  wchar_t self[MAX_PATH * 4];
  GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
  const std::wstring commandLine = Quoted(self) + L" --gtest_filter=" + Wide(test) +
                                   L" --gtest_also_run_disabled_tests";
  ChildResult result = Launch(commandLine, L"", Block(environment),
                              fd == 1 ? Capture::Output : Capture::Error);
  // With an error code, a failed removal does not throw and the result is still returned.
  std::error_code ignored;
  fs::remove(replay, ignored);
  // Recorded so that the re-run for a later call can replay it.
  calls.results.push_back(result);
  return result;
}

ChildResult RunTestAlone(const std::string& name, const std::map<std::string, std::string>& env,
                         const std::string& dir) {
  std::map<std::wstring, std::wstring> environment = OwnEnvironment();
  // Entries of `env` replace variables of the same name taken from this process.
  for (const auto& [variable, value] : env) environment[Wide(variable)] = Wide(value);
  wchar_t self[MAX_PATH * 4];
  GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
  const std::wstring commandLine = Quoted(self) + L" --gtest_filter=" + Wide(name) +
                                   L" --gtest_also_run_disabled_tests";
  return Launch(commandLine, Wide(NativePath(dir)), Block(environment), Capture::Output);
}

namespace {

// The command line and environment block of a program that StartProgram runs.
std::pair<std::wstring, std::wstring> ProgramLine(const std::string& binary, const std::vector<std::string>& args,
                                                  const std::map<std::string, std::string>& env) {
  std::map<std::wstring, std::wstring> environment;
  // A variable that is not set here is left out of the block. `env` is applied afterwards, so it
  // can replace either of these.
  for (const wchar_t* kept : {L"PATH", L"SystemRoot"}) {
    if (std::optional<std::wstring> value = Variable(kept)) environment[kept] = *value;
  }
  for (const auto& [name, value] : env) environment[Wide(name)] = Wide(value);
  std::wstring commandLine = Quoted(Wide(NativePath(binary)));
  // Parameters are DOS bytes, as a host in Windows' DOS support passes them.
  for (const std::string& arg : args) commandLine += L" " + Quoted(Wide(arg, 437));
  return {commandLine, Block(environment)};
}

}  // namespace

ChildResult StartProgram(const std::string& binary, const std::vector<std::string>& args,
                         const std::string& dir, const std::map<std::string, std::string>& env,
                         bool withStderr, const std::function<void()>& beforeExec) {
  // A hook would have to run inside the new process, which CreateProcessW offers no place for, so
  // the request is refused.
  if (beforeExec) return {127, "a program started on Windows takes no hook before it runs\n"};
  auto [commandLine, environment] = ProgramLine(binary, args, env);
  return Launch(commandLine, Wide(NativePath(dir)), environment, withStderr ? Capture::Both : Capture::Output);
}

ChildResult StartProgramApart(const std::string& binary, const std::vector<std::string>& args,
                              const std::string& dir, const std::map<std::string, std::string>& env,
                              std::string& standardError) {
  // Cleared first, so that an early return leaves no text from a previous call.
  standardError.clear();
  // The process id separates concurrent test programs, and the counter separates calls within one.
  static int made = 0;
  const std::wstring errorPath =
      (fs::temp_directory_path() /
       ("zibrel-stderr-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++made)))
          .wstring();
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  // The handle is inheritable so that the child can write through it, and the file is deleted once
  // its last handle closes.
  HANDLE errors = CreateFileW(errorPath.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (errors == INVALID_HANDLE_VALUE) return {127, ""};
  auto [commandLine, environment] = ProgramLine(binary, args, env);
  ChildResult result = Launch(commandLine, Wide(NativePath(dir)), environment, Capture::Output, errors);
  // The child's writes moved the file position that the inherited handle shares, so reading has to
  // go back to the start.
  SetFilePointer(errors, 0, nullptr, FILE_BEGIN);
  char chunk[4096];
  DWORD n = 0;
  while (ReadFile(errors, chunk, sizeof chunk, &n, nullptr) && n > 0) standardError.append(chunk, n);
  CloseHandle(errors);
  return result;
}

}  // namespace zibrel::test
