// zibrel-inspect --check-doors FILE: a door permissions file read as
// zibrel /R reads it, without a door: each section and what it lets its
// door change, or the problem that would stop the write-back and its line.
#pragma once

#include <string>

#include "tools/inspect/report.h"

namespace zibrel::inspect {

// Into the report; gives the tool's exit code.
int CheckDoors(Report& report, const std::string& file);

}  // namespace zibrel::inspect
