// zibrel-inspect on nodes that zibrel-mknode writes: the two tools and
// zibrel agree on every file of the node, and the preview on what a door's
// edit by zibrel-fakedoor leaves out.
#include <gtest/gtest.h>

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

#endif

}  // namespace
}  // namespace zibrel::test

#endif
