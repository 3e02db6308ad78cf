// zibrel-bridge end to end, with requests put in the spool as the DOS side
// puts them and a stand-in for zibrel that records each run: what it was
// given, where it ran, and that it ran at all.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "bridge/bridge_board.h"
#include "support/child_process.h"

namespace zibrel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* Id1 = "5E22153624080001";
// A little over the age at which the bridge refuses a request it finds.
constexpr int RequestStaleMs = 3200;
constexpr const char* Id2 = "5E22153624080002";

// Records its arguments, directory and environment, one run a block, then
// waits as long as the file WAIT beside it says and ends with the exit code
// that CODE says.
constexpr const char* StandIn =
    "#!/bin/sh\n"
    "here=$(dirname \"$0\")\n"
    "{ echo \"run $# [$*] in $(pwd)\"; env | sort; echo end; } >> \"$here/runs\"\n"
    "printf 'ran %s\\r\\n' \"$*\"\n"
    "sleep \"$(cat \"$here/WAIT\" 2>/dev/null || echo 0)\"\n"
    "echo finished >> \"$here/runs\"\n"
    "exit \"$(cat \"$here/CODE\" 2>/dev/null || echo 0)\"\n";

class Bridge : public ::testing::Test {
 protected:
  Bridge() : board(2, tools.Path() + "/zibrel") {
    tools.Write("zibrel", StandIn);
    fs::permissions(tools.Path() + "/zibrel", fs::perms::owner_all);
  }
  std::string Runs() const { return tools.Exists("runs") ? tools.Read("runs") : ""; }
  int RunCount() const {
    std::string runs = Runs();
    int n = 0;
    for (size_t at = 0; (at = runs.find("run ", at)) != std::string::npos; at += 4)
      if (at == 0 || runs[at - 1] == '\n') ++n;
    return n;
  }
  void SetUp() override { ASSERT_TRUE(board.StartBridge()) << board.BridgeLog(); }

  NodeDir tools;
  BridgeBoard board;
};

TEST_F(Bridge, RunsZibrelInTheNodeWithOneArgumentAndTheTwoVariables) {
  tools.Write("CODE", "7");
  board.PutRequest(1, "R0000001.REQ", RequestText(Id1, "c:\\node1", " MYDOOR /X extra", "C:\\PCB\\EXTUSER", "$2"));
  std::optional<Answer> answer = board.AwaitAnswer(1, "R0000001.ANS");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->id, Id1);
  EXPECT_EQ(answer->console, "ran MYDOOR\r\n");
  EXPECT_EQ(answer->exitCode, 7);
  EXPECT_FALSE(answer->damaged);
  EXPECT_FALSE(fs::exists(board.SpoolPath(1) + "/R0000001.REQ"));
  // The bridge's own TZ goes along, for the journal's local times.
  const char* tz = std::getenv("TZ");
  const std::string tzLine = tz ? "TZ=" + std::string(tz) + "\n" : "";
  EXPECT_EQ(Runs(), "run 1 [MYDOOR] in " + board.NodePath(1) + "\nEXTUSER=C:\\PCB\\EXTUSER\nPATH=/usr/bin:/bin\n"
                    "PWD=" + board.NodePath(1) + "\nRETRY_COUNT=$2\n" + tzLine + "ZIBREL_DRIVE_C=" +
                    board.Drive().Path() + "\nend\nfinished\n");
  EXPECT_NE(board.BridgeLog().find("node 1: zibrel MYDOOR: exit 7 in "), std::string::npos) << board.BridgeLog();

  // No tail and no variables: zibrel alone, as DOS would start it.
  board.PutRequest(2, "R0000002.REQ", RequestText(Id2, "C:\\NODE2", ""));
  answer = board.AwaitAnswer(2, "R0000002.ANS");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->exitCode, 7);
  EXPECT_NE(Runs().find("run 0 [] in " + board.NodePath(2) + "\nPATH=/usr/bin:/bin\nPWD=" + board.NodePath(2) +
                        "\n" + tzLine + "ZIBREL_DRIVE_C="),
            std::string::npos)
      << Runs();
}

TEST_F(Bridge, RefusesRequestsItMustNotRunAndRunsNothing) {
  const std::string outside = tools.Path() + "/outside";
  tools.Write("outside", RequestText(Id1, "C:\\NODE1", "/R"));
  fs::create_symlink(outside, board.SpoolPath(1) + "/R000000A.REQ");
  struct Case {
    std::string name;
    std::string bytes;  // empty: the file is there already
    std::string refusal;
  } cases[] = {
      {"R0000001.REQ", RequestText(Id1, "C:\\NODE2", "MYDOOR"), "THIS NODE RUNS IN C:\\NODE1, NOT IN C:\\NODE2"},
      {"R0000002.REQ", RequestText(Id2, "C:\\NODE1\\..\\NODE2", "MYDOOR"),
       "THIS NODE RUNS IN C:\\NODE1, NOT IN C:\\NODE1\\..\\NODE2"},
      {"R0000003.REQ", std::string(1 << 20, 'A'), "THE REQUEST IS MALFORMED (larger than 1024 bytes)"},
      {"R0000004.REQ", RequestText("5E22153624080004", "C:\\NODE1", "MY\x01" "DOOR"),
       "THE REQUEST IS MALFORMED (ARGS holds a control character)"},
      {"R0000005.REQ", "ZIBREL REQUEST 1\r\nID " + std::string(Id1) + "\r\nDIR C:\\NODE1\r\nEND\r\n",
       "THE REQUEST IS MALFORMED (line ARGS expected)"},
      {"R0000006.REQ", RequestText("5E22153624080006", "C:\\NODE1", "/R", "..\\..\\..\\..\\etc\\passwd"),
       "EXTUSER ..\\..\\..\\..\\etc\\passwd IS NO FILE ON THIS BOARD'S DRIVES"},
      {"R0000007.REQ", RequestText("5E22153624080007", "C:\\NODE1", "/R", "/etc/passwd"),
       "EXTUSER /etc/passwd IS NO FILE ON THIS BOARD'S DRIVES"},
      {"R000000A.REQ", "", "THE REQUEST IS A LINK"},
  };
  for (const Case& c : cases) {
    if (!c.bytes.empty()) board.PutRequest(1, c.name, c.bytes);
    std::string answerName = c.name.substr(0, 8) + ".ANS";
    std::optional<Answer> answer = board.AwaitAnswer(1, answerName);
    ASSERT_TRUE(answer) << c.name;
    EXPECT_EQ(answer->exitCode, 99) << c.name;
    EXPECT_EQ(answer->console, "ZIBREL BRIDGE: REFUSED: " + c.refusal + "\r\n") << c.name;
    EXPECT_FALSE(fs::exists(fs::symlink_status(board.SpoolPath(1) + "/" + c.name))) << c.name;
  }
  // The refusal of an ID that was read goes to that ID, so its DOS side shows it.
  EXPECT_EQ(board.AwaitAnswer(1, "R0000001.ANS")->id, Id1);
  EXPECT_EQ(board.AwaitAnswer(1, "R0000003.ANS")->id, "0000000000000000");
  EXPECT_EQ(tools.Read("outside"), RequestText(Id1, "C:\\NODE1", "/R"));  // the link's target is left alone
  EXPECT_EQ(RunCount(), 0) << Runs();
}

TEST_F(Bridge, ARequestThatArrivesTwiceRunsOnce) {
  const std::string request = RequestText(Id1, "C:\\NODE1", "/R");
  board.PutRequest(1, "R0000001.REQ", request);
  ASSERT_EQ(board.AwaitAnswer(1, "R0000001.ANS")->exitCode, 0);
  const std::string first = board.Drive().Read("SPOOL/1/R0000001.ANS");

  // Under its own name again: its answer is there and stays as it was.
  board.PutRequest(1, "R0000001.REQ", request);
  // Under another name: refused by its ID.
  board.PutRequest(1, "R0000002.REQ", request);
  std::optional<Answer> again = board.AwaitAnswer(1, "R0000002.ANS");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->console, "ZIBREL BRIDGE: REFUSED: THIS REQUEST WAS TAKEN BEFORE\r\n");
  EXPECT_EQ(again->exitCode, 99);
  for (int i = 0; i < 100 && fs::exists(board.SpoolPath(1) + "/R0000001.REQ"); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(fs::exists(board.SpoolPath(1) + "/R0000001.REQ"));
  EXPECT_EQ(board.Drive().Read("SPOOL/1/R0000001.ANS"), first);
  EXPECT_EQ(RunCount(), 1) << Runs();
}

TEST_F(Bridge, OneRunAtATimeOnANodeAndTheNodesSideBySide) {
  tools.Write("WAIT", "1.5");
  board.PutRequest(1, "R0000001.REQ", RequestText(Id1, "C:\\NODE1", "MYDOOR"));
  ASSERT_TRUE(board.AwaitAnswer(1, "R0000001.ANS", 0.5));  // under way: its answer has begun
  board.PutRequest(1, "R0000002.REQ", RequestText(Id2, "C:\\NODE1", "/R"));
  board.PutRequest(2, "R0000003.REQ", RequestText(Id2, "C:\\NODE2", "/C"));
  std::optional<Answer> refused = board.AwaitAnswer(1, "R0000002.ANS", 1);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->console, "ZIBREL BRIDGE: REFUSED: ANOTHER RUN IS UNDER WAY ON THIS NODE\r\n");
  EXPECT_EQ(refused->exitCode, 99);
  std::optional<Answer> first = board.AwaitAnswer(1, "R0000001.ANS");
  std::optional<Answer> other = board.AwaitAnswer(2, "R0000003.ANS");
  ASSERT_TRUE(first && other);
  EXPECT_EQ(first->exitCode, 0);
  EXPECT_EQ(other->exitCode, 0);
  EXPECT_EQ(RunCount(), 2) << Runs();
  // Node 2 ran while node 1's run was under way: both began before either finished.
  EXPECT_LT(Runs().find("run 1 [/C]"), Runs().find("finished")) << Runs();
}

TEST_F(Bridge, AStoppedBridgeLetsTheRunFinishAndAKilledOneAnswersWhenStartedAgain) {
  tools.Write("WAIT", "1");
  board.PutRequest(1, "R0000001.REQ", RequestText(Id1, "C:\\NODE1", "MYDOOR"));
  ASSERT_TRUE(board.AwaitAnswer(1, "R0000001.ANS", 0.5));
  EXPECT_EQ(board.StopBridge(), 0);
  EXPECT_EQ(board.AwaitAnswer(1, "R0000001.ANS", 0)->exitCode, 0);
  EXPECT_EQ(board.AwaitAnswer(1, "R0000001.ANS", 0)->console, "ran MYDOOR\r\n");

  ASSERT_TRUE(board.StartBridge());
  board.PutRequest(1, "R0000002.REQ", RequestText(Id2, "C:\\NODE1", "/R"));
  ASSERT_TRUE(board.AwaitAnswer(1, "R0000002.ANS", 0.5));
  board.KillBridge();
  // Left while it was down: a whole request given up by its DOS side, and
  // one its DOSBox never finished writing.
  board.PutRequest(1, "R0000003.REQ", RequestText("5E22153624080003", "C:\\NODE1", "/R"));
  board.PutRequest(1, "R0000004.REQ", "ZIBREL REQUEST 1\r\nID 5E22153624080004\r\nDIR C:\\NO");
  // Older than a DOS side waits by the time the bridge is back. (Waited out
  // rather than stamped: the file system's clock is the bridge's measure, and
  // the tests also run under a fake clock that only some calls see.)
  std::this_thread::sleep_for(std::chrono::milliseconds(RequestStaleMs));
  ASSERT_TRUE(board.StartBridge());
  std::optional<Answer> cut = board.AwaitAnswer(1, "R0000002.ANS");
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->exitCode, 99);
  EXPECT_EQ(cut->console, "ran /R\r\n\r\nZIBREL BRIDGE: THE BRIDGE STOPPED DURING THIS RUN; ITS OUTCOME IS UNKNOWN\r\n");
  EXPECT_EQ(board.AwaitAnswer(1, "R0000003.ANS")->console,
            "ZIBREL BRIDGE: REFUSED: THE REQUEST IS OLDER THAN ITS DOS SIDE WAITS\r\n");
  EXPECT_EQ(board.AwaitAnswer(1, "R0000004.ANS")->console, "ZIBREL BRIDGE: REFUSED: THE REQUEST WAS NEVER FINISHED\r\n");
  EXPECT_EQ(board.AwaitAnswer(1, "R0000004.ANS")->id, "5E22153624080004");
  // The run the killed bridge left goes on to its end; nothing ran again.
  for (int i = 0; i < 300 && Runs().rfind("finished\n") + 9 != Runs().size(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(RunCount(), 2) << Runs();
  EXPECT_EQ(Runs().substr(Runs().size() - 9), "finished\n");
}

TEST_F(Bridge, ASecondBridgeOnTheSameSpoolsDoesNotStartAndAMissingNodeIsAnswered) {
  std::string errors;
  ChildResult second = StartProgramApart(BRIDGE_BINARY, {"--config", board.ConfigPath()}, "/", {}, errors);
  EXPECT_EQ(second.exitCode, 1);
  EXPECT_EQ(errors, "zibrel-bridge: node 1: the spool " + board.SpoolPath(1) + " is served by another zibrel-bridge\n");

  fs::remove_all(board.NodePath(2));
  board.PutRequest(2, "R0000001.REQ", RequestText(Id1, "C:\\NODE2", "MYDOOR"));
  std::optional<Answer> answer = board.AwaitAnswer(2, "R0000001.ANS");
  ASSERT_TRUE(answer);
  const std::string why = "THE NODE DIRECTORY " + board.NodePath(2) + " CANNOT BE OPENED (No such file or directory)";
  EXPECT_EQ(answer->console, "ZIBREL BRIDGE: REFUSED: " + why + "\r\n");
  EXPECT_EQ(answer->exitCode, 99);
  EXPECT_NE(board.BridgeLog().find("node 2: R0000001.REQ refused, nothing run: " + why), std::string::npos);
  EXPECT_EQ(RunCount(), 0);
}

}  // namespace
}  // namespace zibrel::test
