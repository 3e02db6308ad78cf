// The door permissions file, any bytes. Its reading never crashes and
// either names a problem at a line of the file or gives rules that hold to
// the file's bounds: sections of distinct door names of at most 15
// characters, no more of them than the limit, each found again by its own
// name. The same bytes read twice give the same answer.
#include <string>

#include "common/door_permissions.h"
#include "common/run_state.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zibrel;
  using namespace zibrel::fuzz;
  const std::string text(reinterpret_cast<const char*>(data), size);
  DoorPermissions p;
  PermissionsProblem problem = ParseDoorPermissions(text, p);
  DoorPermissions again;
  PermissionsProblem second = ParseDoorPermissions(text, again);
  Require(problem.line == second.line && problem.what == second.what, "the same bytes read otherwise");
  if (problem.Found()) {
    size_t lines = 1;
    for (char c : text) lines += c == '\n';
    Require(problem.line >= 1 && problem.line <= lines, "a problem at a line the file does not have");
    Require(p.rules.empty(), "a malformed file gave rules");
    return 0;
  }
  Require(!p.rules.empty() && p.rules.size() <= PermissionsSectionLimit, "sections beyond the bounds");
  for (const DoorRule& rule : p.rules) {
    Require(!rule.door.empty() && rule.door.size() <= TpaNameLength, "a door name beyond 15 characters");
    if (rule.door == NonTpaSection)
      Require(DoorRuleFor(p, NonTpaName, false) == &rule, "[/C] not found for a door run with /C");
    else if (rule.door != AnyDoorSection)
      Require(DoorRuleFor(p, rule.door, true) == &rule, "a section not found by its own name");
  }
  return 0;
}
