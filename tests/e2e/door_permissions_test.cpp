// Door permissions with the real program: a door that changes what it may
// not, under refuse and under keep-host, against a second node whose door
// made only the changes it may; permissions a door keeps to; malformed
// files in every mode.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>
#include <optional>

#include "support/child_process.h"
#include "support/host_files.h"
#include "support/journal_lines.h"
#include "support/node_dir.h"

namespace zibrel::test {
namespace {

using namespace std::string_literals;

#ifdef FAKEDOOR_BINARY

// What a game door may do: its own section and where the caller has read to.
constexpr char GameDoor[] =
    "; the game keeps its scores in its section\r\n"
    "[MYDOOR]\r\n"
    "may-change = TPA section, last-read pointers\r\n"
    "otherwise = ";

// The game's own changes, and a security level it has no business with.
const std::vector<std::string> Permitted = {"--tpa-byte", "3=77", "--last-read", "5=4242", "--last-read", "70=9"};
const std::vector<std::string> Forbidden = {"--security", "250"};

class DoorPermissionsRun : public ::testing::Test {
 protected:
  void SetUp() override {
    for (NodeDir* n : {&node, &other}) {
      n->WriteAll(NodeFiles(shape));
      ASSERT_EQ(Run(*n, {"MYDOOR"}).exitCode, 0);
    }
    hostBefore = HostFiles(node);
  }

  std::map<std::string, std::string> Environment(const NodeDir& where, std::optional<std::string> doors) const {
    std::map<std::string, std::string> env = {{"ZIBREL_DRIVE_C", where.Path()},
                                              {"ZIBREL_DRIVE_L", logs.Path()},
                                              {"EXTUSER", "C:\\PCB\\EXTUSER"}};
    if (doors) env["ZIBREL_DOORS"] = *doors;
    return env;
  }
  RunResult Run(const NodeDir& where, const std::vector<std::string>& params,
                std::optional<std::string> doors = std::nullopt,
                std::map<std::string, std::string> more = {}) const {
    std::map<std::string, std::string> env = Environment(where, doors);
    env.insert(more.begin(), more.end());
    return where.Run(params, env);
  }
  static void Door(const NodeDir& where, std::vector<std::string> edits) {
    edits.push_back("--updated");
    ChildResult r = StartProgram(FAKEDOOR_BINARY, edits, where.Path(), {}, true);
    ASSERT_EQ(r.exitCode, 0) << r.output;
  }
  static std::vector<std::string> Both(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }
  // The host's files: everything but the door's own file.
  static std::map<std::string, std::string> HostFiles(const NodeDir& where) {
    std::map<std::string, std::string> files = where.Snapshot();
    files.erase("USERS.SYS");
    return files;
  }
  // The caller's security level as the door's file carries it; the host
  // keeps its low byte only.
  unsigned HostSecurityLevel() const {
    const std::string sys = node.Read("USERS.SYS");
    return uint8_t(sys[40 + 105]) | uint8_t(sys[40 + 106]) << 8;
  }
  // The door permissions file the package installs as an example.
  static std::string Example() {
    std::ifstream in(DOORS_EXAMPLE, std::ios::binary);
    EXPECT_TRUE(in) << DOORS_EXAMPLE;
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static std::string WithoutTimeStamp(std::string console) {
    size_t at = console.find("Zibrel executed on: ");
    if (at != std::string::npos) console.erase(at, console.find("\r\n", at) - at);
    return console;
  }

  NodeShape shape;
  NodeDir node, other, logs;
  std::map<std::string, std::string> hostBefore;
};

TEST_F(DoorPermissionsRun, RefuseWritesNothingAndNamesTheDoorAndTheField) {
  logs.Write("DOORS.INI", GameDoor + "refuse\r\n"s);
  Door(node, Both(Permitted, Forbidden));
  const std::map<std::string, std::string> afterDoor = node.Snapshot();
  RunResult r = Run(node, {"/R"}, "L:\\DOORS.INI");
  EXPECT_EQ(r.exitCode, 99) << r.stdoutBytes;
  EXPECT_NE(r.stdoutBytes.find("\a\a\r\nDOOR MYDOOR MAY NOT CHANGE: Security level; NOTHING WAS WRITTEN BACK\r\n"),
            std::string::npos)
      << r.stdoutBytes;
  EXPECT_EQ(node.Snapshot(), afterDoor);
}

// The host keeps the security level in USERS and in EXTUSER; the section
// and the last-read pointers are written as a door that left the level
// alone would have them written, on the other node without permissions.
// A door run with /C has no TPA name: the refusal names it as its section
// does, whichever section applies.
TEST_F(DoorPermissionsRun, RefuseNamesADoorRunWithSlashCAsItsSectionDoes) {
  for (const char* file : {"[/C]\nmay-change = Last-read pointers\notherwise = refuse\n",
                           "[MYDOOR]\n[*]\nmay-change = Last-read pointers\notherwise = refuse\n"}) {
    SCOPED_TRACE(file);
    logs.Write("DOORS.INI", file);
    NodeDir mail;
    mail.WriteAll(NodeFiles(shape));
    ASSERT_EQ(Run(mail, {"/C"}, "L:\\DOORS.INI").exitCode, 0);
    Door(mail, {"--city", "ELSEWHERE", "--last-read", "5=4242"});
    const std::map<std::string, std::string> afterDoor = mail.Snapshot();
    RunResult r = Run(mail, {"/R"}, "L:\\DOORS.INI");
    EXPECT_EQ(r.exitCode, 99);
    EXPECT_NE(r.stdoutBytes.find("\a\a\r\nDOOR /C MAY NOT CHANGE: City; NOTHING WAS WRITTEN BACK\r\n"), std::string::npos)
        << r.stdoutBytes;
    EXPECT_EQ(mail.Snapshot(), afterDoor);
  }
}

TEST_F(DoorPermissionsRun, KeepHostWritesThePermittedChangesAsADoorThatMadeOnlyThem) {
  logs.Write("DOORS.INI", GameDoor + "keep-host\r\n"s);
  Door(node, Both(Permitted, Forbidden));
  Door(other, Permitted);
  RunResult kept = Run(node, {"/R"}, "L:\\DOORS.INI", {{"ZIBREL_JOURNAL", "L:\\JOURNAL"}});
  RunResult plain = Run(other, {"/R"});
  ASSERT_EQ(kept.exitCode, 0) << kept.stdoutBytes;
  ASSERT_EQ(plain.exitCode, 0) << plain.stdoutBytes;
  EXPECT_NE(HostFiles(node), hostBefore);
  EXPECT_EQ(HostFiles(node), HostFiles(other));
  // One status line more than the plain run: the field kept, before the write-back.
  std::string expected = WithoutTimeStamp(plain.stdoutBytes);
  const std::string read = "Reading  USERS.SYS file.................\r\n";
  const size_t at = expected.find(read);
  ASSERT_NE(at, std::string::npos);
  expected.insert(at + read.size(), "Keeping the host's Security level.......\r\n");
  EXPECT_EQ(WithoutTimeStamp(kept.stdoutBytes), expected);

  std::vector<JournalLine> lines = JournalLines(logs.Read("JOURNAL"));
  ASSERT_EQ(lines.size(), 2u);
  const nlohmann::json& p = lines[0].json["permissions"];
  EXPECT_EQ(p["file"], "DOORS");
  EXPECT_EQ(p["name"], "L:\\DOORS.INI");
  EXPECT_TRUE(p["device"].is_number_unsigned() && p["index"].is_number_unsigned());
  EXPECT_EQ(p["door"], "MYDOOR");
  EXPECT_EQ(p["section"], "MYDOOR");
  EXPECT_EQ(p["otherwise"], "keep-host");
  EXPECT_EQ(p["decisions"], nlohmann::json::parse(R"([{"field":"Security level","decision":"kept"},
      {"field":"Last message read","decision":"carried"},{"field":"TPA section","decision":"carried"}])"));
#ifdef RESTORE_BINARY
  // The restore takes the entry as it takes any other, and puts back what it wrote.
#ifdef _WIN32
  const std::string journal = "L:\\JOURNAL";  // as zibrel-restore takes names there
#else
  const std::string journal = logs.Path() + "/JOURNAL";
#endif
  ChildResult restored = StartProgram(RESTORE_BINARY, {journal, "--entry", "1", "--apply"},
                                      logs.Path(), Environment(node, std::nullopt), true);
  EXPECT_EQ(restored.exitCode, 0) << restored.output;
  EXPECT_TRUE(HostFiles(node) == hostBefore) << "the restore did not put every host file back";
#endif
}

// Allow writes every change, as without a permissions file, and the entry
// names the security level as one a stricter file would have stopped.
TEST_F(DoorPermissionsRun, AllowCarriesEverythingAndNotesWhatTheSectionDoesNotList) {
  logs.Write("DOORS.INI", GameDoor + "allow\r\n"s);
  Door(node, Both(Permitted, Forbidden));
  Door(other, Both(Permitted, Forbidden));
  RunResult allowed = Run(node, {"/R"}, "L:\\DOORS.INI", {{"ZIBREL_JOURNAL", "L:\\JOURNAL"}});
  RunResult plain = Run(other, {"/R"});
  ASSERT_EQ(allowed.exitCode, 0) << allowed.stdoutBytes;
  ASSERT_EQ(plain.exitCode, 0) << plain.stdoutBytes;
  EXPECT_EQ(HostFiles(node), HostFiles(other));
  EXPECT_NE(HostFiles(node), hostBefore);
  std::string expected = WithoutTimeStamp(plain.stdoutBytes);
  const std::string read = "Reading  USERS.SYS file.................\r\n";
  const size_t at = expected.find(read);
  ASSERT_NE(at, std::string::npos);
  expected.insert(at + read.size(), "Allowed beyond may-change: Security level\r\n");
  EXPECT_EQ(WithoutTimeStamp(allowed.stdoutBytes), expected);

  std::vector<JournalLine> lines = JournalLines(logs.Read("JOURNAL"));
  ASSERT_EQ(lines.size(), 2u);
  const nlohmann::json& p = lines[0].json["permissions"];
  EXPECT_EQ(p["otherwise"], "allow");
  EXPECT_EQ(p["decisions"], nlohmann::json::parse(R"([{"field":"Security level","decision":"unlisted"},
      {"field":"Last message read","decision":"carried"},{"field":"TPA section","decision":"carried"}])"));
}

// Permissions a door keeps to change no byte of a run: the same files and
// the same console as without them; so does an empty variable, and a file
// with no section for the door and no [*]. What the host's files would not
// show is no change: a text written again with other filler bytes, a
// security level with the host's low byte, or a field that is never
// carried back.
TEST_F(DoorPermissionsRun, ADoorThatKeepsToItsPermissionsRunsAsWithoutThem) {
  const std::vector<std::string> edits = Both(Permitted, {"--city", "ELSEWHERE", "--security", "250"});
  struct Case {
    const char* what;
    std::string file;
    std::optional<std::string> variable;
    std::vector<std::string> edits;
  } cases[] = {
      {"the door keeps to its section", GameDoor + "refuse\r\nmay-change = City, security LEVEL\r\n"s,
       "L:\\DOORS.INI", edits},
      {"[*] lets it", "[*]\nmay-change = City, Security level, Last-read pointers, TPA section\n", "L:\\DOORS.INI",
       edits},
      {"no section for the door", "[OTHER]\nmay-change =\notherwise = refuse\n", "L:\\DOORS.INI", edits},
      {"the package's example lets a door keep its own section", Example(), "L:\\DOORS.INI", Permitted},
      {"an empty variable", "", "", edits},
      {"no change the host would show", "[MYDOOR]\notherwise = refuse\n", "L:\\DOORS.INI",
       {"--city", "", "--home-phone", "", "--last-call-date", "12345", "--ext-user-rec", "0", "--security",
        std::to_string(HostSecurityLevel() + 256)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    logs.Write("DOORS.INI", c.file);
    NodeDir a, b;
    for (NodeDir* n : {&a, &b}) {
      n->WriteAll(NodeFiles(shape));
      ASSERT_EQ(Run(*n, {"MYDOOR"}, c.variable).exitCode, 0);
      Door(*n, c.edits);
    }
    RunResult with = Run(a, {"/R"}, c.variable);
    RunResult without = Run(b, {"/R"});
    ASSERT_EQ(with.exitCode, 0) << with.stdoutBytes;
    EXPECT_EQ(WithoutTimeStamp(with.stdoutBytes), WithoutTimeStamp(without.stdoutBytes));
    EXPECT_EQ(a.Snapshot(), b.Snapshot());
  }
}

// A file that cannot be used stops the run with 99 in every mode: after
// the door nothing is written; before it no USERS.SYS is left, not even an
// earlier run's, so no door is opened whose changes would then be dropped.
TEST_F(DoorPermissionsRun, AMalformedFileWritesNothingAfterTheDoorAndOpensNoDoor) {
  struct Case {
    const char* what;
    std::string file;
    std::string message;  // after "DOOR PERMISSIONS FILE L:\DOORS.INI"
  } cases[] = {
      {"unknown field", "[MYDOOR]\nmay-change = City, Town\n", ", LINE 2: unknown field \"Town\""},
      {"unknown field in [*]", "[*]\nmay-change = Citty\n", ", LINE 2: unknown field \"Citty\""},
      {"unknown action", "[MYDOOR]\nmay-change = City\notherwise = ignore\n",
       ", LINE 3: unknown action \"ignore\" (refuse, keep-host or allow)"},
      {"a section twice", "[MYDOOR]\n; again\n[mydoor]\n", ", LINE 3: the section [mydoor] is there twice (first on line 1)"},
      {"a line too long", "[MYDOOR]\nmay-change = City" + std::string(240, ' ') + "\n",
       ", LINE 2: the line is longer than 255 characters"},
      {"binary bytes", "[MYDOOR]\nmay-change = City\n\x01\x02\x00\xFF\n"s,
       ", LINE 3: the byte 0x01 is no part of a text file"},
      {"an empty file", "", ", LINE 1: the file is empty"},
      {"a key outside a section", "may-change = City\n[MYDOOR]\n",
       ", LINE 1: the key \"may-change\" is outside a [DOOR] section"},
      {"an unknown key", "[MYDOOR]\nmay-write = City\n", ", LINE 2: unknown key \"may-write\" (may-change or otherwise)"},
  };
  Door(node, Permitted);
  const std::map<std::string, std::string> afterDoor = node.Snapshot();
  const std::map<std::string, std::string> otherHost = HostFiles(other);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    logs.Write("DOORS.INI", c.file);
    const std::string message = "DOOR PERMISSIONS FILE L:\\DOORS.INI" + c.message;
    RunResult r = Run(node, {"/R"}, "L:\\DOORS.INI");
    EXPECT_EQ(r.exitCode, 99);
    EXPECT_NE(r.stdoutBytes.find("\a\a\r\n" + message + "; NOTHING WAS WRITTEN BACK\r\n"), std::string::npos)
        << r.stdoutBytes;
    EXPECT_EQ(node.Snapshot(), afterDoor);

    for (const char* mode : {"MYDOOR", "/C"}) {
      SCOPED_TRACE(mode);
      ASSERT_EQ(Run(other, {mode}).exitCode, 0);  // an earlier run's USERS.SYS
      ASSERT_TRUE(other.Exists("USERS.SYS"));
      RunResult stopped = Run(other, {mode}, "L:\\DOORS.INI");
      EXPECT_EQ(stopped.exitCode, 99);
      const std::string stop = "\a\a\r\n" + message + "; NO USERS.SYS WAS BUILT\r\n";
      EXPECT_GE(stopped.stdoutBytes.size(), stop.size());
      EXPECT_EQ(stopped.stdoutBytes.substr(stopped.stdoutBytes.size() - std::min(stop.size(), stopped.stdoutBytes.size())),
                stop);
      EXPECT_FALSE(other.Exists("USERS.SYS"));
      EXPECT_EQ(HostFiles(other), otherHost);
    }
  }
}

TEST_F(DoorPermissionsRun, AFileThatCannotBeReadWritesNothing) {
  Door(node, Permitted);
  const std::map<std::string, std::string> afterDoor = node.Snapshot();
  RunResult r = Run(node, {"/R"}, "L:\\MISSING.INI");
  EXPECT_EQ(r.exitCode, 99);
  EXPECT_NE(r.stdoutBytes.find("DOOR PERMISSIONS FILE L:\\MISSING.INI CANNOT BE READ, DOS ERROR=2"), std::string::npos)
      << r.stdoutBytes;
  EXPECT_EQ(node.Snapshot(), afterDoor);

  RunResult before = Run(other, {"MYDOOR"}, "L:\\MISSING.INI");
  EXPECT_EQ(before.exitCode, 99);
  EXPECT_NE(before.stdoutBytes.find("\a\a\r\nDOOR PERMISSIONS FILE L:\\MISSING.INI CANNOT BE READ, DOS ERROR=2"),
            std::string::npos)
      << before.stdoutBytes;
  EXPECT_FALSE(other.Exists("USERS.SYS"));
}

#else
TEST(DoorPermissionsRun, NeedsTheScriptedDoor) { GTEST_SKIP() << "zibrel-fakedoor is not built"; }
#endif

}  // namespace
}  // namespace zibrel::test
