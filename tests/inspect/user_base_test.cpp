// zibrel-inspect over the whole user base: --check against what zibrel
// itself then does for each user, and --find.
#include <gtest/gtest.h>

#include "hostrecords/extuser.h"
#include "hostrecords/pcbsys.h"
#include "hostrecords/users.h"
#include "inspect_node.h"

#ifdef MKNODE_BINARY

namespace zibrel::test {
namespace {

constexpr size_t UsersRecord = 400;

// A node of 8 users from zibrel-mknode: EXTUSER records in the reverse
// order of USERS (user u has record 9 - u), USERS.INF records shifted by one.
class UserBase : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(RunProgram(MKNODE_BINARY, top.Path(), {"--users", "8", "--extra-confs", "20", "node"}, {}).exitCode, 0);
    dir = top.Path() + "/node";
  }
  std::string Path(const std::string& file) const { return "node/" + file; }
  std::string Read(const std::string& file) const { return top.Read(Path(file)); }
  void Write(const std::string& file, const std::string& bytes) const { top.Write(Path(file), bytes); }
  void SetUserField(int user, Field f, uint32_t value) {
    std::string users = Read("USERS");
    for (size_t i = 0; i < f.width; ++i) users[(user - 1) * UsersRecord + f.offset + i] = static_cast<char>(value >> (8 * i));
    Write("USERS", users);
  }
  std::string UserName(int user) const { return Read("USERS").substr((user - 1) * UsersRecord, 25); }
  RunResult Inspect(const std::vector<std::string>& params) const {
    return RunProgram(ZIBREL_INSPECT_BINARY, dir, params, {});
  }

  NodeDir top;
  std::string dir;
};

struct Expected {
  int user;
  const char* file;
  const char* problem;  // a part of what is wrong
  const char* zibrel;   // a part of what zibrel would do
  const char* stop;     // a part of zibrel's last line as the caller; empty: zibrel runs through
  int exitCode;
  const char* code;  // the problem's code in the JSON view
};

TEST_F(UserBase, CheckFindsWhatADoorCycleForEachUserWouldMeet) {
  RunResult clean = Inspect({"--check"});
  EXPECT_EQ(clean.exitCode, 0) << clean.stdoutBytes;
  EXPECT_TRUE(clean.stdoutBytes.ends_with("\n8 users checked: no problems\n")) << clean.stdoutBytes;

  SetUserField(3, users_field::ExtUserRecNo, 99);  // beyond the file
  SetUserField(4, users_field::ExtUserRecNo, 4);   // user 5's record
  std::string ext = Read("EXTUSER");
  size_t slot = ExtRecordSizeFor(20);
  ext.replace(3 * slot + extuser_field::Name.offset, 25, UserName(1));  // user 6's record renamed
  Write("EXTUSER", ext);
  SetUserField(7, users_field::UsersInfRecNo, 1000);  // beyond the file
  const std::string infSize = std::to_string(Read("USERS.INF").size());

  const Expected expected[] = {
      {3, "EXTUSER", "names EXTUSER record 99, which the file does not hold (it has 8)", "Missing EXTUSER record! (exit 0 before a door, 99 after one",
       "Missing EXTUSER record!", 0, "extuser-record-missing"},
      {4, "EXTUSER", "names EXTUSER record 4, which carries the name \"", "Invalid EXTUSER record! (exit 0 before a door, 99 after one",
       "Invalid EXTUSER record!", 0, "extuser-record-name-mismatch"},
      {5, "EXTUSER", "names EXTUSER record 4, as USERS record 4 does", "overwrite the other's conference entries", "", 0,
       "extuser-record-shared"},
      {6, "EXTUSER", "names EXTUSER record 3, which carries the name \"", "Invalid EXTUSER record! (exit 0 before a door, 99 after one",
       "Invalid EXTUSER record!", 0, "extuser-record-name-mismatch"},
      {7, "USERS.INF", "names USERS.INF record 1000, which lies beyond the end of the file",
       "LIES BEYOND THE END OF THE FILE (exit 99)", "USERS.INF RECORD 1000 LIES BEYOND THE END OF THE FILE", 99,
       "users-inf-record-missing"},
  };
  RunResult text = Inspect({"--check"});
  int exitCode = -1;
  Json json = InspectJsonIn(dir, {"--check"}, {}, &exitCode);
  EXPECT_EQ(text.exitCode, 1);
  EXPECT_EQ(exitCode, 1);
  ASSERT_FALSE(json.is_discarded()) << text.stdoutBytes;
  EXPECT_TRUE(text.stdoutBytes.ends_with("\n8 users checked: 5 problems\n")) << text.stdoutBytes;
  EXPECT_EQ(json["usersChecked"], 8);
  EXPECT_EQ(json["problemCount"], 5);
  ASSERT_EQ(json["problems"].size(), std::size(expected)) << json["problems"].dump(2);
  for (size_t i = 0; i < std::size(expected); ++i) {
    const Expected& e = expected[i];
    const Json& p = json["problems"][i];
    std::string name = UserName(e.user);
    EXPECT_EQ(p["record"], e.user);
    EXPECT_EQ(p["name"], name.substr(0, name.find_last_not_of(' ') + 1)) << e.user;
    EXPECT_EQ(p["file"], e.file) << e.user;
    EXPECT_EQ(p["code"], e.code) << e.user;
    EXPECT_NE(p["problem"].get<std::string>().find(e.problem), std::string::npos) << p["problem"];
    EXPECT_NE(p["zibrelWould"].get<std::string>().find(e.zibrel), std::string::npos) << p["zibrelWould"];
    // The text line: record number, name, what is wrong, what zibrel would do.
    std::string line = "\nUSERS record " + std::to_string(e.user) + " \"" + p["name"].get<std::string>() + "\": " +
                       p["problem"].get<std::string>() + "; " + p["zibrelWould"].get<std::string>() + "\n";
    EXPECT_NE(text.stdoutBytes.find(line), std::string::npos) << line << text.stdoutBytes;
  }
  EXPECT_NE(text.stdoutBytes.find("the file has " + infSize + ")"), std::string::npos);

  // zibrel itself, with each of them as the caller online.
  for (const Expected& e : expected) {
    std::string pcbSys = Read("PCBOARD.SYS");
    pcbSys[pcbsys_field::UserRecNo.offset] = static_cast<char>(e.user);
    pcbSys[pcbsys_field::UserRecNo.offset + 1] = 0;
    Write("PCBOARD.SYS", pcbSys);
    RunResult run = RunProgram(ZIBREL_BINARY, dir, {"MYDOOR"}, {});
    std::string last = run.stdoutBytes.substr(0, run.stdoutBytes.size() - 2);
    last = last.substr(last.rfind("\r\n") + 2);
    EXPECT_EQ(run.exitCode, e.exitCode) << e.user << ": " << last;
    if (*e.stop) EXPECT_NE(last.find(e.stop), std::string::npos) << e.user << ": " << last;
    else EXPECT_NE(last.find("Writing  USERS.SYS file"), std::string::npos) << e.user << ": " << last;
  }
}

// EXTUSER record number 8224 reads as two blanks: in a node that large, the
// sample writer keeps it for USERS record 8224, which no caller line can name,
// and every other user still has a record of its own.
TEST_F(UserBase, NodeOf8224UsersAndMoreHasNoBlankExtUserNumber) {
  NodeDir big;
  ASSERT_EQ(RunProgram(MKNODE_BINARY, big.Path(), {"--users", "8300", "--extra-confs", "0", "node"}, {}).exitCode, 0);
  RunResult check = RunProgram(ZIBREL_INSPECT_BINARY, big.Path() + "/node", {"--check"}, {});
  EXPECT_EQ(check.exitCode, 0) << check.stdoutBytes;
  EXPECT_TRUE(check.stdoutBytes.ends_with("\n8300 users checked: no problems\n")) << check.stdoutBytes;
  std::string users = big.Read("node/USERS");
  auto extOf = [&users](size_t user) {
    size_t at = (user - 1) * UsersRecord + users_field::ExtUserRecNo.offset;
    return uint8_t(users[at]) | uint8_t(users[at + 1]) << 8;
  };
  EXPECT_EQ(extOf(8224), 8224);
  EXPECT_EQ(extOf(8300 + 1 - 8224), 8300 + 1 - 8224);  // the user whose number it took
  EXPECT_EQ(extOf(1), 8300);
}

TEST_F(UserBase, CheckReportsFilesThatFailEveryUser) {
  std::remove((dir + "/EXTUSER").c_str());
  std::string inf = Read("USERS.INF");
  inf[12] = 10;  // records of 10 bytes: too small for their conference parts
  inf[13] = inf[14] = inf[15] = 0;
  Write("USERS.INF", inf);
  RunResult text = Inspect({"--check"});
  EXPECT_EQ(text.exitCode, 1);
  EXPECT_NE(text.stdoutBytes.find("\nEXTUSER (EXTUSER) cannot be read: FILE NOT FOUND; zibrel would stop with [104] "
                                  "Can't open (exit 99) for every user\n"),
            std::string::npos)
      << text.stdoutBytes;
  EXPECT_NE(text.stdoutBytes.find("\nUSERS.INF (USERS.INF) has records of 10 bytes, but their conference parts need"),
            std::string::npos)
      << text.stdoutBytes;
  Json json = InspectJsonIn(dir, {"--check"}, {});
  std::vector<std::string> codes;
  for (const Json& p : json["problems"]) codes.push_back(p["code"]);
  // The sections of both applications lie beyond records of 10 bytes too.
  EXPECT_EQ(codes, (std::vector<std::string>{"extuser-unreadable", "users-inf-record-too-small",
                                             "users-inf-section-outside-record", "users-inf-section-outside-record"}));
}

TEST_F(UserBase, FindGivesTheRecordsOfANameWhateverItsCaseAndBlanks) {
  std::string users = Read("USERS");
  std::string third = UserName(3);
  users.replace(5 * UsersRecord, 25, third);                                   // user 6: the same name
  users.replace(4 * UsersRecord, 25, "J\x9A" "RGEN  M\x81LLER           ");  // user 5
  Write("USERS", users);
  std::string lower = third.substr(0, third.find_last_not_of(' ') + 1);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string spaced = " " + lower + "  ";

  RunResult text = Inspect({"--find", spaced});
  EXPECT_EQ(text.exitCode, 0);
  std::string shown = "\"" + third.substr(0, third.find_last_not_of(' ') + 1) + "\"";
  EXPECT_NE(text.stdoutBytes.find("\n  3  " + shown + "\n  6  " + shown + "\n2 records match\n"), std::string::npos)
      << text.stdoutBytes;

  struct Case {
    std::string name;
    std::vector<int> records;
  };
  for (const Case& c : {Case{lower, {3, 6}}, Case{"jürgen müller", {5}}, Case{"JÜRGENMÜLLER", {5}},
                        Case{"JURGEN MULLER", {}}, Case{"nobody at all", {}}}) {
    int exitCode = -1;
    Json json = InspectJsonIn(dir, {"--find", c.name}, {}, &exitCode);
    ASSERT_FALSE(json.is_discarded()) << c.name;
    std::vector<int> found;
    for (const Json& r : json["records"]) found.push_back(r["record"]);
    EXPECT_EQ(found, c.records) << c.name;
    EXPECT_EQ(exitCode, c.records.empty() ? 1 : 0) << c.name;
  }
  Json umlaut = InspectJsonIn(dir, {"--find", "jürgen müller"}, {});
  EXPECT_EQ(umlaut["records"][0]["name"], "JÜRGEN  MüLLER");
  EXPECT_EQ(umlaut["records"][0]["nameHex"].get<std::string>().substr(0, 4), "4a9a");
  EXPECT_TRUE(Inspect({"--find", "nobody at all"}).stdoutBytes.ends_with("\nno record matches\n"));
  EXPECT_EQ(Inspect({"--find"}).exitCode, 2);
  EXPECT_EQ(Inspect({"--find", "x", "--check"}).exitCode, 2);
}

}  // namespace
}  // namespace zibrel::test

#endif
