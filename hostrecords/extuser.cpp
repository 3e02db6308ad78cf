#include "hostrecords/extuser.h"

namespace zibrel {

// Not built yet: the EXTUSER record is neither read nor written.
void ReadExtUser(RunState&) {}
void UpdateExtUser(RunState&) {}

}  // namespace zibrel
