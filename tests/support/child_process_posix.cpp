/*
 * Forks a child that writes into a pipe, which the parent drains before it reaps the child.
 * StartProgram passes RunChild a callback that sets up standard error, directory and hook, then
 * becomes the program. StartProgramApart supplies a hook that sends standard error to an unlinked
 * temporary file and reads it back afterwards.
 */
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "support/child_process.h"

namespace zibrel::test {

ChildResult RunChild(int fd, const std::function<void()>& child) {
  int fds[2];
  if (pipe(fds) != 0) std::abort();
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], fd);
    child();
    _exit(127);
  }
  // While the parent held this end open, the read loop below would never see the end of the pipe.
  close(fds[1]);
  ChildResult result;
  char chunk[4096];
  for (ssize_t n; (n = read(fds[0], chunk, sizeof chunk)) > 0;) result.output.append(chunk, n);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

ChildResult StartProgram(const std::string& binary, const std::vector<std::string>& args,
                         const std::string& dir, const std::map<std::string, std::string>& env,
                         bool withStderr, const std::function<void()>& beforeExec) {
  return RunChild(STDOUT_FILENO, [&] {
    if (withStderr) {
      dup2(STDOUT_FILENO, STDERR_FILENO);
    } else {
      int null = open("/dev/null", O_WRONLY);
      dup2(null, STDERR_FILENO);
    }
    if (chdir(dir.c_str()) != 0) _exit(127);
    if (beforeExec) beforeExec();
    std::vector<std::string> envText = {"PATH=/usr/bin:/bin"};
    for (const auto& [name, value] : env) envText.push_back(name + "=" + value);
    std::string program = binary;
    std::vector<char*> envp, argv = {program.data()};
    // Pointers are taken only once envText is complete, since push_back can move its strings.
    for (std::string& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argText = args;
    for (std::string& a : argText) argv.push_back(a.data());
    argv.push_back(nullptr);
    // execve returns only on failure; control then reaches the _exit(127) in RunChild.
    execve(program.c_str(), argv.data(), envp.data());
  });
}

ChildResult StartProgramApart(const std::string& binary, const std::vector<std::string>& args,
                              const std::string& dir, const std::map<std::string, std::string>& env,
                              std::string& standardError) {
  standardError.clear();
  char errorPath[] = "/tmp/zibrel-stderr-XXXXXX";
  const int errorFd = mkstemp(errorPath);
  if (errorFd < 0) return {127, ""};
  unlink(errorPath);
  // The hook runs after StartProgram has sent standard error to /dev/null, so the file replaces
  // it.
  ChildResult result = StartProgram(binary, args, dir, env, false, [errorFd] { dup2(errorFd, STDERR_FILENO); });
  char chunk[4096];
  // The child's writes moved the offset that both processes share.
  lseek(errorFd, 0, SEEK_SET);
  for (ssize_t n; (n = read(errorFd, chunk, sizeof chunk)) > 0;) standardError.append(chunk, static_cast<size_t>(n));
  close(errorFd);
  return result;
}

}  // namespace zibrel::test
