// Running code or a program in a process of its own and collecting what it
// wrote.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace zibrel::test {

struct ChildResult {
  int exitCode = -1;  // -1 when the child did not exit normally
  std::string output;
};

// Runs `child` in a process of its own, which sends the output descriptor
// `fd` (1 or 2) into a pipe; `child` should not return. Gives back the exit
// code and everything that arrived through the pipe.
//
// On POSIX the process is a fork. Windows has none, so this test program
// runs again for the current test alone, up to this same call, and runs
// `child` there; the calls before it in the test give that run what they
// gave here. The test must therefore reach each call the same way every
// time, and on Windows `fd` must be 2 (the test program itself writes to 1).
ChildResult RunChild(int fd, const std::function<void()>& child);

// Runs `binary` with `args` in `dir`, with exactly the environment `env`
// beside PATH (and, on Windows, SystemRoot); gives back its exit code and
// its standard output, with the standard error mixed in when `withStderr`
// (else the standard error goes nowhere). 127 when it could not start.
// `beforeExec` runs in the child just before the program (on POSIX only: a
// test that needs it, say to lower a resource limit, is a POSIX test).
ChildResult StartProgram(const std::string& binary, const std::vector<std::string>& args,
                         const std::string& dir, const std::map<std::string, std::string>& env,
                         bool withStderr = false, const std::function<void()>& beforeExec = {});

// As StartProgram, with the standard error kept apart: it comes back in
// `standardError`, the standard output in the result.
ChildResult StartProgramApart(const std::string& binary, const std::vector<std::string>& args,
                              const std::string& dir, const std::map<std::string, std::string>& env,
                              std::string& standardError);

#ifdef _WIN32
// Runs this test program again for the one test `name` alone (even when it
// is disabled) in `dir`, with the variables `env` added to this process's
// environment; gives back its exit code and its standard output.
ChildResult RunTestAlone(const std::string& name, const std::map<std::string, std::string>& env,
                         const std::string& dir);
// A path of the build machine as the program sees it: under wine a POSIX
// path is a path on drive Z:.
std::string NativePath(const std::string& path);
#endif

}  // namespace zibrel::test
