#include "support/dos_fixture.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "driver/console.h"
#include "fileio/dos_layer.h"

namespace zibrel::test {

ExitResult RunToExit(const std::function<void()>& fn) {
  int fds[2];
  if (pipe(fds) != 0) std::abort();
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], STDERR_FILENO);
    fn();
    _exit(ReturnedWithoutExit);
  }
  close(fds[1]);
  ExitResult result;
  char chunk[4096];
  for (ssize_t n; (n = read(fds[0], chunk, sizeof chunk)) > 0;) result.console.append(chunk, n);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

void DosTest::SetUp() {
  UseDosServices(dos);
  Params() = MessageParams{};
  InitLayer();
}

void DosTest::InitLayer() { DosLayerInit(); }

int DosTest::ReportLines() const {
  int lines = 0;
  for (size_t pos = 0; (pos = dos.console.find(" DOS error [", pos)) != std::string::npos; ++pos)
    ++lines;
  return lines;
}

}  // namespace zibrel::test
