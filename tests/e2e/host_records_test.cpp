// The real program reading the host's records on a small node.
#include <gtest/gtest.h>

#include "support/host_files.h"
#include "support/node_dir.h"

namespace zibrel::test {
namespace {

using namespace std::string_literals;

const std::string BannerRule(72, '-');

// Drive C: is the node directory itself; the host files live in C:\PCB.
class HostNode : public ::testing::Test {
 protected:
  void SetUp() override {
    NodeShape shape;
    node.WriteAll(NodeFiles(shape));
  }
  RunResult Run(const std::string& param) {
    // EXTUSER is a DOS path, resolved through the drive C: mapping set beside it, so both
    // variables must point into the same node.
    return node.Run({param}, {{"ZIBREL_DRIVE_C", node.Path()}, {"EXTUSER", "C:\\PCB\\EXTUSER"}});
  }
  // The output after the banner's time stamp line.
  static std::string AfterStamp(const std::string& out) {
    size_t stamp = out.find("Zibrel executed on: ");
    // The + 2 steps over the stamp line's own CRLF, so what is returned begins with the blank line
    // that opens ReadLines.
    return out.substr(out.find("\r\n", stamp) + 2);
  }

  NodeDir node;
};

// The s suffix keeps the NUL bytes; as a plain C string the text would end at the first one.
// MYDOOR and its 9 NULs fill 15 bytes.
const std::string ReadLines =
    "\r\nReading: PCBOARD.SYS file...............\r\n\r\n"
    "USER 2                    Going into: MYDOOR\0\0\0\0\0\0\0\0\0\r\n"
    "Reading: USERS file record..............\r\n"
    "Reading: EXTUSER file record............\r\n"
    "Reading: USERS.INF file record..........\r\n"s;

TEST_F(HostNode, TpaModeReadsEveryHostRecord) {
  RunResult r = Run("mydoor");
  // Only the start is compared, so output after the last record line is left open. The lower-case
  // parameter must appear as MYDOOR.
  EXPECT_TRUE(AfterStamp(r.stdoutBytes).starts_with(ReadLines)) << r.stdoutBytes;
  EXPECT_EQ(r.exitCode, 0);
}

TEST_F(HostNode, MissingTpaStopsWithItsName) {
  RunResult r = Run("otherdoor");
  // A missing TPA still exits with 0, so the console text alone tells this run from a good one.
  EXPECT_EQ(r.exitCode, 0);
  // OTHERDOOR has 9 letters, so 6 NULs make up the same 15 bytes.
  std::string announce = "USER 2                    Going into: OTHERDOOR\0\0\0\0\0\0\r\n"s;
  // The whole output is compared: the three records are read before the TPA is missed, and nothing
  // may follow the Not Found line.
  EXPECT_EQ(AfterStamp(r.stdoutBytes),
            "\r\nReading: PCBOARD.SYS file...............\r\n\r\n" + announce +
                "Reading: USERS file record..............\r\n"
                "Reading: EXTUSER file record............\r\n"
                "Reading: USERS.INF file record..........\r\n"
                "TPA OTHERDOOR\0\0\0\0\0\0 Not Found!\r\n"s);
}

}  // namespace
}  // namespace zibrel::test
