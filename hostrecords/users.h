// The USERS file: one 400-byte record per user, numbered from 1.
#pragma once

#include "common/run_state.h"

namespace zibrel {

// The record number that two blanks make; such a caller has no record.
inline constexpr int32_t BlankRecNo = 8224;

void ReadUsersRecord(RunState& state);
void WriteUsersRecord(const RunState& state);

}  // namespace zibrel
