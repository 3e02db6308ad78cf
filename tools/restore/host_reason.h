// The host's own words for why a path cannot be read as a file, for the
// restore's messages where a DOS error code tells little (ACCESS DENIED for
// a journal that is a directory or a symbolic link). Apart from
// tools/common/host_io.h, as it needs the whole Windows API.
#pragma once

#include <string>

namespace zibrel::tools {

// A symbolic link, a directory, or the reason opening it gives (strerror;
// FormatMessage on Windows). `path` is in the DOS page (code page 437) on
// Windows. Empty when it opens.
std::string HostReasonFor(const std::string& path);

}  // namespace zibrel::tools
