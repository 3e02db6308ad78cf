// Door permissions learned from the journal and held against it: a week of
// two doors journalled, the file --suggest-doors writes from it, the same
// doors run under that file, and a stricter file checked against the week.
#include <gtest/gtest.h>

#include "common/crc32c.h"
#include "inspect_node.h"
#include "tools/inspect/door_journal.h"

namespace zibrel::test {
namespace {

// What a door changed, as a may-change list names it: the groups where
// they cover what changed, and never wider.
TEST(DoorMayChangeNames, AGroupStandsOnlyForAllItsMembers) {
  DoorUnits allFlags, someFlags;
  for (size_t n = 0; n < BitSetCount; ++n) allFlags.set(FirstBitSetUnit + n);
  someFlags.set(FirstBitSetUnit + 1).set(FirstBitSetUnit + 3);
  DoorUnits lastRead;
  lastRead.set(LastReadUnit).set(1).set(TpaSectionUnit);
  const struct {
    DoorUnits units;
    std::vector<std::string> names;
  } cases[] = {
      {allFlags, {"Conference flags"}},
      {someFlags, {"Conference bit set 2", "Conference bit set 4"}},
      {lastRead, {"City", "Last-read pointers", "TPA section"}},
      {DoorUnits{}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(inspect::MayChangeNames(c.units), c.names);
    // Each list reads back as the same units.
    DoorUnits back;
    for (const std::string& name : c.names) back |= *DoorUnitsNamed(name);
    EXPECT_EQ(back, c.units);
  }
}

}  // namespace
}  // namespace zibrel::test

#if defined(MKNODE_BINARY) && defined(FAKEDOOR_BINARY)

namespace zibrel::test {
namespace {

constexpr char JournalKey[] = "ZIBREL_JOURNAL";
constexpr const char* HostFileNames[] = {"USERS", "EXTUSER", "USERS.INF"};

// A sample node whose door cycles are journalled in J.
class JournalNode {
 public:
  void Make() const { ASSERT_EQ(RunProgram(MKNODE_BINARY, top.Path(), {"node"}, {}).exitCode, 0); }

  // One door cycle: zibrel DOOR, the scripted door's edits, zibrel /R.
  RunResult Cycle(const std::string& door, std::vector<std::string> edits,
                  std::map<std::string, std::string> env) const {
    env.emplace(JournalKey, "J");
    EXPECT_EQ(RunProgram(ZIBREL_BINARY, dir, {door}, env).exitCode, 0);
    edits.push_back("--updated");
    EXPECT_EQ(RunProgram(FAKEDOOR_BINARY, dir, edits, {}).exitCode, 0);
    return RunProgram(ZIBREL_BINARY, dir, {"/R"}, env);
  }
  std::string Journal() const { return top.Read("node/J"); }
  void SetJournal(const std::string& text) const { top.Write("node/J", text); }
  RunResult Inspect(const std::vector<std::string>& params, const std::map<std::string, std::string>& env = {}) const {
    return RunProgram(ZIBREL_INSPECT_BINARY, dir, params, env);
  }

  // Each write-back entry dated a day of the week of 2026-12-21 in turn, as
  // if the run had been then: the same length, so every offset stays, and
  // the line sealed again.
  void SpreadOverTheWeek() const {
    std::string text = Journal(), out;
    int day = 21;
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find('\n', at);
      std::string line = text.substr(at, end - at);
      if (line.find("\"type\":\"write-back\"") != std::string::npos) {
        const size_t time = line.find("\"time\":\"") + 8;
        line.replace(time, 19, "2026-12-" + std::to_string(day++) + "T20:00:00");
        const size_t seal = line.rfind(",\"crc32c\":\"");
        line = line.substr(0, seal) + ",\"crc32c\":\"" + Crc32cHex(line.substr(0, seal)) + "\"}";
      }
      out += line + "\n";
      at = end + 1;
    }
    SetJournal(out);
  }

  NodeDir top;
  std::string dir = top.Path() + "/node";
};

class DoorJournal : public ::testing::Test, public JournalNode {
 protected:
  void SetUp() override { Make(); }
};

const std::vector<std::string> MyDoorEdits[] = {
    {"--city", "DENVER, CO", "--last-read", "3=101"},
    {"--city", "BOULDER, CO", "--last-read", "3=102"},
    {"--city", "GOLDEN, CO", "--last-read", "44=7"},
};
std::vector<std::string> MailerEdits(int n) { return {"--security", std::to_string(120 + n)}; }

// The week: MYDOOR three times (city and a last-read pointer), /C twice
// (the security level); then a MYDOOR run that raised the level but stopped
// part way, and one whose outcome never came: neither may teach anything.
class AWeekOfTwoDoors : public DoorJournal {
 protected:
  void SetUp() override {
    DoorJournal::SetUp();
    for (size_t n = 0; n < 3; ++n) {
      ASSERT_EQ(Cycle("MYDOOR", MyDoorEdits[n], {}).exitCode, 0);
      if (n < 2) {
        ASSERT_EQ(Cycle("/C", MailerEdits(int(n)), {}).exitCode, 0);
      }
    }
    ASSERT_EQ(Cycle("MYDOOR", {"--security", "200"}, {}).exitCode, 0);
    ASSERT_EQ(Cycle("MYDOOR", {"--page-length", "44"}, {}).exitCode, 0);
    std::string text = Journal();
    // The last outcome taken away, the one before made a stop.
    text.erase(text.rfind("{\"journal\":2,\"type\":\"outcome\""));
    const size_t stopped = text.rfind("\"outcome\":\"completed\"");
    ASSERT_NE(stopped, std::string::npos);
    const size_t lineStart = text.rfind('\n', stopped) + 1, lineEnd = text.find('\n', stopped);
    std::string line = text.substr(lineStart, lineEnd - lineStart);
    line.replace(line.find("\"outcome\":\"completed\""), 21, "\"outcome\":\"stopped\",\"message\":\"WRITE FAILURE\"");
    const size_t seal = line.rfind(",\"crc32c\":\"");
    line = line.substr(0, seal) + ",\"crc32c\":\"" + Crc32cHex(line.substr(0, seal)) + "\"}";
    SetJournal(text.substr(0, lineStart) + line + text.substr(lineEnd));
    SpreadOverTheWeek();
#ifdef RESTORE_BINARY
    // The stopped write-back put back: a restore of the security level,
    // which MYDOOR must not learn from it either.
    RunResult restored = RunProgram(RESTORE_BINARY, dir, {"J", "--entry", "6", "--apply"}, {});
    ASSERT_EQ(restored.exitCode, 0) << restored.stdoutBytes;
    restores = 1;
#endif
  }
  int restores = 0;
};

constexpr char Suggested[] =
    "; Door permissions learned by zibrel-inspect --suggest-doors from the journal J\r\n"
    "; from 5 completed write-backs of 2 doors; not learned from: 1 write-back that stopped part way, "
    "1 without an outcome, 0 restores.\r\n"
    "; A door may change only what it changed in those write-backs; read each section\r\n"
    "; before you use the file, and check it with zibrel-inspect --check-doors FILE --journal.\r\n"
    "\r\n"
    "; MYDOOR: learned from 3 write-backs, 2026-12-21 to 2026-12-25\r\n"
    "[MYDOOR]\r\n"
    "may-change = City, Last-read pointers\r\n"
    "otherwise = keep-host\r\n"
    "\r\n"
    "; /C: learned from 2 write-backs, 2026-12-22 to 2026-12-24\r\n"
    "[/C]\r\n"
    "may-change = Security level\r\n"
    "otherwise = keep-host\r\n";

TEST_F(AWeekOfTwoDoors, TheSuggestedFilePassesAndCarriesTheSameChangesButNotANewOne) {
  RunResult suggested = Inspect({"--suggest-doors", "J"});
  ASSERT_EQ(suggested.exitCode, 0);
  std::string expected = Suggested;
  if (restores == 1) expected.replace(expected.find("0 restores"), 10, "1 restore");
  EXPECT_EQ(suggested.stdoutBytes, expected);
  top.Write("node/DOORS.INI", suggested.stdoutBytes);

  RunResult checked = Inspect({"--check-doors", "DOORS.INI", "--journal", "J"});
  EXPECT_EQ(checked.exitCode, 0) << checked.stdoutBytes;
  EXPECT_NE(checked.stdoutBytes.find("Not judged: 2 write-backs that stopped part way or whose outcome is unknown\n"
                                     "  [MYDOOR] (section [MYDOOR], otherwise keep-host): 3 write-backs\n"
                                     "    Carried whole                      3 (entries 1, 3, 5)\n"
                                     "  [/C] (section [/C], otherwise keep-host): 2 write-backs\n"
                                     "    Carried whole                      2 (entries 2, 4)\n"),
            std::string::npos)
      << checked.stdoutBytes;

  // The same changes under the file: written back as without it, on a
  // second node with the same host files and no permissions file.
  JournalNode plain;
  plain.Make();
  const std::map<std::string, std::string> doors = {{"ZIBREL_DOORS", "DOORS.INI"}};
  for (const auto& [door, edits] : {std::pair{"MYDOOR", MyDoorEdits[0]}, std::pair{"/C", MailerEdits(5)}}) {
    SCOPED_TRACE(door);
    for (const char* file : HostFileNames) plain.top.Write(std::string("node/") + file, top.Read(std::string("node/") + file));
    RunResult with = Cycle(door, edits, doors);
    RunResult without = plain.Cycle(door, edits, {});
    ASSERT_EQ(with.exitCode, 0) << with.stdoutBytes;
    ASSERT_EQ(without.exitCode, 0) << without.stdoutBytes;
    EXPECT_EQ(with.stdoutBytes.find("Keeping"), std::string::npos) << with.stdoutBytes;
    for (const char* file : HostFileNames)
      EXPECT_TRUE(top.Read(std::string("node/") + file) == plain.top.Read(std::string("node/") + file)) << file;
  }
  // MYDOOR raising the security level is not carried.
  const std::string users = top.Read("node/USERS");
  RunResult raised = Cycle("MYDOOR", {"--security", "250"}, doors);
  EXPECT_EQ(raised.exitCode, 0);
  EXPECT_NE(raised.stdoutBytes.find("Keeping the host's Security level"), std::string::npos) << raised.stdoutBytes;
  EXPECT_TRUE(top.Read("node/USERS") == users) << "the raised level reached USERS";
}

TEST_F(AWeekOfTwoDoors, TheChoiceOfWriteBacksAndTheActionAreTheSysops) {
  RunResult mailer = Inspect({"--suggest-doors", "J", "--door", "/c", "--otherwise", "refuse"});
  ASSERT_EQ(mailer.exitCode, 0);
  EXPECT_EQ(mailer.stdoutBytes.substr(mailer.stdoutBytes.find("\r\n\r\n") + 4),
            "; /C: learned from 2 write-backs, 2026-12-22 to 2026-12-24\r\n"
            "[/C]\r\n"
            "may-change = Security level\r\n"
            "otherwise = refuse\r\n");
  RunResult late = Inspect({"--suggest-doors", "J", "--since", "2026-12-24", "--until", "2026-12-25"});
  ASSERT_EQ(late.exitCode, 0);
  EXPECT_NE(late.stdoutBytes.find("; MYDOOR: learned from 1 write-back, on 2026-12-25 (seen only once: "),
            std::string::npos)
      << late.stdoutBytes;
  EXPECT_NE(late.stdoutBytes.find("[MYDOOR]\r\nmay-change = City, Last-read pointers\r\n"), std::string::npos);
  EXPECT_NE(late.stdoutBytes.find("; /C: learned from 1 write-back, on 2026-12-24"), std::string::npos);
  for (const std::vector<std::string>& wrong :
       {std::vector<std::string>{"--suggest-doors", "J", "--otherwise", "ignore"},
        {"--suggest-doors", "J", "--json"},
        {"--suggest-doors", "J", "--journal", "J"},
        {"--since", "2026-12-24"},
        {"--suggest-doors", "J", "--check-doors", "DOORS.INI"}}) {
    SCOPED_TRACE(wrong[0] + " " + wrong.back());
    EXPECT_EQ(Inspect(wrong).exitCode, 2);
  }
  // A journal that cannot be read makes no file; a damaged line is named
  // and the rest learned from.
  RunResult missing = Inspect({"--suggest-doors", "NOSUCH"});
  EXPECT_EQ(missing.exitCode, 2);
  EXPECT_EQ(missing.stdoutBytes, "");
  SetJournal("{\"journal\":2,\"type\":\"write-back\"}\n" + Journal());
  std::string errors;
  RunResult damaged = RunProgram(ZIBREL_INSPECT_BINARY, dir, {"--suggest-doors", "J"}, {}, {std::nullopt, &errors});
  EXPECT_EQ(damaged.exitCode, 1);
  EXPECT_NE(errors.find("J: line at byte 0 is not the line that was written: its checksum fails"), std::string::npos)
      << errors;
  EXPECT_NE(damaged.stdoutBytes.find("[MYDOOR]\r\nmay-change = City, Last-read pointers\r\n"), std::string::npos);
}

TEST_F(AWeekOfTwoDoors, AStricterFileNamesTheDoorTheFieldAndTheEntries) {
  top.Write("node/STRICT.INI",
            "[MYDOOR]\nmay-change = City\notherwise = refuse\n[*]\nmay-change = Page length\notherwise = allow\n");
  RunResult text = Inspect({"--check-doors", "STRICT.INI", "--journal", "J"});
  EXPECT_EQ(text.exitCode, 1);
  EXPECT_NE(text.stdoutBytes.find("  [MYDOOR] (section [MYDOOR], otherwise refuse): 3 write-backs\n"
                                  "    Carried whole                      0\n"
                                  "    Not carried whole                  3 (entries 1, 3, 5)\n"
                                  "    Last message read                  refused (nothing written back) in entries "
                                  "1, 3, 5\n"),
            std::string::npos)
      << text.stdoutBytes;
  EXPECT_NE(text.stdoutBytes.find("  [/C] (section [*], otherwise allow): 2 write-backs\n"
                                  "    Carried whole                      2 (entries 2, 4)\n"
                                  "    Security level                     carried, noted as unlisted, in entries 2, 4\n"
                                  "  In all, 2 of 5 write-backs would have been carried whole\n"),
            std::string::npos)
      << text.stdoutBytes;

  int exitCode = -1;
  Json j = InspectJsonIn(dir, {"--check-doors", "STRICT.INI", "--journal", "J"}, {}, &exitCode)["doors"]["journal"];
  EXPECT_EQ(exitCode, 1);
  EXPECT_EQ(j["writeBacks"], 5);
  EXPECT_EQ(j["notJudged"], 2);
  const Json& mydoor = j["doors"][0];
  EXPECT_EQ(mydoor["door"], "MYDOOR");
  EXPECT_EQ(mydoor["otherwise"], "refuse");
  ASSERT_EQ(mydoor["fields"].size(), 1u);
  EXPECT_EQ(mydoor["fields"][0]["field"], "Last message read");
  EXPECT_EQ(mydoor["fields"][0]["decision"], "refused");
  ASSERT_EQ(mydoor["fields"][0]["entries"].size(), 3u);
  const std::string id = mydoor["fields"][0]["entries"][2]["id"];
  EXPECT_EQ(mydoor["fields"][0]["entries"][2]["number"], 5);
  EXPECT_EQ(mydoor["notCarriedWhole"][2]["id"], id);
  EXPECT_NE(Journal().find("\"id\":\"" + id + "\""), std::string::npos) << id;
}

// A journal's door names come from outside: one no section line can give
// back (a control byte, "*", a blank first) gets a comment and no section,
// and the file stays one zibrel /R reads.
TEST_F(DoorJournal, ANameNoSectionCanGiveIsACommentAndTheFileStillReads) {
  ASSERT_EQ(Cycle("MYDOOR", {"--city", "ELSEWHERE"}, {}).exitCode, 0);
  const std::string entry = Journal().substr(0, Journal().find('\n'));
  const std::string outcome = Journal().substr(entry.size() + 1);
  std::string text;
  char idDigit = 'a';
  for (const char* name : {"BAD\\u000aNAME", "*", " LEADING", "GOOD]ONE"}) {
    std::string line = entry;
    line.replace(line.find("\"tpa\":\"MYDOOR\""), 14, std::string("\"tpa\":\"") + name + "\"");
    // Each its own id, and its outcome naming it.
    const size_t id = line.find("\"id\":\"") + 6;
    line[id] = idDigit++;
    const size_t seal = line.rfind(",\"crc32c\":\"");
    line = line.substr(0, seal) + ",\"crc32c\":\"" + Crc32cHex(line.substr(0, seal)) + "\"}";
    std::string done = outcome.substr(0, outcome.find('\n'));
    const size_t named = done.find("\"entryId\":\"") + 11;
    done[named] = line[id];
    const size_t doneSeal = done.rfind(",\"crc32c\":\"");
    done = done.substr(0, doneSeal) + ",\"crc32c\":\"" + Crc32cHex(done.substr(0, doneSeal)) + "\"}";
    text += line + "\n" + done + "\n";
  }
  SetJournal(text);
  RunResult suggested = Inspect({"--suggest-doors", "J"});
  ASSERT_EQ(suggested.exitCode, 0) << suggested.stdoutBytes;
  const std::string& out = suggested.stdoutBytes;
  EXPECT_NE(out.find("; BAD?NAME: learned from 1 write-back"), std::string::npos) << out;
  EXPECT_NE(out.find("; no section for this door: its name holds a control byte;"), std::string::npos) << out;
  EXPECT_NE(out.find("; no section for this door: [*] is the section of every other door;"), std::string::npos);
  EXPECT_NE(out.find("; no section for this door: its name begins with a blank;"), std::string::npos);
  EXPECT_NE(out.find("\r\n[GOOD]ONE]\r\nmay-change = City\r\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("\n["), out.rfind("\n[")) << "one section only";
  top.Write("node/DOORS.INI", out);
  EXPECT_EQ(Inspect({"--check-doors", "DOORS.INI"}).exitCode, 0);
}

// Each kind of change a door makes, learned from one write-back: under the
// suggested file with otherwise = refuse the same change is carried, so the
// learned name covers everything zibrel /R counts as that change.
TEST_F(DoorJournal, EveryKindOfChangeIsLearnedAsTheWriteBackJudgesIt) {
  const struct {
    const char* door;
    std::vector<std::string> edits;
    const char* mayChange;
  } cases[] = {
      {"MYDOOR", {"--conf-bit", "1:3=1", "--conf-bit", "2:50=1"}, "Conference bit set 1, Conference bit set 2"},
      {"MYDOOR", {"--conf-bit", "6:45=1", "--conf-bit", "3:45=1"}, "Conference bit set 3, Conference bit set 6"},
      {"MYDOOR", {"--conf-bit", "4:45=1", "--conf-bit", "5:10=1"}, "Conference bit set 4, Conference bit set 5"},
      {"MYDOOR", {"--last-read", "55=9", "--tpa-byte", "3=77"}, "Last-read pointers, TPA section"},
      {"MYDOOR", {"--messages-left", "12345", "--last-conf", "300"}, "Last conference, Messages left"},
      {"/C", {"--password", "SECRET", "--bytes-today", "999"}, "Password, Bytes downloaded today"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mayChange);
    SetJournal("");
    std::map<std::string, std::string> before;
    for (const char* file : HostFileNames) before[file] = top.Read(std::string("node/") + file);
    ASSERT_EQ(Cycle(c.door, c.edits, {}).exitCode, 0);
    RunResult suggested = Inspect({"--suggest-doors", "J", "--otherwise", "refuse"});
    ASSERT_EQ(suggested.exitCode, 0);
    EXPECT_NE(suggested.stdoutBytes.find("\r\nmay-change = " + std::string(c.mayChange) + "\r\n"), std::string::npos)
        << suggested.stdoutBytes;
    top.Write("node/DOORS.INI", suggested.stdoutBytes);
    // The host's files as they were, so that the door's edits are changes again.
    for (const auto& [file, bytes] : before) top.Write("node/" + file, bytes);
    RunResult again = Cycle(c.door, c.edits, {{"ZIBREL_DOORS", "DOORS.INI"}});
    EXPECT_EQ(again.exitCode, 0) << again.stdoutBytes;
    bool written = false;
    for (const auto& [file, bytes] : before) written = written || top.Read("node/" + file) != bytes;
    EXPECT_TRUE(written) << "the change under the file was not written back";
  }
}

}  // namespace
}  // namespace zibrel::test

#endif
