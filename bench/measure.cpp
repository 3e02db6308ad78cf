// Runs one command once and prints its wall time and CPU time in
// microseconds and its peak memory in KiB, from the kernel's own account of
// the child (wait4), which /usr/bin/time rounds to 10 ms.
//
//   zibrel-measure COMMAND [ARG]...   ->   "wall_us cpu_us maxrss_kib exit"
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

namespace {

long long NowUs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000000LL + t.tv_nsec / 1000;
}

long long Us(const timeval& t) { return t.tv_sec * 1000000LL + t.tv_usec; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: zibrel-measure COMMAND [ARG]...\n");
    return 2;
  }
  long long start = NowUs();
  pid_t pid = fork();
  if (pid == 0) {
    int devNull = open("/dev/null", O_WRONLY);
    dup2(devNull, STDOUT_FILENO);
    execvp(argv[1], argv + 1);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  long long wall = NowUs() - start;
  std::printf("%lld %lld %ld %d\n", wall, Us(usage.ru_utime) + Us(usage.ru_stime), usage.ru_maxrss,
              WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  return 0;
}
