// zibrel-inspect on nodes that zibrel-mknode writes: the two tools and
// zibrel agree on every file of the node, and the preview on what a door's
// edit by zibrel-fakedoor leaves out.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "inspect_node.h"

#ifdef MKNODE_BINARY

namespace zibrel::test {
namespace {

struct Geometry {
  std::vector<std::string> options;
  std::string door;  // the command-line parameter of zibrel before the door
  int confCount;
};

TEST(InspectMknodeNode, EveryFileReadsAndTheUntouchedDoorFileWritesNothing) {
  const Geometry geometries[] = {
      {{}, "MYDOOR", 60},
      {{"--users", "3", "--extra-confs", "0", "--apps", "0", "--caller", "3"}, "/C", 40},
      {{"--extra-confs", "300"}, "TRIVIA", 340},
  };
  for (const Geometry& g : geometries) {
    NodeDir top;
    std::vector<std::string> params = g.options;
    params.push_back("node");
    ASSERT_EQ(RunProgram(MKNODE_BINARY, top.Path(), params, {}).exitCode, 0);
    std::string dir = top.Path() + "/node";
    ASSERT_EQ(RunProgram(ZIBREL_BINARY, dir, {g.door}, {}).exitCode, 0) << g.door;

    int exitCode = -1;
    Json json = InspectJsonIn(dir, {}, {}, &exitCode);
    ASSERT_FALSE(json.is_discarded()) << g.door;
    EXPECT_EQ(exitCode, 0) << g.door << ": " << json["problems"].dump();
    EXPECT_EQ(json["problems"], Json::array()) << g.door;
    EXPECT_EQ(json["users"]["fields"]["name"], json["pcboardSys"]["fields"]["userName"]) << g.door;
    EXPECT_EQ(json["extUser"]["fields"]["name"], json["users"]["fields"]["name"]) << g.door;
    EXPECT_EQ(json["usersSys"]["header"]["confCount"], g.confCount) << g.door;
    EXPECT_EQ(json["usersSys"]["record"]["name"], json["users"]["fields"]["name"]) << g.door;

    Json preview = InspectJsonIn(dir, {"--preview"}, {}, &exitCode)["preview"];
    EXPECT_EQ(exitCode, 0) << g.door;
    EXPECT_EQ(preview["outcome"], "not-updated") << g.door;
    EXPECT_EQ(preview["changes"], Json::array()) << g.door;
    // The door file as zibrel wrote it is what zibrel builds now.
    EXPECT_EQ(preview["notCarriedBack"], Json::array()) << g.door << ": " << preview["notCarriedBack"].dump();
    EXPECT_EQ(preview.value("notes", Json::array()), Json::array()) << g.door;
  }
}

// A section of hundreds of conferences: the person's view gives it in one
// line, its size and how many of its bytes are set, and the door file's
// copy not at all while it is the host's; --all dumps both whole, and JSON
// holds them all.
TEST(InspectMknodeNode, ALongSectionIsOneLineUnlessAllIsAsked) {
  NodeDir top;
  ASSERT_EQ(RunProgram(MKNODE_BINARY, top.Path(), {"--extra-confs", "300", "node"}, {}).exitCode, 0);
  const std::string dir = top.Path() + "/node";
  ASSERT_EQ(RunProgram(ZIBREL_BINARY, dir, {"MYDOOR"}, {}).exitCode, 0);
  RunResult shown = RunProgram(ZIBREL_INSPECT_BINARY, dir, {}, {});
  RunResult all = RunProgram(ZIBREL_INSPECT_BINARY, dir, {"--all"}, {});
  EXPECT_EQ(shown.exitCode, 0);
  const Json json = InspectJsonIn(dir, {}, {});
  const std::string hex = json["usersSys"]["tables"]["tpaData"].get<std::string>();
  const size_t size = hex.size() / 2;
  ASSERT_GT(size, 256u);
  size_t set = 0;
  for (size_t i = 0; i < hex.size(); i += 2) set += hex.substr(i, 2) != "00";
  EXPECT_EQ(TextValue(shown.stdoutBytes, "USERS.INF", "Section of MYDOOR", "Record 3,"),
            std::to_string(size) + " bytes, " + std::to_string(set) + " of them not zero (--all dumps them)");
  EXPECT_EQ(TextValue(shown.stdoutBytes, "USERS.SYS", "TPA section"), "(not shown)");
  EXPECT_EQ(json["usersInf"]["fields"]["sections"][0]["hex"], hex);
  // --all dumps both, whole: every 16 bytes a line, but for lines of zeros
  // that repeat.
  EXPECT_EQ(all.stdoutBytes.find("bytes more"), std::string::npos);
  EXPECT_EQ(all.stdoutBytes.find("--all dumps them"), std::string::npos);
  EXPECT_EQ(TextValue(all.stdoutBytes, "USERS.SYS", "TPA section"), std::to_string(size) + " bytes");
  EXPECT_GT(all.stdoutBytes.size(), shown.stdoutBytes.size() + 2 * 16 * 3);
}

size_t LinesOf(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

size_t CountOf(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// The door file's part of the text view: after zibrel MYDOOR, one line that
// it is what the host's records give; after a door, the fields it changed,
// each beside the value built now; the whole node's view on one screen.
// --all lists the door file whole, as a build that cannot be made does.
#ifdef FAKEDOOR_BINARY
TEST(InspectMknodeNode, TheDoorFileIsShownWhereItDiffersFromTheHostsRecords) {
  namespace fs = std::filesystem;
  NodeDir top;
  ASSERT_EQ(RunProgram(MKNODE_BINARY, top.Path(), {"node"}, {}).exitCode, 0);
  const std::string dir = top.Path() + "/node";
  ASSERT_EQ(RunProgram(ZIBREL_BINARY, dir, {"MYDOOR"}, {}).exitCode, 0);
  auto doorPart = [](const std::string& text) {
    const size_t at = text.find("USERS.SYS, the door file\n");
    return at == std::string::npos ? text : text.substr(at, text.rfind("\n\n") + 1 - at);
  };
  RunResult built = RunProgram(ZIBREL_INSPECT_BINARY, dir, {}, {});
  RunResult builtAll = RunProgram(ZIBREL_INSPECT_BINARY, dir, {"--all"}, {});
  EXPECT_EQ(doorPart(built.stdoutBytes),
            "USERS.SYS, the door file\n"
            "  Every value is what zibrel builds now from the host's records (--all lists them)\n");
  EXPECT_LE(LinesOf(built.stdoutBytes), 100u);

  ASSERT_EQ(RunProgram(FAKEDOOR_BINARY, dir,
                       {"--city", "TOWN", "--security", "99", "--last-read", "3=101", "--conf-bit", "2:45=1",
                        "--tpa-byte", "3=77", "--updated"},
                       {})
                .exitCode,
            0);
  RunResult changed = RunProgram(ZIBREL_INSPECT_BINARY, dir, {}, {});
  EXPECT_EQ(changed.exitCode, 0);
  EXPECT_EQ(doorPart(changed.stdoutBytes),
            "USERS.SYS, the door file\n"
            "  Updated                            1 (marked updated by the door) (built now: 0 (not updated))\n"
            "  City                               \"TOWN\" (built now: \"DENVER, CO\")\n"
            "  Security level                     99 (built now: 10)\n"
            "  Last message read                  3: 101 (built now: 0)\n"
            "  Conference bit set 2               set 45, cleared none against what zibrel builds now\n"
            "  TPA section                        76 bytes, 1 differs from what zibrel builds now, from byte 3 "
            "(--all dumps them)\n"
            "  Every other value is what zibrel builds now from the host's records (--all lists them)\n");
  EXPECT_LE(LinesOf(changed.stdoutBytes), 100u);
  // Everything before the door file is as it was.
  EXPECT_EQ(changed.stdoutBytes.substr(0, changed.stdoutBytes.find("USERS.SYS, the door file\n")),
            built.stdoutBytes.substr(0, built.stdoutBytes.find("USERS.SYS, the door file\n")));

  RunResult all = RunProgram(ZIBREL_INSPECT_BINARY, dir, {"--all"}, {});
  for (const std::string& whole : {all.stdoutBytes, builtAll.stdoutBytes}) {
    EXPECT_NE(whole.find("\n  User record:\n    Name                               \"ANTHONY N SMITH\"\n"),
              std::string::npos);
    EXPECT_NE(whole.find("\n  Conference tables:\n"), std::string::npos);
    EXPECT_EQ(whole.find("built now"), std::string::npos);
  }
  EXPECT_EQ(LinesOf(doorPart(all.stdoutBytes)), LinesOf(doorPart(builtAll.stdoutBytes)));
  EXPECT_NE(TextValue(all.stdoutBytes, "USERS.SYS", "City", "User record:"), "(not shown)");
  // The JSON view holds every field either way.
  const Json json = InspectJsonIn(dir, {}, {})["usersSys"];
  EXPECT_EQ(json["record"]["city"], "TOWN");
  EXPECT_EQ(json["record"]["lastCallTime"], "20:02");

  // Without EXTUSER no build can be made: the whole door file, and why.
  fs::rename(dir + "/EXTUSER", dir + "/EXTUSER.OFF");
  RunResult stopped = RunProgram(ZIBREL_INSPECT_BINARY, dir, {}, {{"RETRY_COUNT", "1"}});
  EXPECT_NE(stopped.stdoutBytes.find("Note: zibrel cannot build USERS.SYS from the host's records now ("),
            std::string::npos)
      << doorPart(stopped.stdoutBytes);
  EXPECT_NE(stopped.stdoutBytes.find("); the whole door file follows\n"), std::string::npos);
  EXPECT_EQ(TextValue(stopped.stdoutBytes, "USERS.SYS", "City", "User record:"), "\"TOWN\"");
}
#endif

// Of a directory of 2,000 applications the default view shows the TPA's
// entry and section and a count of the others, in as many lines as for a
// directory of two; --all lists them all, in both views.
TEST(InspectMknodeNode, TheApplicationDirectoryIsCountedUnlessAllIsAsked) {
  NodeDir top;
  for (const char* apps : {"2", "2000"})
    ASSERT_EQ(RunProgram(MKNODE_BINARY, top.Path(), {"--apps", apps, std::string("apps") + apps}, {}).exitCode, 0);
  const std::string small = top.Path() + "/apps2", large = top.Path() + "/apps2000";

  // No USERS.SYS: no TPA, so no entry and no section.
  RunResult bare = RunProgram(ZIBREL_INSPECT_BINARY, large, {}, {});
  EXPECT_EQ(bare.exitCode, 0);
  EXPECT_NE(bare.stdoutBytes.find("\n  Record size                        "), std::string::npos) << bare.stdoutBytes;
  EXPECT_NE(bare.stdoutBytes.find("\n  2000 applications; --all lists them\n"), std::string::npos) << bare.stdoutBytes;
  EXPECT_EQ(bare.stdoutBytes.find("Application 1"), std::string::npos) << bare.stdoutBytes;
  EXPECT_EQ(bare.stdoutBytes.find("Section of "), std::string::npos) << bare.stdoutBytes;
  EXPECT_EQ(InspectJsonIn(large, {}, {})["usersInf"]["applications"], Json::array());

  for (const std::string& dir : {small, large}) ASSERT_EQ(RunProgram(ZIBREL_BINARY, dir, {"TRIVIA"}, {}).exitCode, 0);
  RunResult few = RunProgram(ZIBREL_INSPECT_BINARY, small, {}, {});
  RunResult many = RunProgram(ZIBREL_INSPECT_BINARY, large, {}, {});
  EXPECT_EQ(many.exitCode, 0);
  EXPECT_EQ(TextValue(many.stdoutBytes, "USERS.INF", "Name", "Application 2, the TPA:"), "\"TRIVIA\"")
      << many.stdoutBytes;
  EXPECT_NE(many.stdoutBytes.find("\n  1999 other applications; --all lists them\n"), std::string::npos);
  EXPECT_NE(few.stdoutBytes.find("\n  1 other application; --all lists it\n"), std::string::npos) << few.stdoutBytes;
  EXPECT_EQ(CountOf(many.stdoutBytes, "Section of "), 1u);
  EXPECT_NE(TextValue(many.stdoutBytes, "USERS.INF", "Section of TRIVIA", "Record 3,"), "(not shown)");
  EXPECT_EQ(many.stdoutBytes.find("MYDOOR"), std::string::npos);
  EXPECT_EQ(LinesOf(many.stdoutBytes), LinesOf(few.stdoutBytes));

  Json json = InspectJsonIn(large, {}, {})["usersInf"];
  ASSERT_EQ(json["applications"].size(), 1u) << json["applications"].dump();
  EXPECT_EQ(json["applications"][0]["number"], 2);
  EXPECT_EQ(json["applications"][0]["name"], "TRIVIA");
  EXPECT_EQ(json["applicationsNotListed"], 1999);
  EXPECT_EQ(json["tpa"], (Json{{"name", "TRIVIA"}, {"application", 2}}));
  ASSERT_EQ(json["fields"]["sections"].size(), 1u);
  EXPECT_EQ(json["fields"]["sections"][0]["application"], "TRIVIA");

  RunResult all = RunProgram(ZIBREL_INSPECT_BINARY, large, {"--all"}, {});
  EXPECT_EQ(CountOf(all.stdoutBytes, "\n  Application "), 2000u);
  EXPECT_EQ(CountOf(all.stdoutBytes, "\n    Section of "), 2000u);
  EXPECT_NE(all.stdoutBytes.find("\n  Application 2:\n"), std::string::npos);
  EXPECT_EQ(all.stdoutBytes.find("--all lists"), std::string::npos);
  Json allJson = InspectJsonIn(large, {"--all"}, {})["usersInf"];
  EXPECT_EQ(allJson["applications"].size(), 2000u);
  EXPECT_EQ(allJson["applications"][1999]["number"], 2000);
  EXPECT_EQ(allJson["fields"]["sections"].size(), 2000u);
  EXPECT_EQ(allJson["applicationsNotListed"], 0);

  // A USERS.SYS whose TPA the directory does not hold.
  std::string sys = top.Read("apps2000/USERS.SYS");
  sys.replace(14, 15, std::string("NOSUCHDOOR\0\0\0\0\0", 15));
  top.Write("apps2000/USERS.SYS", sys);
  RunResult stray = RunProgram(ZIBREL_INSPECT_BINARY, large, {}, {});
  EXPECT_NE(stray.stdoutBytes.find(
                "Note: USERS.SYS names the TPA NOSUCHDOOR, which the application directory does not hold\n"),
            std::string::npos)
      << stray.stdoutBytes;
  EXPECT_NE(stray.stdoutBytes.find("\n  2000 applications; --all lists them\n"), std::string::npos);
}

#ifdef FAKEDOOR_BINARY

// zibrel-fakedoor changes one field that goes back (the city) and two that
// do not (the date of the last call, bit set 7) on a node of 2,000 users
// and 540 conferences; the preview tells them apart, and the next
// USERS.SYS agrees.
TEST(InspectMknodeNode, PreviewTellsWhatTheFakeDoorsChangesLeaveOut) {
  NodeDir top;
  ASSERT_EQ(RunProgram(MKNODE_BINARY, top.Path(),
                       {"--users", "2000", "--extra-confs", "500", "--apps", "100", "--caller", "1999", "node"}, {})
                .exitCode,
            0);
  std::string dir = top.Path() + "/node";
  ASSERT_EQ(RunProgram(ZIBREL_BINARY, dir, {"MYDOOR"}, {}).exitCode, 0);
  Json built = InspectJsonIn(dir, {}, {})["usersSys"]["record"];
  ASSERT_EQ(RunProgram(FAKEDOOR_BINARY, dir,
                       {"--city", "NEW CITY", "--last-call-date", "40000", "--conf-bit", "7:500=1", "--updated"}, {})
                .exitCode,
            0);

  int exitCode = -1;
  Json preview = InspectJsonIn(dir, {"--preview"}, {}, &exitCode)["preview"];
  EXPECT_EQ(exitCode, 0);
  ASSERT_EQ(preview["outcome"], "writes-back");
  std::vector<std::string> fields;
  for (const Json& n : preview["notCarriedBack"]) fields.push_back(n["field"]);
  EXPECT_EQ(fields, (std::vector<std::string>{"lastCallDate", "bitSet7"}));
  bool cityChanges = false;
  for (const Json& c : preview["changes"]) cityChanges = cityChanges || (c["file"] == "USERS" && c["field"] == "city");
  EXPECT_TRUE(cityChanges);

  ASSERT_EQ(RunProgram(ZIBREL_BINARY, dir, {"/R"}, {}).exitCode, 0);
  ASSERT_EQ(RunProgram(ZIBREL_BINARY, dir, {"MYDOOR"}, {}).exitCode, 0);
  Json rebuilt = InspectJsonIn(dir, {}, {})["usersSys"];
  EXPECT_EQ(rebuilt["record"]["city"], "NEW CITY");
  EXPECT_EQ(rebuilt["record"]["lastCallDate"], built["lastCallDate"]);
  EXPECT_EQ(rebuilt["tables"]["bitSet7"], Json::array());
}

// Two previews of the same files are the same bytes: the run's console is
// there without the line that stamps it with the time. In the text view a
// label as wide as the column keeps two blanks before its value.
TEST(InspectMknodeNode, PreviewOfTheSameFilesIsTheSameAndItsValuesStandApart) {
  NodeDir top;
  ASSERT_EQ(RunProgram(MKNODE_BINARY, top.Path(), {"--extra-confs", "1000", "node"}, {}).exitCode, 0);
  std::string dir = top.Path() + "/node";
  ASSERT_EQ(RunProgram(ZIBREL_BINARY, dir, {"MYDOOR"}, {}).exitCode, 0);
  ASSERT_EQ(
      RunProgram(FAKEDOOR_BINARY, dir, {"--last-read", "1000=77", "--last-read", "7=5", "--updated"}, {}).exitCode, 0);

  std::string errors;
  RunResult first = RunProgram(ZIBREL_INSPECT_BINARY, dir, {"--preview", "--json"}, {}, {.standardError = &errors});
  RunResult second = RunProgram(ZIBREL_INSPECT_BINARY, dir, {"--preview", "--json"}, {});
  EXPECT_EQ(first.exitCode, 0);
  EXPECT_EQ(errors, "");
  EXPECT_EQ(first.stdoutBytes, second.stdoutBytes);
  Json preview = Json::parse(first.stdoutBytes)["preview"];
  std::string console = preview["console"].dump();
  EXPECT_EQ(console.find("executed on"), std::string::npos) << console;
  EXPECT_NE(console.find("Updating: USERS.INF file record"), std::string::npos) << console;

  RunResult text = RunProgram(ZIBREL_INSPECT_BINARY, dir, {"--preview"}, {});
  EXPECT_NE(text.stdoutBytes.find("\n      Last message read, conference 7    0 -> 5\n"), std::string::npos)
      << text.stdoutBytes;
  EXPECT_NE(text.stdoutBytes.find("\n      Conference 1000 last message read  0 -> 77\n"), std::string::npos);
  EXPECT_NE(text.stdoutBytes.find("\n      Last message read, conference 1000  0 -> 77\n"), std::string::npos);
}

#endif

}  // namespace
}  // namespace zibrel::test

#endif
