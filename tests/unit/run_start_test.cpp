// Each run of the program starts from nothing that an earlier run in the
// same process left behind.
#include <gtest/gtest.h>

#include "console/console.h"
#include "driver/zibrel.h"
#include "support/dos_fixture.h"
#include "support/host_files.h"

namespace zibrel::test {
namespace {

class RunStartTest : public DosTest {
 protected:
  // A whole node in the fake, with the caller's EXTUSER record number blanked
  // so that the run ends at the plain "Missing EXTUSER record!" stop.
  void InstallNodeWithoutExtUserRecord() {
    NodeShape shape;
    for (auto& [relative, bytes] : NodeFiles(shape)) {
      if (relative == "PCB/USERS") PutText(bytes, Field{400 + 390, 2}, "  ");
      std::string name = relative.starts_with("PCB/") ? "C:\\PCB\\" + relative.substr(4) : relative;
      dos.AddFile(name, bytes);
    }
    dos.SetEnvironment("EXTUSER", "C:\\PCB\\EXTUSER");
  }
};

TEST_F(RunStartTest, WriteBackOfAnEarlierRunDoesNotTurnAPlainStopIntoAFailure) {
  InstallNodeWithoutExtUserRecord();
  ExitResult r = RunToExit([&] {
    MarkWriteBackStarted();
    RunZibrel(dos, {"MYDOOR"});
  });
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(r.console.ends_with("Reading: EXTUSER file record............\r\n"
                                  "Missing EXTUSER record!\r\n"))
      << r.console;
  EXPECT_EQ(r.console.find('\a'), std::string::npos);
}

}  // namespace
}  // namespace zibrel::test
