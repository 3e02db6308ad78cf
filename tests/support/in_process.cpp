/*
 * Runs the program over the scripted double by turning its call to Terminate into an exception,
 * which unwinds back to RunInProcess and becomes the return value.
 */
#include "support/in_process.h"

#include "driver/zibrel.h"
#include "support/forwarding_dos.h"

namespace zibrel::test {

namespace {

struct RunEnded {
  int exitCode;
};

class ReturningDos final : public ForwardingDos {
 public:
  explicit ReturningDos(DosServices& inner) : ForwardingDos(inner) {}
  [[noreturn]] void Terminate(int exitCode) override { throw RunEnded{exitCode}; }
};

}  // namespace

int RunInProcess(FakeDos& fake, const std::string& param) {
  ReturningDos dos(fake);
  // Stays -1 when RunZibrel returns without calling Terminate, so a test can tell that from a real
  // exit code.
  int exitCode = -1;
  try {
    RunZibrel(dos, {param});
  } catch (const RunEnded& end) {
    exitCode = end.exitCode;
  }
  // dos ends with this call, so the services are pointed back at the double, which outlives it.
  UseDosServices(fake);
  return exitCode;
}

}  // namespace zibrel::test
