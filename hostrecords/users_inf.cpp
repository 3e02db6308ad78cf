#include "hostrecords/users_inf.h"

namespace zibrel {

// Not built yet: USERS.INF is neither read nor written.
void ReadUsersInf(RunState&) {}
void UpdateUsersInf(RunState&) {}
void WriteUsersInf(RunState&) {}

}  // namespace zibrel
