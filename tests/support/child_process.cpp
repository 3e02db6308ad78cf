/*
 * Forks a child whose descriptor `fd` feeds a pipe, runs the callback there, and drains the pipe
 * in the parent before waiting, since a child blocked on a full pipe would never exit.
 */
#include "support/child_process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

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

}  // namespace zibrel::test
