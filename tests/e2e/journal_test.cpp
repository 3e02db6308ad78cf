// The write-back journal of the real program on the real file system: who
// may read it, links, rotation, a disk that refuses it, and runs without it.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#endif

#include <cstdio>
#include <filesystem>

#include "common/crc32c.h"
#include "driver/zibrel.h"
#include "platform/native_dos.h"
#include "support/child_process.h"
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
    return RunOn(node, journal, beforeExec);
  }
  RunResult RunOn(const NodeDir& where, std::optional<std::string> journal,
                  const std::function<void()>& beforeExec = {}) const {
    std::map<std::string, std::string> env = Environment(where);
    if (!journal) return where.Run({"MYDOOR"}, env);
    if (!journal->empty()) env["ZIBREL_JOURNAL"] = *journal;
    return where.Run({"/R"}, env, beforeExec);
  }
  // Drive L: is the folder of the journals, beside the node's C:.
  std::map<std::string, std::string> Environment(const NodeDir& where) const {
    return {{"ZIBREL_DRIVE_C", where.Path()},
            {"ZIBREL_DRIVE_L", logs.Path()},
            {"EXTUSER", "C:\\PCB\\EXTUSER"}};
  }
  // Another node after the same door, on the same journal.
  void InstallBefore(const NodeDir& where) const {
    for (const auto& [relative, bytes] : before) where.Write(relative, bytes);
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

// A journal line as it was written: a JSON object whose checksum is that of
// the bytes before it.
void ExpectWholeLine(const std::string& text, size_t at) {
  const size_t end = text.find('\n', at);
  ASSERT_NE(end, std::string::npos) << "no line end after byte " << at;
  const std::string line = text.substr(at, end - at);
  const size_t seal = line.rfind(",\"crc32c\":\"");
  ASSERT_NE(seal, std::string::npos) << line.substr(0, 200);
  EXPECT_EQ(line.substr(seal), ",\"crc32c\":\"" + Crc32cHex(line.substr(0, seal)) + "\"}");
  EXPECT_TRUE(nlohmann::json::parse(line, nullptr, false).is_object()) << line.substr(0, 200);
}

#ifndef _WIN32
// After a piece of a line that a dead writer left, another node's
// write-back: its entry begins right after a line end of its own, whole,
// and its outcome follows it; the node's files are as a run without any
// journal leaves them.
void ExpectNextWriteBackWhole(const std::string& earlier, const std::string& now,
                              const std::map<std::string, std::string>& written,
                              const std::map<std::string, std::string>& expected) {
  ASSERT_TRUE(now.starts_with(earlier)) << "bytes another process wrote were changed";
  ASSERT_GT(now.size(), earlier.size() + 1);
  EXPECT_EQ(now[earlier.size()], '\n') << "the entry went on after the piece";
  const size_t entryAt = earlier.size() + 1;
  ExpectWholeLine(now, entryAt);
  std::vector<JournalLine> lines = JournalLines(now.substr(entryAt));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].json["type"], "write-back");
  EXPECT_EQ(lines[1].json["outcome"], "completed");
  EXPECT_EQ(lines[1].json["entry"], entryAt) << "the outcome names its entry by the offset of its line";
  ExpectWholeLine(now, entryAt + lines[1].offset);
  EXPECT_EQ(written, expected);
}
#endif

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

// A journal that reaches a file of the node by any other name: refused
// before a line is written, and every file of the node and of the journals'
// folder stays as it was.
TEST_F(JournalRun, AJournalThatIsAFileOfTheNodeByAnotherNameIsRefused) {
  namespace fs = std::filesystem;
  fs::create_directories(fs::path(node.Path()) / "PCB" / "SUB");
  fs::create_hard_link(fs::path(node.Path()) / "PCB" / "USERS", fs::path(logs.Path()) / "users-link");
  const std::string nodeName = fs::path(node.Path()).filename().string();
#ifdef _WIN32
  const std::string absolute = "\\\\?\\" + fs::path(node.Path()).make_preferred().string() + "\\PCB\\USERS";
  const std::string relativeExtUser = "..\\" + nodeName + "\\PCB\\EXTUSER";
#else
  const std::string absolute = node.Path() + "/PCB/USERS";
  const std::string relativeExtUser = "../" + nodeName + "/PCB/EXTUSER";
  fs::create_directory_symlink(fs::path(node.Path()) / "PCB", fs::path(logs.Path()) / "pcb");
#endif
  const std::map<std::string, std::string> node0 = node.Snapshot(), logs0 = logs.Snapshot();
  const std::pair<const char*, std::string> names[] = {
      {"another spelling", "C:\\PCB\\SUB\\..\\users"},
      {"the absolute path", absolute},
      {"a hard link", "L:\\users-link"},
      {"EXTUSER by a relative path", relativeExtUser},
#ifndef _WIN32
      {"a linked directory on the way to USERS.INF", "L:\\pcb\\USERS.INF"},
#endif
  };
  for (const auto& [what, journal] : names) {
    SCOPED_TRACE(what);
    RunResult r = Run(journal);
    EXPECT_EQ(r.exitCode, 99);
    EXPECT_TRUE(r.stdoutBytes.ends_with("\a\a\r\nJOURNAL NAMES A FILE OF THE NODE, FN=" + journal + "\r\n"))
        << r.stdoutBytes;
    EXPECT_EQ(r.stdoutBytes.find("Updating"), std::string::npos);
    EXPECT_EQ(node.Snapshot(), node0);
    EXPECT_EQ(logs.Snapshot(), logs0);
  }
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

// A writer that the file size limit ends part way through its entry (a
// program that lets the limit's signal end it, as zibrel itself does not):
// the piece stays, no host file was written, and the next node's entry
// begins on a line of its own.
TEST_F(JournalRun, AnEntryCutByTheFileSizeLimitNeverTearsTheNextOne) {
  const std::string journal = logs.Path() + "/journal";
  NodeDir first;
  InstallBefore(first);
  ASSERT_EQ(RunOn(first, journal).exitCode, 0);
  const std::map<std::string, std::string> expected = first.Snapshot();
  const std::string oneCycle = ReadFile(journal);
  const size_t entrySize = oneCycle.find('\n') + 1;

  ChildResult killed = RunChild(STDOUT_FILENO, [&] {
    if (chdir(node.Path().c_str()) != 0) _exit(127);
    for (const auto& [name, value] : Environment(node)) setenv(name.c_str(), value.c_str(), 1);
    setenv("ZIBREL_JOURNAL", journal.c_str(), 1);
    signal(SIGXFSZ, SIG_DFL);
    rlimit limit{oneCycle.size() + entrySize / 2, oneCycle.size() + entrySize / 2};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    NativeDos native;
    RunZibrel(native, {"/R"});
  });
  ASSERT_EQ(killed.exitCode, -1) << "the writer was not ended by the limit: " << killed.output;
  const std::string torn = ReadFile(journal);
  ASSERT_EQ(torn.size(), oneCycle.size() + entrySize / 2);
  EXPECT_EQ(node.Snapshot(), before) << "a host file was written after an entry that was not stored";

  NodeDir next;
  InstallBefore(next);
  RunResult r = RunOn(next, journal);
  ASSERT_EQ(r.exitCode, 0) << r.stdoutBytes;
  ExpectNextWriteBackWhole(torn, ReadFile(journal), next.Snapshot(), expected);
}

// Appenders killed at any moment of a line of many pages: whenever a kill
// leaves a piece, the next node's write-back still begins on a line of its
// own and is whole.
TEST_F(JournalRun, AppendersKilledPartWayNeverTearTheNextLine) {
  const std::string journal = logs.Path() + "/journal";
  NodeDir reference;
  InstallBefore(reference);
  ASSERT_EQ(RunOn(reference, "").exitCode, 0);
  const std::map<std::string, std::string> expected = reference.Snapshot();
  const std::string huge =
      "{\"journal\":2,\"type\":\"outcome\",\"pad\":\"" + std::string(8 << 20, 'x') + "\"}\n";
  int pieces = 0;
  for (int attempt = 0; attempt < 60 && pieces < 3; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      close(ready[0]);
      setenv("ZIBREL_DRIVE_L", logs.Path().c_str(), 1);
      NativeDos dos;
      DosHandle h = NoHandle;
      if (dos.OpenAppendFile("L:\\journal", "", h) != 0) _exit(2);
      if (write(ready[1], "r", 1) != 1) _exit(3);
      uint64_t at = 0;
      bool flushFailed = false;
      dos.AppendLocked(h, huge.data(), static_cast<uint32_t>(huge.size()), at, flushFailed);
      _exit(0);
    }
    close(ready[1]);
    char byte = 0;
    const bool started = read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    usleep(static_cast<useconds_t>(100 + 150 * (attempt % 12)));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(started);
    const std::string text = ReadFile(journal);
    if (text.empty() || text.back() == '\n') continue;  // killed before its line, or after it
    ++pieces;
    NodeDir next;
    InstallBefore(next);
    RunResult r = RunOn(next, "L:\\journal");
    ASSERT_EQ(r.exitCode, 0) << r.stdoutBytes;
    ExpectNextWriteBackWhole(text, ReadFile(journal), next.Snapshot(), expected);
  }
  EXPECT_GT(pieces, 0) << "no kill fell inside a line";
}
#endif

}  // namespace
}  // namespace zibrel::test
