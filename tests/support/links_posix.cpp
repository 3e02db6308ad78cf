/*
 * Makes and removes links with the POSIX calls directly, where a return of 0 means success.
 */
#include <unistd.h>

#include "support/links.h"

namespace zibrel::test {

bool MakeSymbolicLink(const std::string& target, const std::string& link) {
  return ::symlink(target.c_str(), link.c_str()) == 0;
}

bool MakeHardLink(const std::string& existing, const std::string& link) {
  return ::link(existing.c_str(), link.c_str()) == 0;
}

// unlink takes away the name itself and does not follow a symbolic link.
bool RemoveLink(const std::string& link) { return ::unlink(link.c_str()) == 0; }

bool HostRemovesLinksAlone() { return true; }

}  // namespace zibrel::test
