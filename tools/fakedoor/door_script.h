// The changes a scripted door makes to USERS.SYS, taken from its command
// line and applied, in the order given, through the core's field tables.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tools/fakedoor/users_sys_image.h"

namespace zibrel::fakedoor {

// One change. Apply gives an empty text when it was made (and a line for
// the report in `done`), else why it cannot be made.
struct DoorEdit {
  std::function<std::string(UsersSysImage& image, std::string& done)> apply;
};

struct DoorScript {
  std::string file = "USERS.SYS";
  std::vector<DoorEdit> edits;
  std::optional<size_t> truncateTo;  // cut the file to this length afterwards
};

enum class ParseOutcome { Run, Help, Version, Error };

// Reads the arguments after the program name into a script; `message`
// says what was wrong with them when the outcome is Error.
ParseOutcome ParseDoorScript(const std::vector<std::string>& args, DoorScript& script, std::string& message);
std::string DoorScriptUsage();

// Makes every edit on the image; stops at the first that cannot be made and
// returns why. `report` gets one line per edit made.
std::string ApplyDoorScript(const DoorScript& script, UsersSysImage& image,
                            std::vector<std::string>& report);

}  // namespace zibrel::fakedoor
