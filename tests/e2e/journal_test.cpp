// The write-back journal of the real program on the real file system: who
// may read it, links, rotation, a disk that refuses it, and runs without it.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#endif

#include <cstdio>

#include "support/host_files.h"
#include "support/journal_lines.h"
#include "support/node_dir.h"

namespace zibrel::test {
namespace {

using namespace std::string_literals;

class JournalRun : public ::testing::Test {
 protected:
  void SetUp() override {
    node.WriteAll(NodeFiles(shape));
    ASSERT_EQ(Run({}).exitCode, 0);
    std::string sys = node.Read("USERS.SYS");
    sys.replace(40 + 26, 9, "NEW CITY\0"s);
    sys[40 + 107] = 0;  // security level 0
    sys[39] = 1;
    node.Write("USERS.SYS", sys);
    before = node.Snapshot();
  }

  // `zibrel MYDOOR` when no journal is given, else `zibrel /R` with it.
  RunResult Run(std::optional<std::string> journal, const std::function<void()>& beforeExec = {}) const {
    // Drive L: is the folder of the journals, beside the node's C:.
    std::map<std::string, std::string> env = {{"ZIBREL_DRIVE_C", node.Path()},
                                              {"ZIBREL_DRIVE_L", logs.Path()},
                                              {"EXTUSER", "C:\\PCB\\EXTUSER"}};
    if (!journal) return node.Run({"MYDOOR"}, env);
    if (!journal->empty()) env["ZIBREL_JOURNAL"] = *journal;
    return node.Run({"/R"}, env, beforeExec);
  }

  static std::string ReadFile(const std::string& path) {
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
      char chunk[4096];
      for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) text.append(chunk, n);
      std::fclose(f);
    }
    return text;
  }

  // The console of a run without its time stamp line, which two runs a
  // second apart do not share.
  static std::string WithoutTimeStamp(std::string console) {
    size_t at = console.find("Zibrel executed on: ");
    if (at != std::string::npos) console.erase(at, console.find("\r\n", at) - at);
    return console;
  }

  // A journal of one complete write-back: its entry and its outcome.
  static void ExpectOneCycle(const std::string& text) {
    std::vector<JournalLine> lines = JournalLines(text);
    ASSERT_EQ(lines.size(), 2u) << text;
    EXPECT_EQ(lines[0].json["type"], "write-back");
    EXPECT_EQ(lines[1].json["outcome"], "completed");
    EXPECT_EQ(lines[1].json["entry"], lines[0].offset);
  }

  NodeShape shape;
  NodeDir node, logs;
  std::map<std::string, std::string> before;
};

TEST_F(JournalRun, WithoutTheVariableTheRunIsAsBefore) {
  NodeDir other;
  for (const auto& [relative, bytes] : before) other.Write(relative, bytes);
  std::map<std::string, std::string> env = {{"ZIBREL_DRIVE_C", other.Path()},
                                            {"EXTUSER", "C:\\PCB\\EXTUSER"}};
  RunResult off = other.Run({"/R"}, env);
  RunResult on = Run("L:\\journal");
  ASSERT_EQ(off.exitCode, 0);
  ASSERT_EQ(on.exitCode, 0) << on.stdoutBytes;
  EXPECT_EQ(WithoutTimeStamp(on.stdoutBytes), WithoutTimeStamp(off.stdoutBytes));
  EXPECT_EQ(node.Snapshot(), other.Snapshot());
  EXPECT_NE(node.Snapshot(), before);
}

#ifndef _WIN32
// POSIX permission bits and symbolic links; on Windows a new journal takes
// its folder's access rules, and links are refused by the Win32 layer's own
// tests.
TEST_F(JournalRun, CreatedNoWiderThanUsersAndNeverThroughALink) {
  ASSERT_EQ(chmod((node.Path() + "/PCB/USERS").c_str(), 0640), 0);
  const std::string journal = logs.Path() + "/journal";
  ASSERT_EQ(Run(journal).exitCode, 0);
  struct stat st;
  ASSERT_EQ(stat(journal.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  ExpectOneCycle(ReadFile(journal));

  // A link where the journal should be: refused, and nothing written; the
  // message says why, as "access denied" alone would not.
  for (const auto& [relative, bytes] : before) node.Write(relative, bytes);
  const std::string link = logs.Path() + "/link", target = logs.Path() + "/target";
  logs.Write("target", "not a journal\n");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  RunResult r = Run(link);
  EXPECT_EQ(r.exitCode, 99);
  EXPECT_NE(r.stdoutBytes.find("\a\a\r\nJOURNAL OPEN FAILURE, FN=" + link + " DOS ERROR=5 (Too many levels of symbolic links)\r\n"),
            std::string::npos)
      << r.stdoutBytes;
  EXPECT_EQ(node.Snapshot(), before);
  EXPECT_EQ(logs.Read("target"), "not a journal\n");
}
#endif

TEST_F(JournalRun, ARotatedJournalIsStartedAfresh) {
  // A DOS name through the drive mapping, as EXTUSER is named.
  const std::string journal = node.Path() + "/PCB/zibrel.jnl";
  ASSERT_EQ(Run("C:\\PCB\\zibrel.jnl").exitCode, 0);
  ASSERT_EQ(rename(journal.c_str(), (journal + ".1").c_str()), 0);
  const std::string rotated = ReadFile(journal + ".1");
  ExpectOneCycle(rotated);
  for (const auto& [relative, bytes] : before) node.Write(relative, bytes);
  // Found without regard to letter case, made under the name as given.
  ASSERT_EQ(Run("C:\\PCB\\ZIBREL.JNL").exitCode, 0);
  ExpectOneCycle(ReadFile(node.Path() + "/PCB/ZIBREL.JNL"));
  EXPECT_EQ(ReadFile(journal + ".1"), rotated);
}

#ifndef _WIN32
// The kernel refuses the journal's growth (the file size limit of the
// process, which holds for root too, where a read-only directory does not):
// the entry goes nowhere, and no host file is touched. The program ignores
// the signal of the limit itself, so the write fails as a full disk and its
// own piece of the line is cut back, whether or not its parent ignored it.
TEST_F(JournalRun, AJournalTheDiskWillNotTakeStopsTheRunWithNothingWritten) {
  const std::string journal = logs.Path() + "/journal";
  std::string earlier;
  while (earlier.size() < 64 * 1024) earlier += "{\"journal\":1,\"type\":\"outcome\"}\n";
  for (const auto& [relative, bytes] : before) ASSERT_LT(bytes.size(), earlier.size()) << relative;
  for (bool parentIgnores : {true, false}) {
    SCOPED_TRACE(parentIgnores ? "SIGXFSZ ignored by the parent" : "SIGXFSZ as the system sets it");
    logs.Write("journal", earlier);
    RunResult r = Run(journal, [&] {
      signal(SIGXFSZ, parentIgnores ? SIG_IGN : SIG_DFL);
      rlimit limit{earlier.size() + 100, earlier.size() + 100};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    });
    EXPECT_EQ(r.exitCode, 99);
    EXPECT_TRUE(r.stdoutBytes.ends_with("\a\a\r\nJOURNAL WRITE FAILURE, FN=" + journal +
                                        " DOS ERROR=39 (File too large)\r\n"))
        << r.stdoutBytes;
    EXPECT_EQ(node.Snapshot(), before);
    EXPECT_EQ(ReadFile(journal), earlier) << "a piece of the entry was left in the journal";
  }
}
#endif

}  // namespace
}  // namespace zibrel::test
