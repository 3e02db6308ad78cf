// zibrel-inspect and door permissions: the preview tells what becomes of
// each change the door made, as zibrel /R then does; --check-doors reads a
// permissions file as zibrel /R would, without a door.
#include <gtest/gtest.h>

#include "inspect_node.h"

#if defined(MKNODE_BINARY) && defined(FAKEDOOR_BINARY)

namespace zibrel::test {
namespace {

// The text stops after "otherwise = " because each use appends the value and a line end. The
// security level is left out of may-change on purpose: the fake door changes it, so the appended
// value alone decides what becomes of that change.
constexpr char Game[] = "[MYDOOR]\nmay-change = TPA section, Last-read pointers\notherwise = ";

class InspectDoorPermissions : public ::testing::Test {
 protected:
  // The order matters, as each run needs the files of the one before: the node first, then the
  // USERS.SYS that zibrel writes for MYDOOR, then the door's edit of it. The edit touches the
  // security level, one byte of the door's own section and one last-read pointer, which are the
  // three decisions the preview test expects.
  void SetUp() override {
    ASSERT_EQ(RunProgram(MKNODE_BINARY, top.Path(), {"node"}, {}).exitCode, 0);
    ASSERT_EQ(RunProgram(ZIBREL_BINARY, dir, {"MYDOOR"}, {}).exitCode, 0);
    ASSERT_EQ(RunProgram(FAKEDOOR_BINARY, dir,
                         {"--security", "250", "--tpa-byte", "0=5", "--last-read", "3=9", "--updated"}, {})
                  .exitCode,
              0);
  }
  // The file goes into the node directory and the variable names it without a path, which works
  // because the programs are started with that directory as their current one. Callers that want
  // just the file drop the returned environment.
  std::map<std::string, std::string> Doors(const std::string& text) const {
    top.Write("node/doors.ini", text);
    return {{"ZIBREL_DOORS", "doors.ini"}};
  }

  NodeDir top;
  // Built from top, so it must stay declared after it: members are initialized in the order of
  // their declaration.
  std::string dir = top.Path() + "/node";
};

TEST_F(InspectDoorPermissions, ThePreviewTellsEachDecisionAsTheRunMakesIt) {
  int exitCode = -1;
  Json kept = InspectJsonIn(dir, {"--preview"}, Doors(Game + std::string("keep-host\n")), &exitCode)["preview"];
  EXPECT_EQ(exitCode, 0);
  EXPECT_EQ(kept["outcome"], "writes-back");
  EXPECT_EQ(kept["doorPermissions"]["section"], "MYDOOR");
  EXPECT_EQ(kept["doorPermissions"]["otherwise"], "keep-host");
  // The arrays are compared whole, so the order of the decisions is checked too.
  EXPECT_EQ(kept["doorPermissions"]["decisions"], Json::parse(R"([{"field":"Security level","decision":"kept"},
      {"field":"Last message read","decision":"carried"},{"field":"TPA section","decision":"carried"}])"));
  for (const Json& c : kept["changes"]) EXPECT_NE(c["field"], "securityLevel") << c.dump();
  bool levelStays = false;
  // A change that the permissions hold back has to move from one list to the other: it is absent
  // from the changes above and appears here with its reason.
  for (const Json& n : kept["notCarriedBack"])
    levelStays = levelStays || (n["field"] == "securityLevel" && n["why"] == "the door permissions keep the host's value");
  EXPECT_TRUE(levelStays) << kept["notCarriedBack"].dump();

  // With refuse, one unlisted change stops the whole write-back, although the other two changes
  // are allowed. The tool itself exits with 1; the 99 in its text is the exit code of zibrel /R.
  RunResult text = RunProgram(ZIBREL_INSPECT_BINARY, dir, {"--preview"}, Doors(Game + std::string("refuse\n")));
  EXPECT_EQ(text.exitCode, 1);
  EXPECT_NE(text.stdoutBytes.find("zibrel /R would write nothing back; it stops (exit code 99): DOOR MYDOOR MAY NOT "
                                  "CHANGE: Security level; NOTHING WAS WRITTEN BACK\n"),
            std::string::npos)
      << text.stdoutBytes;
  EXPECT_NE(text.stdoutBytes.find("\n  Door permissions (doors.ini, section [MYDOOR], otherwise refuse):\n"
                                  "    Security level                     refused: the door may not change it, "
                                  "nothing is written back\n"
                                  "    Last message read                  carried back: the door may change it\n"),
            std::string::npos)
      << text.stdoutBytes;

  // Allow carries the level and says that the section does not list it.
  Json allowed = InspectJsonIn(dir, {"--preview"}, Doors(Game + std::string("allow\n")), &exitCode)["preview"];
  EXPECT_EQ(exitCode, 0);
  EXPECT_EQ(allowed["doorPermissions"]["otherwise"], "allow");
  // The level is again the first decision, and "unlisted" sets it apart from a change that
  // may-change names, which would read "carried".
  EXPECT_EQ(allowed["doorPermissions"]["decisions"][0], Json::parse(R"({"field":"Security level","decision":"unlisted"})"));
  bool levelCarried = false;
  for (const Json& c : allowed["changes"]) levelCarried = levelCarried || c["field"] == "securityLevel";
  EXPECT_TRUE(levelCarried) << allowed["changes"].dump();

  // Without the variable the preview has no word of permissions.
  Json plain = InspectJsonIn(dir, {"--preview"}, {})["preview"];
  EXPECT_FALSE(plain.contains("doorPermissions"));
}

TEST_F(InspectDoorPermissions, CheckDoorsReadsTheFileAsTheWriteBackWould) {
  int exitCode = -1;
  // A section that would drop a TPA door's own section is noted; [/C]
  // doors have none to drop, and a door allowed every change drops none.
  Doors("; the game\n[mydoor]\nmay-change = TPA section\notherwise = allow\n[TRIVIA]\nmay-change = City\n"
        "[/C]\nmay-change = City\n[*]\nmay-change =\notherwise = refuse\n");
  // The environment is empty here, so the file is found through the parameter and not through
  // ZIBREL_DOORS.
  RunResult good = RunProgram(ZIBREL_INSPECT_BINARY, dir, {"--check-doors", "doors.ini"}, {});
  EXPECT_EQ(good.exitCode, 0);
  EXPECT_EQ(good.stdoutBytes,
            "Door permissions file doors.ini\n"
            "  [MYDOOR], line 2:\n"
            "    May change                         TPA section\n"
            "    Otherwise                          allow\n"
            "  [TRIVIA], line 5:\n"
            "    May change                         City\n"
            "    Otherwise                          keep-host\n"
            "    Note: [TRIVIA] drops the TPA section: what the door changes in its own section of USERS.INF is not "
            "carried back (the host's is kept)\n"
            "  [/C] (doors run with /C), line 7:\n"
            "    May change                         City\n"
            "    Otherwise                          keep-host\n"
            "  [*] (every door without a section of its own), line 9:\n"
            "    May change                         nothing\n"
            "    Otherwise                          refuse\n"
            "    Note: [*] refuses the TPA section: when a TPA door without a section of its own changes its own "
            "section of USERS.INF, nothing is written back\n"
            "\nno problems\n");

  // The example the package installs drops no door's section.
  Json example = InspectJsonIn(dir, {"--check-doors", DOORS_EXAMPLE}, {}, &exitCode)["doors"];
  EXPECT_EQ(exitCode, 0);
  EXPECT_EQ(example["sections"].size(), 3u);
  EXPECT_FALSE(example.contains("notes")) << example.dump();

  Doors("[MYDOOR]\nmay-change = TPA section, Town\n");
  Json bad = InspectJsonIn(dir, {"--check-doors", "doors.ini"}, {}, &exitCode)["doors"];
  EXPECT_EQ(exitCode, 1);
  EXPECT_EQ(bad["line"], 2);
  EXPECT_EQ(bad["problems"], Json::parse(R"([{"code":"doors-malformed",
      "problem":"doors.ini, line 2: unknown field \"Town\""}])"));
  EXPECT_NE(RunProgram(ZIBREL_INSPECT_BINARY, dir, {"--check-doors", "doors.ini"}, {})
                .stdoutBytes.find("while ZIBREL_DOORS names it, zibrel stops before every door (exit code 99) "
                                  "and zibrel /R writes nothing back\n"),
            std::string::npos);
  // A file that cannot be read has a code of its own but the same exit code as a malformed one.
  EXPECT_EQ(InspectJsonIn(dir, {"--check-doors", "missing.ini"}, {}, &exitCode)["doors"]["problems"][0]["code"],
            "doors-unreadable");
  EXPECT_EQ(exitCode, 1);
}

}  // namespace
}  // namespace zibrel::test

#endif
