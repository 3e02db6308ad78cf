// A child process of a preview and the pipe its frames arrive through.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zibrel::inspect {

struct PreviewChild {
  intptr_t process = 0;  // the process id on POSIX, the process handle on Windows
  int fd = -1;           // the reading end of its pipe, a C library descriptor
};

#ifdef _WIN32
// Starts this program again as a preview child with `role`, in the current
// directory and environment, its standard output into a pipe.
std::optional<PreviewChild> StartPreviewChild(std::string_view role);
// Waits for the child's end once its pipe is drained; an empty text when it
// exited by itself, else how it ended.
std::string WaitPreviewChild(const PreviewChild& child);
#endif

}  // namespace zibrel::inspect
