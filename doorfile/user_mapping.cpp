#include "doorfile/user_mapping.h"

namespace zibrel {

// Not built yet: the user record is neither built nor taken back.
void BuildUsersSysRecord(RunState&) {}
void ApplyUsersSysRecord(RunState&) {}
void ApplyAndWriteUsersRecord(RunState&) {}

}  // namespace zibrel
