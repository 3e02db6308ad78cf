// The reference process of the benchmark: opens the node's five host files
// (and USERS.SYS when there), reads at most one 4 KiB block of each and
// closes it, so a run of zibrel can be set against the bare cost of
// starting a process and touching the same files.
#include <fcntl.h>
#include <unistd.h>

int main(int argc, char** argv) {
  char block[4096];
  for (int i = 1; i < argc; ++i) {
    int fd = open(argv[i], O_RDONLY);
    if (fd < 0) continue;
    if (read(fd, block, sizeof block) < 0) return 1;
    close(fd);
  }
  return 0;
}
