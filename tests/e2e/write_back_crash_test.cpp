// The write-back after a door, with the process killed at each of its writes
// (before it, or after half of its bytes): every host file written before the
// kill is whole, the one being written changed only inside the caller's
// record, every later one is untouched, and a second `zibrel /R` completes
// the write-back exactly as an uninterrupted run does. With the journal on,
// its entry is there and whole, and zibrel-restore puts every host file back
// as it was before the write-back.
#include <gtest/gtest.h>
#include <unistd.h>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

#include "driver/zibrel.h"
#include "platform/native_dos.h"
#include "support/child_process.h"
#include "support/forwarding_dos.h"
#include "support/host_files.h"
#include "support/journal_lines.h"
#include "support/node_dir.h"

namespace zibrel::test {
namespace {

using namespace std::string_literals;

constexpr int KilledExit = 86;

// The real services, killed at a chosen write: the process ends at once,
// with nothing closed or flushed, as when the machine goes down. Before it
// ends it reports on the standard output which files were committed, which
// one was being written, and whether a file was written before the one
// written earlier had been committed.
class KilledAtWrite final : public ForwardingDos {
 public:
  KilledAtWrite(DosServices& inner, int writesBeforeKill, bool torn)
      : ForwardingDos(inner), writesLeft_(writesBeforeKill), torn_(torn) {}

  uint16_t OpenFile(std::string_view name, uint8_t accessByte, DosHandle& handle) override {
    uint16_t error = inner_.OpenFile(name, accessByte, handle);
    if (error == dos_error::None) names_[handle] = std::string(name);
    return error;
  }
  uint16_t OpenAppendFile(std::string_view name, std::string_view model, DosHandle& handle) override {
    uint16_t error = inner_.OpenAppendFile(name, model, handle);
    if (error == dos_error::None) names_[handle] = std::string(name);
    return error;
  }
  uint16_t WriteFile(DosHandle handle, const void* buffer, uint16_t count,
                     uint16_t& bytesWritten) override {
    const std::string& name = names_[handle];
    if (!written_.empty() && written_ != name && !committed_.count(written_)) unflushed_ = true;
    written_ = name;
    if (writesLeft_-- == 0) {
      if (torn_) inner_.WriteFile(handle, buffer, count / 2, bytesWritten);
      Report(name);
      _exit(KilledExit);
    }
    committed_.erase(name);
    return inner_.WriteFile(handle, buffer, count, bytesWritten);
  }
  uint16_t CommitFile(DosHandle handle) override {
    uint16_t error = inner_.CommitFile(handle);
    if (error == dos_error::None) committed_.insert(names_[handle]);
    return error;
  }
  // A run that was not killed ends the child as the program ends, but with
  // nothing of the test process run on the way out.
  [[noreturn]] void Terminate(int exitCode) override {
    inner_.ConsoleFlush();
    _exit(exitCode);
  }

 private:
  void Report(const std::string& writing) {
    std::string report = "writing=" + writing + "\n";
    for (const std::string& name : committed_) report += "committed=" + name + "\n";
    if (unflushed_) report += "unflushed\n";
    if (::write(STDOUT_FILENO, report.data(), report.size()) < 0) _exit(KilledExit + 1);
  }

  int writesLeft_;
  bool torn_;
  std::map<DosHandle, std::string> names_;
  std::set<std::string> committed_;
  std::string written_;
  bool unflushed_ = false;
};

#ifdef _WIN32
// Windows has no fork: the killed run is this test program started again
// for the test below alone, in the node's directory and environment, with
// the write to kill at in these variables.
constexpr char KillAtVariable[] = "ZIBREL_TEST_KILL_AT";
constexpr char TornVariable[] = "ZIBREL_TEST_KILL_TORN";

TEST(WriteBackCrashChild, DISABLED_KilledRun) {
  const char* killAt = std::getenv(KillAtVariable);
  if (killAt == nullptr) GTEST_SKIP() << "runs only as the killed run of WriteBackCrash";
  _setmode(STDOUT_FILENO, _O_BINARY);
  NativeDos native;
  KilledAtWrite dos(native, std::atoi(killAt), std::string(std::getenv(TornVariable)) == "1");
  RunZibrel(dos, {"/R"});
}
#endif

// The host files by their DOS names and their place below the node.
const std::map<std::string, std::string> HostFiles = {
    {"C:\\PCB\\USERS", "PCB/USERS"},
    {"C:\\PCB\\EXTUSER", "PCB/EXTUSER"},
    {"C:\\PCB\\USERS.INF", "PCB/USERS.INF"},
};

class WriteBackCrash : public ::testing::Test {
 protected:
  void SetUp() override {
    NodeDir door;
    door.WriteAll(NodeFiles(shape));
    ASSERT_EQ(Run(door, "MYDOOR").exitCode, 0);
    door.Write("USERS.SYS", DoorEdit(door.Read("USERS.SYS")));
    before = door.Snapshot();
    NodeDir reference;
    Install(reference);
    RunResult r = Run(reference, "/R");
    ASSERT_EQ(r.exitCode, 0) << r.stdoutBytes;
    expected = reference.Snapshot();
    for (const auto& [dosName, relative] : HostFiles)
      ASSERT_NE(expected[relative], before[relative]) << "the door changes nothing in " << relative;
  }

  // The caller's city, a conference beyond 40, a last-read value and the
  // TPA's section, marked updated.
  static std::string DoorEdit(std::string sys) {
    size_t confCount = uint8_t(sys[8]) | uint8_t(sys[9]) << 8;
    size_t bitSetSize = uint8_t(sys[12]) | uint8_t(sys[13]) << 8;
    size_t lastRead = 40 + 218, bitmaps = lastRead + 4 * confCount;
    size_t tpa = bitmaps + 7 * bitSetSize;
    sys.replace(40 + 26, 9, "NEW CITY\0"s);
    sys[lastRead + 4 * 42] = 9;
    sys[bitmaps + 45 / 8] ^= char(1 << (45 % 8));
    sys.replace(tpa, sys.size() - tpa, std::string(sys.size() - tpa, 'Z'));
    sys[39] = 1;
    return sys;
  }

  static std::map<std::string, std::string> Environment(const NodeDir& node) {
    return {{"ZIBREL_DRIVE_C", node.Path()}, {"EXTUSER", "C:\\PCB\\EXTUSER"}};
  }
  std::string JournalPath() const { return logs.Path() + "/journal"; }
  // The journal as the programs are told it. Windows paths carry a drive
  // letter, and C: stands for the node here, so there the journal's folder
  // is drive L: of its own.
  std::map<std::string, std::string> JournalEnvironment() const {
#ifdef _WIN32
    return {{"ZIBREL_DRIVE_L", logs.Path()}, {"ZIBREL_JOURNAL", "L:\\journal"}};
#else
    return {{"ZIBREL_JOURNAL", JournalPath()}};
#endif
  }
  static RunResult Run(const NodeDir& node, const std::string& param) {
    return node.Run({param}, Environment(node));
  }
  void Install(const NodeDir& node) const {
    for (const auto& [relative, bytes] : before) node.Write(relative, bytes);
  }

  // Mode R in a child on the real services, killed at the chosen write.
  ChildResult RunKilled(const NodeDir& node, int writesBeforeKill, bool torn, bool journal) const {
#ifdef _WIN32
    std::map<std::string, std::string> env = Environment(node);
    env[KillAtVariable] = std::to_string(writesBeforeKill);
    env[TornVariable] = torn ? "1" : "0";
    if (journal) env.merge(JournalEnvironment());
    return RunTestAlone("WriteBackCrashChild.DISABLED_KilledRun", env, node.Path());
#else
    return RunChild(STDOUT_FILENO, [&] {
      if (chdir(node.Path().c_str()) != 0) _exit(127);
      for (const auto& [name, value] : Environment(node)) setenv(name.c_str(), value.c_str(), 1);
      if (journal)
        for (const auto& [name, value] : JournalEnvironment()) setenv(name.c_str(), value.c_str(), 1);
      NativeDos native;
      KilledAtWrite dos(native, writesBeforeKill, torn);
      RunZibrel(dos, {"/R"});
    });
#endif
  }

  // A region of the caller's record in each host file.
  std::pair<size_t, size_t> CallerRecord(const std::string& relative) const {
    size_t caller = static_cast<size_t>(shape.caller);
    if (relative == "PCB/USERS") return {(caller - 1) * 400, caller * 400};
    size_t ext = ExtUserRecordSize(shape.usersInf.extraConfs);
    if (relative == "PCB/EXTUSER") return {caller * ext, (caller + 1) * ext};
    size_t inf = UsersInfRecordStart(shape.usersInf, shape.caller);
    return {inf, inf + *shape.usersInf.recordSize};
  }

  // The file being written: each byte as before or as written, and none
  // outside the caller's record changed.
  void ExpectPartlyWritten(const std::string& relative, const std::string& now) const {
    const std::string& old = before.at(relative);
    const std::string& done = expected.at(relative);
    ASSERT_EQ(now.size(), old.size()) << relative;
    auto [begin, end] = CallerRecord(relative);
    for (size_t i = 0; i < now.size(); ++i) {
      if (now[i] == old[i]) continue;
      ASSERT_TRUE(i >= begin && i < end) << relative << " byte " << i << " outside the record";
      ASSERT_EQ(now[i], done[i]) << relative << " byte " << i << " neither old nor new";
    }
  }

#ifdef RESTORE_BINARY
  // zibrel-restore --entry 1 --apply on the journal, as a sysop runs it.
  int RestoreFirstEntry(const NodeDir& node) const {
    std::map<std::string, std::string> env = JournalEnvironment();
    std::string journal = env["ZIBREL_JOURNAL"];
    env.erase("ZIBREL_JOURNAL");
    env["ZIBREL_DRIVE_C"] = node.Path();
    return StartProgram(RESTORE_BINARY, {journal, "--entry", "1", "--apply"}, logs.Path(), env).exitCode;
  }

  // After a kill with the journal on: one entry, whole, with no outcome;
  // the write-back completed on a copy of the node, and the restore on the
  // node itself.
  void ExpectJournalledAndRestorable(const NodeDir& node, const std::map<std::string, std::string>& killed) {
    std::vector<JournalLine> lines = JournalLines(logs.Read("journal"));
    ASSERT_EQ(lines.size(), 1u);
    ASSERT_TRUE(lines[0].json.is_object()) << "the entry is not whole";
    EXPECT_EQ(lines[0].json["type"], "write-back");
    EXPECT_EQ(lines[0].json["records"].size(), 4u);
    NodeDir copy;
    for (const auto& [relative, bytes] : killed) copy.Write(relative, bytes);
    RunResult again = Run(copy, "/R");
    EXPECT_EQ(again.exitCode, 0) << again.stdoutBytes;
    EXPECT_EQ(copy.Snapshot(), expected) << "the second run did not complete the write-back";
    EXPECT_EQ(RestoreFirstEntry(node), 0);
    EXPECT_EQ(node.Snapshot(), before) << "the restore did not put the files back";
  }
#endif

  NodeShape shape;
  std::map<std::string, std::string> before, expected;
  NodeDir logs;
};

TEST_F(WriteBackCrash, EveryKillLeavesWhatWasWrittenWholeAndASecondRunCompletes) {
#ifdef RESTORE_BINARY
  const bool journalCases[] = {false, true};
#else
  const bool journalCases[] = {false};  // no zibrel-restore to check the journal with
#endif
  for (bool journal : journalCases) {
    std::set<std::string> killedWriting;
    bool completed = false;
    for (int writes = 0; writes < 64 && !completed; ++writes) {
      for (bool torn : {false, true}) {
        SCOPED_TRACE("killed at write " + std::to_string(writes) + (torn ? ", torn" : "") +
                     (journal ? ", journal on" : ""));
        NodeDir node;
        Install(node);
        std::remove(JournalPath().c_str());
        ChildResult r = RunKilled(node, writes, torn, journal);
        if (r.exitCode == 0) {
          // Fewer writes than that: the write-back ran to its end.
          EXPECT_EQ(node.Snapshot(), expected);
          EXPECT_EQ(killedWriting.size(), HostFiles.size()) << "some host file was never killed";
          completed = true;
          break;
        }
        ASSERT_EQ(r.exitCode, KilledExit) << r.output;
        EXPECT_EQ(r.output.find("unflushed"), std::string::npos)
            << "a file was written before the one before it was committed";
        std::map<std::string, std::string> now = node.Snapshot();
        for (const auto& [dosName, relative] : HostFiles) {
          if (r.output.find("committed=" + dosName + "\n") != std::string::npos) {
            EXPECT_EQ(now[relative], expected[relative]) << relative << " is not whole";
          } else if (r.output.find("writing=" + dosName + "\n") != std::string::npos) {
            killedWriting.insert(relative);
            ExpectPartlyWritten(relative, now[relative]);
          } else {
            EXPECT_EQ(now[relative], before[relative]) << relative << " was touched";
          }
        }
        for (const char* untouched : {"PCBOARD.SYS", "PCBOARD.DAT", "USERS.SYS"})
          EXPECT_EQ(now[untouched], before[untouched]) << untouched;

#ifdef RESTORE_BINARY
        if (journal) {
          ExpectJournalledAndRestorable(node, now);
          continue;
        }
#endif
        {
          RunResult again = Run(node, "/R");
          EXPECT_EQ(again.exitCode, 0) << again.stdoutBytes;
          EXPECT_EQ(node.Snapshot(), expected) << "the second run did not complete the write-back";
        }
      }
    }
    EXPECT_TRUE(completed) << "the write-back never ran to its end";
  }
}

}  // namespace
}  // namespace zibrel::test
