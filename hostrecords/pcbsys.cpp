#include "hostrecords/pcbsys.h"

namespace zibrel {

// Not built yet: the caller stays unidentified (record 845, no name).
void ReadPcbSys(RunState&) {}

}  // namespace zibrel
