// Names as DOS reads them, with the real program: a USERS path in
// PCBOARD.DAT that ends in a dot or has a part longer than DOS keeps
// reaches the file DOS would open, through a whole door cycle; a journal
// named so reaches the file DOS would, and a stop still names the file as
// PCBOARD.DAT or the variable gives it.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/child_process.h"
#include "support/host_files.h"
#include "support/node_dir.h"

namespace zibrel::test {
namespace {

namespace fs = std::filesystem;

class DosNames : public ::testing::Test {
 protected:
  // A node whose PCBOARD.DAT names USERS as `usersPath`, its USERS file
  // moved to `usersFile` (relative to the node).
  void Build(NodeDir& where, const std::string& usersPath, const std::string& usersFile) {
    where.WriteAll(NodeFiles(shape));
    where.Write("PCBOARD.DAT", PcbDatText(usersPath, "C:\\PCB\\USERS.INF"));
    if (usersFile == "PCB/USERS") return;
    fs::create_directories((fs::path(where.Path()) / usersFile).parent_path());
    fs::rename(fs::path(where.Path()) / "PCB/USERS", fs::path(where.Path()) / usersFile);
  }
  RunResult Run(const NodeDir& where, const std::string& param, std::map<std::string, std::string> more = {}) const {
    std::map<std::string, std::string> env = {{"ZIBREL_DRIVE_C", where.Path()},
                                              {"ZIBREL_DRIVE_L", logs.Path()},
                                              {"EXTUSER", "C:\\PCB\\EXTUSER"}};
    env.insert(more.begin(), more.end());
    return where.Run({param}, env);
  }
  static std::string WithoutTimeStamp(std::string console) {
    size_t at = console.find("Zibrel executed on: ");
    if (at != std::string::npos) console.erase(at, console.find("\r\n", at) - at);
    return console;
  }
  // The node's files with USERS under its usual name and without
  // PCBOARD.DAT, which names it otherwise.
  static std::map<std::string, std::string> Files(const NodeDir& where, const std::string& usersFile) {
    std::map<std::string, std::string> files = where.Snapshot();
    files.erase("PCBOARD.DAT");
    if (files.count(usersFile) == 0) return files;
    std::string users = files[usersFile];
    files.erase(usersFile);
    files["PCB/USERS"] = users;
    return files;
  }

  NodeShape shape;
  NodeDir logs;
};

TEST_F(DosNames, AStopNamesTheFileAsPcboardDatGivesIt) {
  NodeDir node;
  Build(node, "C:\\PCB\\NOUSERS.", "PCB/USERS");
  RunResult r = Run(node, "MYDOOR");
  EXPECT_EQ(r.exitCode, 99);
  EXPECT_TRUE(r.stdoutBytes.ends_with("\a\a\r\n[9999] Can't open: C:\\PCB\\NOUSERS.\r\n")) << r.stdoutBytes;
}

#ifdef FAKEDOOR_BINARY
TEST_F(DosNames, AUsersPathIsReadAsDosReadsItThroughAWholeDoorCycle) {
  struct Case {
    const char* what;
    std::string usersPath;
    std::string usersFile;
  } cases[] = {
      {"a trailing dot", "C:\\PCB\\USERS.", "PCB/USERS"},
      {"a name of 9 characters", "C:\\PCB\\USERSFILE", "PCB/USERSFIL"},
      {"a folder of 9 characters and slashes", "C:/PCB/USERBASES/USERS", "PCB/USERBASE/USERS"},
  };
  const std::vector<std::string> edits = {"--city", "ELSEWHERE", "--security", "77", "--updated"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NodeDir node, plain;
    Build(node, c.usersPath, c.usersFile);
    Build(plain, "C:\\PCB\\USERS", "PCB/USERS");
    const std::string original = node.Read(c.usersFile);
    for (const char* param : {"MYDOOR", "/R"}) {
      SCOPED_TRACE(param);
      RunResult r = Run(node, param), p = Run(plain, param);
      EXPECT_EQ(r.exitCode, 0) << r.stdoutBytes;
      EXPECT_EQ(WithoutTimeStamp(r.stdoutBytes), WithoutTimeStamp(p.stdoutBytes));
      EXPECT_EQ(Files(node, c.usersFile), Files(plain, "PCB/USERS"));
      if (param == std::string("/R")) break;
      for (NodeDir* n : {&node, &plain}) {
        ChildResult door = StartProgram(FAKEDOOR_BINARY, edits, n->Path(), {}, true);
        ASSERT_EQ(door.exitCode, 0) << door.output;
      }
    }
    EXPECT_NE(node.Read(c.usersFile), original);  // the door's changes reached it
  }
}

// A journal named USERS with a trailing dot is USERS to DOS: refused as a
// file of the node, and no second file made beside it; a new journal
// named so is made without the dot.
TEST_F(DosNames, AJournalIsNamedAsDosReadsIt) {
  NodeDir node;
  Build(node, "C:\\PCB\\USERS", "PCB/USERS");
  ASSERT_EQ(Run(node, "MYDOOR").exitCode, 0);
  ChildResult door = StartProgram(FAKEDOOR_BINARY, {"--city", "ELSEWHERE", "--updated"}, node.Path(), {}, true);
  ASSERT_EQ(door.exitCode, 0) << door.output;
  const std::map<std::string, std::string> before = node.Snapshot();
  RunResult refused = Run(node, "/R", {{"ZIBREL_JOURNAL", "C:\\PCB\\USERS."}});
  EXPECT_EQ(refused.exitCode, 99);
  EXPECT_TRUE(refused.stdoutBytes.ends_with("\a\a\r\nJOURNAL NAMES A FILE OF THE NODE, FN=C:\\PCB\\USERS.\r\n"))
      << refused.stdoutBytes;
  EXPECT_EQ(node.Snapshot(), before);

  RunResult made = Run(node, "/R", {{"ZIBREL_JOURNAL", "L:\\JOURNAL."}});
  EXPECT_EQ(made.exitCode, 0) << made.stdoutBytes;
  std::vector<std::string> names;
  for (const auto& [name, bytes] : logs.Snapshot()) names.push_back(name);
  EXPECT_EQ(names, std::vector<std::string>{"JOURNAL"});
}
#endif

}  // namespace
}  // namespace zibrel::test
