// zibrel-mknode's command line and the files it writes apart from a door
// cycle: options, refusals, sameness, and the in-process writer at the
// largest geometry.
#include <gtest/gtest.h>

#include <cstdlib>

#include <filesystem>

#include "common/run_state.h"
#include "hostrecords/extuser.h"
#include "hostrecords/users.h"
#include "support/node_dir.h"
#include "tool_process.h"
#include "tools/mknode/node_writer.h"

namespace zibrel::test {
namespace {

namespace fs = std::filesystem;

TEST(MkNodeCommandLine, WrongCommandLinesWriteNothing) {
  const std::vector<std::vector<std::string>> wrong = {
      {"--users", "0"},        {"--users", "65536"},  {"--extra-confs", "8192"}, {"--apps", "65536"},
      {"--caller", "9"},       {"--users", "x"},      {"--users"},               {"--bogus"},
      {"--users=3", "--caller=4"}, {"--help=x"}, {"--users", "-1"},
  };
  for (const std::vector<std::string>& args : wrong) {
    SCOPED_TRACE(::testing::PrintToString(args));
    NodeDir parent;
    std::string dir = parent.Path() + "/node";
    ToolRun r = MkNode(dir, args);
    EXPECT_EQ(r.exitCode, 2) << r.out;
    EXPECT_NE(r.out.find("zibrel-mknode: "), std::string::npos);
    EXPECT_FALSE(fs::exists(dir));
  }
  ToolRun noDir = RunTool(MKNODE_BINARY, {"--users", "3"}, fs::current_path().string());
  EXPECT_EQ(noDir.exitCode, 2);
  ToolRun twoDirs = RunTool(MKNODE_BINARY, {"a", "b"}, fs::current_path().string());
  EXPECT_EQ(twoDirs.exitCode, 2);
}

TEST(MkNodeCommandLine, HelpAndVersion) {
  ToolRun help = RunTool(MKNODE_BINARY, {"--help"}, fs::current_path().string());
  EXPECT_EQ(help.exitCode, 0);
  for (const char* option : {"--users", "--extra-confs", "--apps", "--caller", "--version"})
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  ToolRun version = RunTool(MKNODE_BINARY, {"--version"}, fs::current_path().string());
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_TRUE(version.out.starts_with("zibrel-mknode ")) << version.out;
}

TEST(MkNodeFiles, SameOptionsGiveTheSameFilesAndReplaceAnOldUsersSys) {
  NodeDir a, b;
  const std::vector<std::string> args = {"--users", "50", "--extra-confs", "70", "--caller", "7"};
  ASSERT_EQ(MkNode(a.Path(), args).exitCode, 0);
  b.Write("users.sys", "left from an earlier run");
  b.Write("USERS", std::string(100000, 'x'));
  ASSERT_EQ(MkNode(b.Path(), args).exitCode, 0);
  EXPECT_EQ(HostFiles(a.Path()), HostFiles(b.Path()));
  EXPECT_FALSE(b.Exists("users.sys"));
}

TEST(MkNodeFiles, OneUserNodeNamesItsOnlyUserAndNoApplications) {
  NodeDir node;
  ASSERT_EQ(MkNode(node.Path(), {"--users", "1", "--extra-confs", "0", "--apps", "0"}).exitCode, 0);
  ToolRun c = Zibrel(node.Path(), "/C");
  EXPECT_EQ(c.exitCode, 0) << c.out;
  EXPECT_TRUE(node.Exists("USERS.SYS"));
  // A TPA door finds no section: the plain stop, and no USERS.SYS.
  ToolRun tpa = Zibrel(node.Path(), "MYDOOR");
  EXPECT_EQ(tpa.exitCode, 0);
  EXPECT_NE(tpa.out.find("Not Found!"), std::string::npos) << tpa.out;
  EXPECT_FALSE(node.Exists("USERS.SYS"));
}

TEST(MkNodeFiles, AFileThatCannotBeWrittenIsReported) {
  NodeDir node;
  node.Write("USERS.INF/blocked", "a directory where USERS.INF belongs");
  ToolRun r = MkNode(node.Path(), {});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("USERS.INF"), std::string::npos) << r.out;
}

// The benchmark's geometry, written by the library in-process: every
// user's own fields are right at the far end of the largest files. It needs
// about 1.6 GB of disk and several seconds, so it runs only when asked for
// (ZIBREL_LARGE_TESTS=1); bench/run.sh builds the same node.
TEST(MkNodeFiles, LargestGeometryIsWrittenSparse) {
  if (!std::getenv("ZIBREL_LARGE_TESTS")) GTEST_SKIP() << "set ZIBREL_LARGE_TESTS=1 to run";
  NodeDir node;
  mknode::NodeGeometry g{.users = 65535, .extraConfs = 8191, .apps = 2000, .caller = 65535};
  ASSERT_EQ(mknode::GeometryProblem(g), "");
  mknode::WriteNode(node.Path(), g);
  mknode::NodeLayout l = mknode::LayoutFor(g);
  EXPECT_EQ(fs::file_size(node.Path() + "/USERS.INF"), l.infFileSize);
  EXPECT_EQ(fs::file_size(node.Path() + "/EXTUSER"), l.extFileSize);
  std::vector<Byte> users = ReadBytes(node.Path() + "/USERS");
  ASSERT_EQ(users.size(), size_t{65535} * UsersRecordSize);
  ConstBytes last = ConstBytes(users).last(UsersRecordSize);
  EXPECT_EQ(ReadU16(last, users_field::ExtUserRecNo), 1);
  EXPECT_EQ(ReadI32(last, users_field::UsersInfRecNo), 1);
  // User 1's EXTUSER record is the file's last one.
  ConstBytes first = ConstBytes(users).first(UsersRecordSize);
  uint16_t extRecNo = ReadU16(first, users_field::ExtUserRecNo);
  ASSERT_EQ(extRecNo, 65535);
  std::vector<Byte> extRec = ReadRange(node.Path() + "/EXTUSER", l.ExtRecordStart(extRecNo), l.extRecordSize);
  EXPECT_EQ(ReadText(extRec, extuser_field::Name), ReadText(first, users_field::Name));
  EXPECT_EQ(l.ExtRecordStart(extRecNo) + l.extRecordSize, l.extFileSize);
}

}  // namespace
}  // namespace zibrel::test
