// A full disk or a failing DOS call while USERS.SYS is written, in a whole
// run before the door: the run stops with exit code 99 and the door never
// gets a USERS.SYS that is not whole.
#include <gtest/gtest.h>

#include "driver/zibrel.h"
#include "support/dos_fixture.h"
#include "support/host_files.h"

namespace zibrel::test {
namespace {

std::string WriteFailure(uint16_t error) {
  return "\a\a\r\nUSERS.SYS WRITE FAILURE, DOS ERROR=" + std::to_string(error) +
         "; NO USERS.SYS WAS LEFT FOR THE DOOR\r\n";
}
// A non-TPA door on 40 conferences: 40 + 218 + 160 + 7 x 5 bytes.
constexpr size_t WholeUsersSys = 453;

// A node of 40 conferences and a 4-byte TPA section, in a fake of its own
// whose console ends with the size of any USERS.SYS a door would find.
class FaultNode {
 public:
  FaultNode() {
    NodeShape shape{.usersInf = {.extraConfs = 0, .apps = {{.name = "MYDOOR", .staticSize = 4}}}};
    for (auto& [relative, bytes] : NodeFiles(shape))
      dos.AddFile(relative.starts_with("PCB/") ? "C:\\PCB\\" + relative.substr(4) : relative, bytes);
    dos.SetEnvironment("EXTUSER", "C:\\PCB\\EXTUSER");
    dos.beforeTerminate = [this] {
      if (dos.HasFile("USERS.SYS"))
        dos.console += "[USERS.SYS of " + std::to_string(dos.FileBytes("USERS.SYS").size()) + "]";
    };
  }
  ExitResult Run(const std::string& param) {
    return RunToExit([&] { RunZibrel(dos, {param}); });
  }
  FakeDos dos;
};

TEST(UsersSysFaults, FullDiskLeavesNoUsersSys) {
  for (size_t space : {size_t{0}, size_t{1}, size_t{39}, size_t{40}, size_t{257}, size_t{258},
                       size_t{418}, WholeUsersSys - 1}) {
    FaultNode node;
    node.dos.LimitFreeSpace(space);
    ExitResult r = node.Run("/C");
    EXPECT_EQ(r.exitCode, 99) << space;
    EXPECT_TRUE(r.console.ends_with(WriteFailure(dos_error::DiskFull))) << space << "\n" << r.console;
  }
  FaultNode node;
  node.dos.LimitFreeSpace(WholeUsersSys);
  ExitResult r = node.Run("/C");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(r.console.ends_with("[USERS.SYS of 453]")) << r.console;
}

struct WriteCount {
  const char* param;
  int writes;  // header, record, last-read table, seven bit sets, TPA section
};

TEST(UsersSysFaults, FailingWriteOrCloseLeavesNoUsersSys) {
  for (WriteCount c : {WriteCount{"/C", 10}, WriteCount{"MYDOOR", 11}}) {
    for (int good = 0;; ++good) {
      FaultNode node;
      node.dos.Fail(Call::Write, dos_error::None, good, "USERS.SYS");
      node.dos.Fail(Call::Write, dos_error::WriteFault, 1, "USERS.SYS");
      ExitResult r = node.Run(c.param);
      if (r.exitCode == 0) {
        EXPECT_EQ(good, c.writes) << c.param;
        break;
      }
      EXPECT_EQ(r.exitCode, 99) << c.param << " write " << good;
      EXPECT_TRUE(r.console.ends_with(WriteFailure(dos_error::WriteFault)))
          << c.param << " write " << good << "\n" << r.console;
      ASSERT_LT(good, c.writes) << c.param;
    }
  }
  FaultNode node;
  node.dos.Fail(Call::Close, dos_error::WriteFault, 1, "USERS.SYS");
  ExitResult r = node.Run("MYDOOR");
  EXPECT_EQ(r.exitCode, 99);
  EXPECT_TRUE(r.console.ends_with(WriteFailure(dos_error::WriteFault))) << r.console;
}

}  // namespace
}  // namespace zibrel::test
