// The preview of a write-back: the program's own mode-R run, in a child
// process over services that keep every write in memory, and what that run
// changed in each host file, named field by field; and what of the door's
// USERS.SYS the run does not carry back.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tools/inspect/file_versions.h"
#include "tools/inspect/overlay_dos.h"
#include "tools/inspect/report.h"

namespace zibrel::inspect {

enum class HostFile { Users, ExtUser, UsersInf, Other };

// One changed field: where it lies in the file and what it held before and
// after the run.
struct Change {
  HostFile file = HostFile::Other;
  std::string region;  // "record 2", "header", ...
  int64_t record = 0;  // 0 outside records
  ShownField field;     // placed from the region's start
  uint64_t offset = 0; // in the file
  uint64_t length = 0;
  Shown before, after;
  std::vector<Byte> beforeBytes, afterBytes;
  bool masked = false;  // a password whose values are not shown
};

// Every field of the file whose bytes differ between before and after.
std::vector<Change> ChangesIn(HostFile file, const FileVersions& versions);
std::vector<Change> ChangesIn(HostFile file, ConstBytes before, ConstBytes after);

// Runs the preview into the report; gives the tool's exit code.
int ShowPreview(Report& report, OverlayDos& overlay);

// USERS.SYS as zibrel would build it now from the host's records, for the
// caller and TPA that the door's USERS.SYS names, in a child over the
// overlay (nothing is written): its bytes, or why the build stops.
struct BuiltNow {
  bool built = false;
  std::vector<Byte> bytes;
  std::string stop;  // the program's last line, or why no child ran
};
BuiltNow BuildUsersSysApart(OverlayDos& overlay);

// The hidden option that makes the tool one of a preview's children, with
// the child's role after it.
inline constexpr char PreviewChildOption[] = "--preview-child";
// One child of a preview over the overlay: the run of zibrel /R ("run", or
// "run-compare" followed by the build it leaves) or the build over the
// untouched files ("now"); its frames go to `fd`. A run ends the process in
// the overlay's Terminate.
int RunPreviewChild(OverlayDos& overlay, std::string_view role, int fd = 1);

}  // namespace zibrel::inspect
