// zibrel-restore on journals that zibrel /R wrote: a whole cycle put back
// byte for byte, a restore refused once the host changed a record since, a
// journal cut short, the command line; and the restore library on a
// write-back that stopped part way.
#include <gtest/gtest.h>

#include <cstdio>

#include "support/child_process.h"
#include "support/fake_dos.h"
#include "support/host_files.h"
#include "support/in_process.h"
#include "support/journal_lines.h"
#include "support/node_dir.h"
#include "tools/restore/restore.h"

namespace zibrel::test {
namespace {

struct Ran {
  int exitCode = -1;
  std::string out, err;
};

// A program in `dir` with PATH and this environment only.
Ran RunIn(const std::string& dir, const std::string& binary, const std::vector<std::string>& args,
          const std::map<std::string, std::string>& env = {}) {
  Ran ran;
  ChildResult r = StartProgramApart(binary, args, dir, env, ran.err);
  ran.exitCode = r.exitCode;
  ran.out = r.output;
  return ran;
}

// A path for a variable of a program under test: under wine, on drive Z:.
std::string HostPath(const std::string& path) {
#ifdef _WIN32
  return NativePath(path);
#else
  return path;
#endif
}

constexpr char Password[] = "SECRETPW";

class RestoreCycle : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(RunIn(node.Path(), MKNODE_BINARY, {node.Path()}).exitCode, 0);
    ASSERT_EQ(RunIn(node.Path(), ZIBREL_BINARY, {"MYDOOR"}).exitCode, 0);
    // A door that writes nonsense that passes every check.
    ASSERT_EQ(RunIn(node.Path(), FAKEDOOR_BINARY,
                    {"--city", "NOWHERE", "--security", "0", "--password", Password, "--conf-bit",
                     "1:45=1", "--last-read", "50=7", "--messages-read", "0", "--tpa-fill", "0",
                     "--updated"})
                  .exitCode,
              0);
    before = node.Snapshot();
    Ran r = RunIn(node.Path(), ZIBREL_BINARY, {"/R"}, {{"ZIBREL_JOURNAL", HostPath(journal)}});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    written = node.Snapshot();
    ASSERT_NE(written, before);
  }

  Ran Restore(const std::vector<std::string>& args) const {
    std::vector<std::string> all = {journal};
    all.insert(all.end(), args.begin(), args.end());
    return RunIn(logs.Path(), RESTORE_BINARY, all);
  }

  NodeDir node, logs;
  std::string journal = logs.Path() + "/journal";
  std::map<std::string, std::string> before, written;
};

TEST_F(RestoreCycle, ARestoreReturnsEveryHostFileByteForByte) {
  Ran list = Restore({"--list"});
  EXPECT_EQ(list.exitCode, 0) << list.err;
  EXPECT_EQ(list.out.find('\n'), list.out.size() - 1) << "one line for one entry: " << list.out;
  for (const char* shown : {"1  ", "user 2", "TPA MYDOOR", "write-back, completed", "USERS record 2: City",
                            "Password", "Security level", "Conference bit set 1 from 40",
                            "Section of MYDOOR"})
    EXPECT_NE(list.out.find(shown), std::string::npos) << shown << " in " << list.out;

  Ran show = Restore({"--entry", "1"});
  EXPECT_EQ(show.exitCode, 0) << show.err;
  EXPECT_NE(show.out.find("\"NOWHERE\" -> "), std::string::npos) << show.out;
  EXPECT_NE(show.out.find("Security level                       0 -> "), std::string::npos) << show.out;
  EXPECT_EQ(node.Snapshot(), written) << "showing an entry wrote something";
  for (const Ran& r : {list, show}) EXPECT_EQ(r.out.find(Password), std::string::npos) << "password shown";

  Ran apply = Restore({"--entry=1", "--apply"});
  EXPECT_EQ(apply.exitCode, 0) << apply.err;
  EXPECT_EQ(apply.out.substr(apply.out.rfind('\n', apply.out.size() - 2) + 1), "entry 1 restored\n");
  EXPECT_EQ(node.Snapshot(), before);

  // The restore is journalled as an entry of its own, which can be put back
  // in turn: the door's write-back again.
  std::vector<JournalLine> lines = JournalLines(logs.Read("journal"));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2].json["type"], "restore");
  EXPECT_EQ(lines[2].json["restores"], lines[0].offset);
  EXPECT_EQ(lines[3].json["outcome"], "completed");
  EXPECT_EQ(Restore({"--entry", "2", "--apply"}).exitCode, 0);
  EXPECT_EQ(node.Snapshot(), written);
}

TEST_F(RestoreCycle, ARecordTheHostChangedSinceIsNeverOverwritten) {
  // The host's next call of the caller: a new last call date in USERS.
  std::string users = node.Read("USERS");
  users.replace(400 + 87, 6, "261225");
  node.Write("USERS", users);
  std::map<std::string, std::string> now = node.Snapshot();
  std::string journalBefore = logs.Read("journal");

  Ran apply = Restore({"--entry", "1", "--apply"});
  EXPECT_EQ(apply.exitCode, 1);
  EXPECT_TRUE(apply.err.starts_with("zibrel-restore: refusing to restore entry 1, nothing written; changed since: "
                                    "USERS record 2: Last call date\n"))
      << apply.err;
  EXPECT_NE(apply.out.find("USERS record 2 (USERS, byte 400): changed since the entry wrote it"), std::string::npos)
      << apply.out;
  EXPECT_EQ(node.Snapshot(), now);
  EXPECT_EQ(logs.Read("journal"), journalBefore);
  EXPECT_EQ(Restore({"--entry", "1"}).exitCode, 1);
}

TEST_F(RestoreCycle, AJournalCutShortKeepsItsWholeEntries) {
  std::string text = logs.Read("journal");
  logs.Write("journal", text + text.substr(0, text.size() / 3));
  Ran list = Restore({"--list"});
  EXPECT_EQ(list.exitCode, 1);
  EXPECT_NE(list.err.find("is not a whole journal line"), std::string::npos) << list.err;
  EXPECT_TRUE(list.out.starts_with("1  ")) << list.out;
  EXPECT_EQ(Restore({"--entry", "2"}).exitCode, 1);
}

TEST(RestoreCommandLine, BadUsageIsExitCodeTwo) {
  NodeDir dir;
  const std::vector<std::vector<std::string>> lines = {
      {}, {"--list"}, {"j", "--list", "--entry", "1"}, {"j", "--apply"}, {"j", "--list", "--apply"},
      {"j", "--entry", "0"}, {"j", "--entry", "x"}, {"j", "--entry"}, {"j", "k", "--list"}, {"j", "--bogus"}};
  for (const auto& args : lines) {
    Ran r = RunIn(dir.Path(), RESTORE_BINARY, args);
    EXPECT_EQ(r.exitCode, 2) << ::testing::PrintToString(args);
    EXPECT_TRUE(r.err.starts_with("zibrel-restore: ")) << r.err;
  }
  Ran missing = RunIn(dir.Path(), RESTORE_BINARY, {"no-such-journal", "--list"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.err, "zibrel-restore: cannot read the journal " + HostPath(dir.Path()) +
                             "/no-such-journal: DOS error FILE NOT FOUND\n");
  EXPECT_EQ(RunIn(dir.Path(), RESTORE_BINARY, {"--help"}).exitCode, 0);
}

// A write-back that stopped at EXTUSER over the double: USERS holds what it
// wrote, the rest what was there; the restore puts USERS back alone.
TEST(RestoreLibrary, AStoppedWriteBackIsPutBack) {
  NodeShape shape;
  FakeDos fake;
  for (auto& [relative, bytes] : NodeFiles(shape))
    fake.AddFile(relative.starts_with("PCB/") ? "C:\\PCB\\" + relative.substr(4) : relative, bytes);
  fake.SetEnvironment("EXTUSER", "C:\\PCB\\EXTUSER");
  fake.SetEnvironment("ZIBREL_JOURNAL", "C:\\PCB\\JOURNAL");
  ASSERT_EQ(RunInProcess(fake, "MYDOOR"), 0);
  std::vector<uint8_t> sys = fake.FileBytes("USERS.SYS");
  sys[40 + 107] = 0;
  sys[39] = 1;
  fake.AddFile("USERS.SYS", sys);
  const std::vector<std::string> hostFiles = {"C:\\PCB\\USERS", "C:\\PCB\\EXTUSER", "C:\\PCB\\USERS.INF"};
  std::map<std::string, std::vector<uint8_t>> hostBefore;
  for (const std::string& f : hostFiles) hostBefore[f] = fake.FileBytes(f);
  fake.Fail(Call::Write, dos_error::WriteFault, -1, "C:\\PCB\\EXTUSER");
  ASSERT_EQ(RunInProcess(fake, "/R"), 99);
  ASSERT_NE(fake.FileBytes("C:\\PCB\\USERS"), hostBefore["C:\\PCB\\USERS"]);

  const std::vector<uint8_t>& text = fake.FileBytes("C:\\PCB\\JOURNAL");
  restore::Journal journal = restore::ParseJournal(std::string(text.begin(), text.end()));
  ASSERT_EQ(journal.entries.size(), 1u);
  const restore::Entry& entry = journal.entries[0];
  ASSERT_TRUE(entry.outcome);
  EXPECT_FALSE(entry.outcome->completed);
  std::vector<restore::RecordState> states = restore::CheckEntry(entry);
  std::vector<restore::Holds> holds;
  for (const auto& s : states) holds.push_back(s.holds);
  EXPECT_EQ(holds, (std::vector<restore::Holds>{restore::Holds::After, restore::Holds::Before,
                                                restore::Holds::Before, restore::Holds::Before}));
  restore::RestoreResult result = restore::ApplyEntry(entry, states, "C:\\PCB\\JOURNAL");
  EXPECT_TRUE(result.done) << result.message;
  for (const std::string& f : hostFiles) EXPECT_EQ(fake.FileBytes(f), hostBefore[f]) << f;
  std::vector<JournalLine> lines = JournalLines(std::string(text.begin(), text.end()));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2].json["records"].size(), 1u) << "only USERS needed writing";
}

}  // namespace
}  // namespace zibrel::test
