// Every companion tool's binary answers a wrong command line the same way:
// exit code 2, the problem in one line and where to find the usage, and
// nothing done; -h, --help and --version work in each.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/node_dir.h"
#include "tool_process.h"

namespace zibrel::test {
namespace {

// Runs each available tool's binary in a new temporary directory and checks its exit code, its
// output and that no files are left behind. Tools() yields the name and binary pairs that both
// tests loop over. The name also picks a tool's rows from the table of wrong command lines and
// begins the text expected from it, so it must match the rows and the tool's own messages letter
// for letter.
struct Tool {
  std::string name;
  std::string binary;
};

std::vector<Tool> Tools() {
  // These two macros must be defined or the file does not compile. The other tools join only where
  // their macro is defined; without it their rows in the table are passed over with no failure.
  std::vector<Tool> tools = {{"zibrel-mknode", MKNODE_BINARY}, {"zibrel-fakedoor", FAKEDOOR_BINARY}};
#ifdef INSPECT_BINARY
  tools.push_back({"zibrel-inspect", INSPECT_BINARY});
#endif
#ifdef RESTORE_BINARY
  tools.push_back({"zibrel-restore", RESTORE_BINARY});
#endif
  return tools;
}

TEST(ToolCommandLines, WrongOnesExitTwoWithTheProblemAndTheHelpHint) {
  struct Case {
    std::string tool;
    std::vector<std::string> args;
    // The exact text between the tool's name and the line end. The hint line is added by the
    // check, so it stays out of here.
    std::string problem;
  };
  // Several rows sit just past a limit: 0x10000 is 65536, one above 65535, and must be echoed as
  // typed; caller 4 fails because --users 3 lowers the top to 3; the long id has 33 digits where
  // 32 is the most. The -1 after --entry must be read as its value, not as another option.
  const std::vector<Case> cases = {
      {"zibrel-mknode", {"--users", "70000", "node"}, "--users: 70000 is out of range (1 to 65535)"},
      {"zibrel-mknode", {"--caller", "0x10000", "node"}, "--caller: 0x10000 is out of range (1 to 65535)"},
      {"zibrel-mknode", {"--users", "3", "--caller", "4", "node"}, "--caller: 4 is out of range (1 to 3)"},
      {"zibrel-mknode", {"--apps", "many", "node"}, "--apps: 'many' is not a number"},
      {"zibrel-mknode", {"--x", "node"}, "unrecognized option '--x'"},
      {"zibrel-mknode", {"-z", "node"}, "invalid option -- 'z'"},
      {"zibrel-mknode", {"node", "--extra-confs"}, "option '--extra-confs' requires an argument"},
      {"zibrel-mknode", {"--force=yes", "node"}, "option '--force' doesn't allow an argument"},
      {"zibrel-mknode", {"a", "b"}, "extra operand 'b'"},
      {"zibrel-mknode", {"--users", "3"}, "missing DIR operand"},
      {"zibrel-fakedoor", {"--bogus"}, "unrecognized option '--bogus'"},
      {"zibrel-fakedoor", {"--city"}, "option '--city' requires an argument"},
      {"zibrel-fakedoor", {"--security", "65536"}, "--security: 65536 is out of range (0 to 65535)"},
      {"zibrel-fakedoor", {"--conf-bit", "8:1=1"}, "--conf-bit: bit set 8 is out of range (1 to 7)"},
      {"zibrel-fakedoor", {"--tpa-byte", "x=1"}, "--tpa-byte: offset 'x' is not a number"},
      {"zibrel-fakedoor", {"--updated", "USERS.SYS"}, "extra operand 'USERS.SYS'"},
      {"zibrel-inspect", {"--user", "65536"}, "--user: 65536 is out of range (1 to 65535)"},
      {"zibrel-inspect", {"--user", "x"}, "--user: 'x' is not a number"},
      {"zibrel-inspect", {"--frobnicate"}, "unrecognized option '--frobnicate'"},
      {"zibrel-inspect", {"a", "b"}, "extra operand 'b'"},
      {"zibrel-inspect", {"--preview", "--user", "3"},
       "--preview shows the write-back of the caller in USERS.SYS; --user does not apply"},
      {"zibrel-inspect", {"--journal", "j", "--preview"},
       "--journal goes with the view of a user's records, with --check and with --check-doors"},
      {"zibrel-inspect", {"--journal="}, "--journal: an empty name names no journal"},
      {"zibrel-restore", {"--list"}, "missing JOURNAL operand, and ZIBREL_JOURNAL is not set"},
      {"zibrel-restore", {"j", "--entry", "-1"}, "--entry: -1 is out of range (0 to 9999999)"},
      {"zibrel-restore", {"j", "--entry", "x"}, "--entry: 'x' is neither an entry number nor an id (8 to 32 hexadecimal digits)"},
      {"zibrel-restore", {"j", "--entry", "0123456789abcdef0123456789abcdef0"}, "--entry: '0123456789abcdef0123456789abcdef0' is longer than an id (32 hexadecimal digits)"},
      {"zibrel-restore", {"j", "--list", "--entry", "1"}, "give either --list or --entry N"},
      {"zibrel-restore", {"j", "--list", "--apply"}, "--apply goes with --entry N or with filters, not with --list"},
      {"zibrel-restore", {"j", "k", "--list"}, "extra operand 'k'"},
      {"zibrel-restore", {"j", "--bogus"}, "unrecognized option '--bogus'"},
  };
  for (const Tool& tool : Tools()) {
    for (const Case& c : cases) {
      if (c.tool != tool.name) continue;
      SCOPED_TRACE(tool.name + " " + ::testing::PrintToString(c.args));
      // A new directory for each row, so a file left by one run cannot fail the next.
      NodeDir dir;
      ToolRun r = RunTool(tool.binary, c.args, dir.Path());
      EXPECT_EQ(r.exitCode, 2);
      // Compares the whole output, so an added message or a full usage text fails too. For
      // zibrel-mknode with a and b, the first line must be "zibrel-mknode: extra operand 'b'" and
      // the second the hint.
      EXPECT_EQ(r.out, tool.name + ": " + c.problem + "\nTry '" + tool.name + " --help' for more information.\n");
      EXPECT_TRUE(dir.Snapshot().empty());
    }
  }
}

TEST(ToolCommandLines, HelpAndVersionInEveryTool) {
  for (const Tool& tool : Tools()) {
    SCOPED_TRACE(tool.name);
    NodeDir dir;
    ToolRun help = RunTool(tool.binary, {"-h"}, dir.Path());
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.starts_with("Usage: " + tool.name + " ")) << help.out;
    // Both spellings must print the same text, byte for byte.
    EXPECT_EQ(RunTool(tool.binary, {"--help"}, dir.Path()).out, help.out);
    ToolRun version = RunTool(tool.binary, {"--version"}, dir.Path());
    EXPECT_EQ(version.exitCode, 0);
    // Just the name and a space are fixed, so a new version number needs no change here.
    EXPECT_TRUE(version.out.starts_with(tool.name + " ")) << version.out;
    // One check covers all the runs above, as they share the directory.
    EXPECT_TRUE(dir.Snapshot().empty());
  }
}

}  // namespace
}  // namespace zibrel::test
