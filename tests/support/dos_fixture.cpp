/*
 * Points the program at this test's own fake and resets the message parameters before the file
 * layer starts on them; code that ends the run is watched from a child process.
 */
#include "support/dos_fixture.h"

#include <cstdlib>

#include "console/console.h"
#include "support/child_process.h"
#include "fileio/dos_layer.h"

namespace zibrel::test {

ExitResult RunToExit(const std::function<void()>& fn) {
  ChildResult r = RunChild(2, [&] {
    fn();
    // _Exit skips atexit handlers and static destructors in the child.
    std::_Exit(ReturnedWithoutExit);
  });
  return {r.exitCode, r.output};
}

void DosTest::SetUp() {
  UseDosServices(dos);
  Params() = MessageParams{};
  InitLayer();
}

void DosTest::InitLayer() { DosLayerInit(); }

int DosTest::ReportLines() const {
  int lines = 0;
  for (size_t pos = 0; (pos = dos.console.find(" DOS error [", pos)) != std::string::npos; ++pos)
    ++lines;
  return lines;
}

}  // namespace zibrel::test
