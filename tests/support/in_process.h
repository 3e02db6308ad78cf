// The whole program run inside the test process over the scripted double:
// its end of run comes back as an exit code instead of ending the process,
// so the test can look at the double's files afterwards.
#pragma once

#include <string>

#include "support/fake_dos.h"

namespace zibrel::test {

int RunInProcess(FakeDos& fake, const std::string& param);

}  // namespace zibrel::test
