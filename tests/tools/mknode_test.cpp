// zibrel-mknode's command line and the files it writes apart from a door
// cycle: options, refusals, a node it will not replace, sameness, and the
// in-process writer at the largest geometry.
#include <gtest/gtest.h>

#include <cstdlib>

#include <filesystem>
#include <map>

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
      {"--users=3", "--caller=4"}, {"--help=x"}, {"--users", "-1"}, {"--force", "--users", "0x1000000000000000"},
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

TEST(MkNodeFiles, SameOptionsGiveTheSameFilesAndForceReplacesAnOldNode) {
  NodeDir a, b;
  const std::vector<std::string> args = {"--users", "50", "--extra-confs", "70", "--caller", "7"};
  ASSERT_EQ(MkNode(a.Path(), args).exitCode, 0);
  b.Write("users.sys", "left from an earlier run");
  b.Write("USERS", std::string(100000, 'x'));
  b.Write("NOTES.TXT", "not the node's");
  std::vector<std::string> forced = args;
  forced.push_back("--force");
  ASSERT_EQ(MkNode(b.Path(), forced).exitCode, 0);
  EXPECT_EQ(HostFiles(a.Path()), HostFiles(b.Path()));
  EXPECT_FALSE(b.Exists("users.sys"));
  EXPECT_EQ(b.Read("NOTES.TXT"), "not the node's");
}

// Any file of a node already in the directory, in any letter case, stops
// the run before anything is written; the first in the node's order is
// named. --force (or -f) then replaces the node.
TEST(MkNodeFiles, NeverReplacesANodeUnlessForced) {
  struct Case {
    std::vector<std::string> files;
    std::string named;
  };
  const std::vector<Case> cases = {
      {{"PCBOARD.DAT"}, "PCBOARD.DAT"}, {{"PCBOARD.SYS"}, "PCBOARD.SYS"}, {{"USERS"}, "USERS"},
      {{"EXTUSER"}, "EXTUSER"},         {{"USERS.INF"}, "USERS.INF"},     {{"USERS.SYS"}, "USERS.SYS"},
      {{"users.sys"}, "users.sys"},     {{"Users.Inf"}, "Users.Inf"},
      {{"users.sys", "USERS.INF", "EXTUSER"}, "EXTUSER"},
  };
  NodeDir fresh;
  ASSERT_EQ(MkNode(fresh.Path(), {"--users", "3"}).exitCode, 0);
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(::testing::PrintToString(c.files));
    NodeDir node;
    for (const std::string& file : c.files) node.Write(file, "the live node's " + file);
    node.Write("NOTES.TXT", "not the node's");
    const std::map<std::string, std::string> before = node.Snapshot();
    ToolRun refused = MkNode(node.Path(), {"--users", "3"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.out, "zibrel-mknode: '" + (std::filesystem::path(node.Path()) / c.named).string() +
                               "': already exists; nothing was written (--force replaces the node)\n");
    EXPECT_TRUE(node.Snapshot() == before) << "the directory changed";

    ToolRun forced = MkNode(node.Path(), {"--users", "3", i % 2 ? "-f" : "--force"});
    EXPECT_EQ(forced.exitCode, 0) << forced.out;
    EXPECT_TRUE(HostFiles(node.Path()) == HostFiles(fresh.Path())) << "the node was not replaced";
    EXPECT_FALSE(node.Exists("USERS.SYS"));
    EXPECT_FALSE(node.Exists("users.sys"));
    EXPECT_EQ(node.Read("NOTES.TXT"), "not the node's");
  }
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

// A file that cannot be written, or a directory that cannot be made or
// read, is named with the system's reason, never in a library's words.
TEST(MkNodeFiles, FilesystemErrorsNameThePathAndTheReason) {
#ifdef _WIN32
  GTEST_SKIP() << "the reasons are the words of the POSIX system";
#endif
  struct Case {
    std::string blocker;  // written below the node directory first
    std::string dir;      // where the node is asked for, below the node directory
    std::string problem;
  };
  const std::vector<Case> cases = {
      {"USERS.INF/blocked", "", "/USERS.INF': Is a directory"},
      {"USERS.SYS/blocked", "", "/USERS.SYS': Directory not empty"},
      {"FILE", "/FILE", "/FILE': Not a directory"},
      {"FILE", "/FILE/node", "/FILE/node': Not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.blocker + " " + c.dir);
    NodeDir node;
    node.Write(c.blocker, "in the way");
    ToolRun r = MkNode(node.Path() + c.dir, {"--force"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "zibrel-mknode: '" + node.Path() + c.problem + "\n");
  }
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
