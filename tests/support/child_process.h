// Running code in a child process and collecting what it wrote.
#pragma once

#include <functional>
#include <string>

namespace zibrel::test {

struct ChildResult {
  int exitCode = -1;  // -1 when the child did not exit normally
  std::string output;
};

// Forks; the child sends the output descriptor `fd` (1 or 2) into a pipe
// and runs `child`, which should not return. The parent reads the pipe to
// its end and waits for the child.
ChildResult RunChild(int fd, const std::function<void()>& child);

}  // namespace zibrel::test
