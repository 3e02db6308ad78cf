// Links in a test's directories, made with the host's own means.
#pragma once

#include <string>
#include <utility>

namespace zibrel::test {

// A symbolic link at `link` to `target`, a path relative to the link's
// folder (with forward slashes), which need not exist. Under wine, whose
// CreateSymbolicLinkW makes nothing, it is a POSIX link made by the POSIX
// `ln`, as a sysop on the Linux side would make one: wine shows it to the
// program as the file it names and hides it when that file is missing.
// False when it could not be made.
bool MakeSymbolicLink(const std::string& target, const std::string& link);
// A second name `link` of the file `existing` (a hard link).
bool MakeHardLink(const std::string& existing, const std::string& link);

// Removes the link itself, never its target (under wine through the POSIX
// `rm`): a test cleans up with it before it removes the target's folder.
bool RemoveLink(const std::string& link);
// Removes the link when it goes out of scope.
class LinkCleanup {
 public:
  explicit LinkCleanup(std::string link) : link_(std::move(link)) {}
  ~LinkCleanup() { RemoveLink(link_); }
  LinkCleanup(const LinkCleanup&) = delete;
  LinkCleanup& operator=(const LinkCleanup&) = delete;

 private:
  std::string link_;
};

// Whether a symbolic link can be removed without its target through the
// program's services: on POSIX and on Windows, not under wine.
bool HostRemovesLinksAlone();

}  // namespace zibrel::test
