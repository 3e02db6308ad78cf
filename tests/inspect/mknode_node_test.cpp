// zibrel-inspect on nodes that zibrel-mknode writes: the two tools and
// zibrel agree on every file of the node.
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

}  // namespace
}  // namespace zibrel::test

#endif
