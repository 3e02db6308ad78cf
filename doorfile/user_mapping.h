// The USERS.SYS user record and its mapping to and from the USERS record.
#pragma once

#include "common/bytes.h"
#include "common/run_state.h"
#include "common/users_sys_record.h"

namespace zibrel {

// A fixed-width host text into a door text field one byte longer: the
// source's bytes as they are, then a NUL. Trailing blanks stay in the text.
// destination holds source.size() + 1 bytes; a shorter one takes as many
// source bytes as leave room for the NUL.
void CopyToNulText(ConstBytes source, Bytes destination);
// The same, then a NUL also right after the last byte that is not a blank
// (at the start when all are blanks). The blanks behind that NUL stay.
void TrimToNulText(ConstBytes source, Bytes destination);

void BuildUsersSysRecord(RunState& state);
void ApplyUsersSysRecord(RunState& state);

}  // namespace zibrel
