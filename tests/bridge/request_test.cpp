// The request reader: what a DOS side writes is taken, and every other file
// is refused or, while it may still be being written, waited for.
#include <gtest/gtest.h>

#include "bridge/bridge_board.h"
#include "tools/bridge/config.h"
#include "tools/bridge/request.h"

namespace zibrel::bridge {
namespace {

using test::RequestText;

// Exercises three text formats of the bridge on strings held in memory: the request a DOS side
// writes, the framed answer sent back, and the board's configuration. A request ends as Whole,
// Refused or Unfinished, and the tests pin both the state and the exact problem text.
// Configuration tests check the parsed values and the mapping between host paths and DOS names,
// which depends on the ZIBREL_DRIVE_X settings. The cases share one well-formed ID, so a refusal
// can be checked for whether it still carries it.
constexpr const char* Id = "5E22153624080001";

TEST(Request, TakesTheFirstWordOfTheTailAndTheTwoVariables) {
  // Leading blanks of the tail are skipped and everything after its first word is dropped, so the
  // quoted text and /R must not reach the argument.
  RequestReading r = ReadRequest(RequestText(Id, "C:\\PCB\\NODE1", "  MYDOOR \"a b\" /R", "C:\\PCB\\EXTUSER", "1"));
  ASSERT_EQ(r.state, RequestState::Whole) << r.problem;
  EXPECT_EQ(r.request.id, Id);
  EXPECT_EQ(r.request.directory, "C:\\PCB\\NODE1");
  EXPECT_EQ(r.request.argument, "MYDOOR");
  EXPECT_EQ(r.request.extuser, "C:\\PCB\\EXTUSER");
  EXPECT_EQ(r.request.retryCount, "1");

  // Empty values are still valid as long as their lines are present; only a missing line is a
  // refusal.
  r = ReadRequest(RequestText(Id, "C:\\", "", "", ""));
  ASSERT_EQ(r.state, RequestState::Whole) << r.problem;
  EXPECT_EQ(r.request.argument, "");
  EXPECT_EQ(r.request.extuser, "");
}

TEST(Request, RefusesWhatTheDosSideNeverWrites) {
  // Serves as raw material for the broken cases: cutting 5 bytes removes the closing END line with
  // its CR LF, and starting at byte 16 skips the text ZIBREL REQUEST 1 so another version can be
  // put in front.
  const std::string good = RequestText(Id, "C:\\NODE1", " /R");
  // Exactly at the limit, so one more A gives 128 bytes and is refused, while this string itself
  // is accepted at the end of the test.
  const std::string longest(MaxValueBytes, 'A');
  struct Case {
    std::string bytes;
    std::string problem;
  } cases[] = {
      {std::string(MaxRequestBytes + 1, 'A'), "larger than 1024 bytes"},
      {"GET / HTTP/1.0\r\nEND\r\n", "not a request"},
      {RequestText("5e22153624080001", "C:\\", ""), "ID is not 16 hexadecimal digits"},
      {RequestText("5E2215362408", "C:\\", ""), "ID is not 16 hexadecimal digits"},
      {RequestText(Id, "NODE1", ""), "DIR is not a DOS drive and directory"},
      {RequestText(Id, "C:\\" + std::string(65, 'N'), ""), "DIR longer than 67 bytes"},
      {RequestText(Id, "C:\\", longest + "A"), "ARGS longer than 127 bytes"},
      {RequestText(Id, "C:\\", "MY\x01" "DOOR"), "ARGS holds a control character"},
      {RequestText(Id, "C:\\", "MYDOOR\rRETRY_COUNT 1"), "ARGS holds a control character"},
      {RequestText(Id, "C:\\", "/R", "X\x7f"), "EXTUSER holds a control character"},
      {"ZIBREL REQUEST 1\r\nID " + std::string(Id) + "\r\nARGS /R\r\nDIR C:\\\r\nEXTUSER \r\nRETRY_COUNT \r\nEND\r\n",
       "line DIR expected"},
      {"ZIBREL REQUEST 1\r\nID " + std::string(Id) + "\r\nDIR C:\\\r\nARGS /R\r\nEND\r\n", "line EXTUSER expected"},
      {good.substr(0, good.size() - 5) + "ZIBREL /C\r\nEND\r\n", "END expected after RETRY_COUNT"},
      {good + "END\r\n", "END expected after RETRY_COUNT"},
      {"ZIBREL REQUEST 2" + good.substr(16), "not a request"},
  };
  for (const Case& c : cases) {
    RequestReading r = ReadRequest(c.bytes);
    EXPECT_EQ(r.state, RequestState::Refused) << c.problem;
    EXPECT_EQ(r.problem, c.problem);
    // A refusal is addressed to the ID only when the DOS side could have written it.
    const bool goodId = c.bytes.rfind("ZIBREL REQUEST 1\r\nID " + std::string(Id) + "\r\n", 0) == 0;
    // The ID survives a fault in a later line, such as ARGS before DIR, but stays empty when the
    // size, first line or ID itself is at fault.
    EXPECT_EQ(r.request.id, goodId ? Id : "") << c.problem;
  }
  // The longest values the DOS side can write are taken.
  EXPECT_EQ(ReadRequest(RequestText(Id, "C:\\" + std::string(64, 'N'), longest, longest, longest)).state,
            RequestState::Whole);
}

TEST(Request, IsUnfinishedUntilItsEndLine) {
  const std::string whole = RequestText(Id, "C:\\NODE1", "MYDOOR");
  // The cuts leave nothing, part of the first line, an END line reduced to EN, and one lacking
  // just its final LF. None may be refused, since the writer may still be adding bytes.
  for (size_t size : {size_t{0}, size_t{10}, whole.size() - 3, whole.size() - 1})
    EXPECT_EQ(ReadRequest(whole.substr(0, size)).state, RequestState::Unfinished) << size;
  EXPECT_EQ(ReadRequest(whole).state, RequestState::Whole);
}

TEST(Request, NamesAreTheDosSidesOwn) {
  std::string answer;
  // The answer name keeps the stem of the request name and changes only the extension.
  EXPECT_TRUE(IsRequestName("R60AEB29.REQ", answer));
  EXPECT_EQ(answer, "R60AEB29.ANS");
  // Matching is exact: letter case, stem length, first letter and extension all count, and a path
  // in front or a character behind spoils the name.
  for (const char* name : {"r60aeb29.req", "R60AEB2.REQ", "R60AEB29.REQ~", "../R60AEB29.REQ", "R60AEb29.REQ",
                           "X60AEB29.REQ", "R60AEB29.ANS"})
    EXPECT_FALSE(IsRequestName(name, answer)) << name;
  EXPECT_TRUE(IsAnswerName("R60AEB29.ANS"));
}

TEST(Answer, FramesCarryAnyConsoleBytesAndEndWithTheExitCode) {
  std::string console;
  // 7 shares no factor with 256, so the first 256 steps already produce every byte value,
  // including NUL, CR and LF.
  for (int i = 0; i < 700; ++i) console += static_cast<char>(i * 7);
  // The alive frame must add nothing to the decoded console and must not count as the end.
  const std::string bytes = AnswerHeader(Id) + ConsoleFrames(console) + AliveFrame() + ExitFrame(99);
  test::Answer decoded = test::DecodeAnswer(bytes);
  EXPECT_EQ(decoded.id, Id);
  EXPECT_EQ(decoded.console, console);
  EXPECT_EQ(decoded.exitCode, 99);
  EXPECT_TRUE(AnswerIsFinished(bytes));
  // Every cut is shorter than the whole, so the exit frame is never complete, wherever in a frame
  // the cut falls.
  for (size_t cut = 0; cut < bytes.size(); cut += 37) EXPECT_FALSE(AnswerIsFinished(bytes.substr(0, cut))) << cut;
}

TEST(Config, ReadsTheNodesAndNamesTheirDosDirectories) {
  std::string problem;
  Config config = ParseConfig(
      "# a board\nzibrel = /opt/zibrel\nZIBREL_DRIVE_C = /srv/bbs/c/\nZIBREL_DRIVE_D = /srv/bbs/c/pcb/node2\n"
      "ZIBREL_JOURNAL = C:\\PCB\\ZIBREL.JNL\n\n[node 1]\nspool = /srv/spool/1\ndirectory = /srv/bbs/c/PCB/Node1\n"
      "[node 2]\r\nspool = /srv/spool/2\r\ndirectory = /srv/bbs/c/pcb/node2\r\n",
      problem);
  // Stops here on a parse problem, because the lookups below rely on the settings being present.
  ASSERT_EQ(problem, "");
  EXPECT_EQ(config.zibrel, "/opt/zibrel");
  // The trailing slash in the setting is dropped.
  EXPECT_EQ(config.variables.at("ZIBREL_DRIVE_C"), "/srv/bbs/c");
  EXPECT_EQ(config.variables.at("ZIBREL_JOURNAL"), "C:\\PCB\\ZIBREL.JNL");
  ASSERT_EQ(config.nodes.size(), 2u);
  // The part below the drive's directory is turned to upper case and backslashes: PCB/Node1
  // becomes PCB\NODE1.
  EXPECT_EQ(config.nodes[0].dosDirectory, "C:\\PCB\\NODE1");
  EXPECT_EQ(config.nodes[1].dosDirectory, "D:\\");  // the drive that holds it most closely
  EXPECT_TRUE(SameDosDirectory("c:\\pcb\\node1\\", "C:\\PCB\\NODE1"));
  EXPECT_FALSE(SameDosDirectory("C:\\PCB\\NODE10", "C:\\PCB\\NODE1"));
  // Sharing the leading text /srv/bbs/c is not enough; a drive's directory must match whole path
  // components, so cc lies outside it.
  EXPECT_EQ(DosNameOf("/srv/bbs/cc/PCB", config.variables), "");
}

TEST(Config, AnExtuserNameFromARequestStaysOnTheBoardsDrives) {
  const std::map<std::string, std::string> drives{{"ZIBREL_DRIVE_C", "/srv/bbs/c"}};
  // A bare file name is accepted without a drive, and letter case does not matter.
  for (const char* name : {"C:\\PCB\\EXTUSER", "c:\\pcb\\extuser", "EXTUSER", "C:\\EXTUSER.DAT"})
    EXPECT_TRUE(IsBoardDosName(name, drives)) << name;
  // Refused are drives not in the map, paths not starting at a drive's root, parent steps, forward
  // slashes, empty components and names with no file part.
  for (const char* name : {"/etc/passwd", "D:\\PCB\\EXTUSER", "C:PCB\\EXTUSER", "C:\\PCB\\..\\..\\EXTUSER",
                           "..\\..\\..\\etc\\passwd", "PCB\\EXTUSER", "C:\\PCB\\\\EXTUSER", "C:\\", "..",
                           "C:\\PCB/../EXTUSER", "\\PCB\\EXTUSER"})
    EXPECT_FALSE(IsBoardDosName(name, drives)) << name;
}

TEST(Config, SaysWhatIsWrongAndWhere) {
  const std::string node = "[node 1]\nspool = /s/1\ndirectory = /c/N1\n";
  struct Case {
    std::string text;
    std::string problem;
  } cases[] = {
      {"ZIBREL_DRIVE_C = /c\n", "no [node NAME] section"},
      {"ZIBREL_DRIVE_C = /c\nPATH = /tmp\n" + node, "line 2: unknown setting PATH"},
      {"ZIBREL_DRIVE_C = c\n" + node, "line 1: ZIBREL_DRIVE_C must be an absolute path"},
      {"zibrel = zibrel\n", "line 1: zibrel must be an absolute path"},
      {"ZIBREL_DRIVE_C = /c\n[node 1]\nspool = /s/1\n", "node 1: both spool and directory are needed"},
      {"ZIBREL_DRIVE_C = /c\n[node 1]\nzibrel = /bin/sh\n", "line 3: unknown setting zibrel in a node's section"},
      {"ZIBREL_DRIVE_C = /c\n[node ../1]\n", "line 2: a node's name is 1 to 16 letters, digits, '-' or '_'"},
      {"ZIBREL_DRIVE_C = /c\n[nodes]\n", "line 2: a section is [node NAME]"},
      {"ZIBREL_DRIVE_C = /c\nnonsense\n", "line 2: expected NAME = VALUE"},
      {"ZIBREL_DRIVE_D = /d\n" + node, "node 1: its directory /c/N1 lies on no drive that a ZIBREL_DRIVE_X names"},
      {"ZIBREL_DRIVE_C = /c\n" + node + "[node 2]\nspool = /s/1\ndirectory = /c/N2\n",
       "nodes 1 and 2 share one spool"},
      {"ZIBREL_DRIVE_C = /c\n" + node + node, "line 5: node 1 is there twice"},
  };
  for (const Case& c : cases) {
    std::string problem;
    ParseConfig(c.text, problem);
    // Compares the whole message, so the line number or node name is checked along with the
    // wording.
    EXPECT_EQ(problem, c.problem) << c.text;
  }
}

}  // namespace
}  // namespace zibrel::bridge
