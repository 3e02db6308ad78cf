// A write-back killed part way through the host files, as zibrel-inspect
// shows it from the journal: the person view and --check name it, with the
// zibrel-restore command that puts it back, until it is put back or a later
// write-back of the same user completes. (POSIX: the killed run is a fork.)
#ifndef _WIN32
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

#include "driver/zibrel.h"
#include "inspect_node.h"
#include "platform/native_dos.h"
#include "support/child_process.h"
#include "support/journal_lines.h"
#include "support/killed_at_host_write.h"

namespace zibrel::test {
namespace {

// The real services with a host write that fails with a full disk after
// `writesBeforeFailure` have gone through: zibrel stops part way, and the
// journal's outcome says so.
class DiskFullAtHostWrite final : public ForwardingDos {
 public:
  DiskFullAtHostWrite(DosServices& inner, int writesBeforeFailure)
      : ForwardingDos(inner), writesLeft_(writesBeforeFailure) {}
  uint16_t WriteFile(DosHandle handle, const void* buffer, uint16_t count, uint16_t& written) override {
    if (writesLeft_-- == 0) {
      written = 0;
      return dos_error::DiskFull;
    }
    return inner_.WriteFile(handle, buffer, count, written);
  }
  // The pause after a failed write passes at once: each look at the
  // clock finds seconds gone.
  uint32_t BiosTickCount() override { return ticks_ += 100; }
  void Sleep(uint32_t) override {}
  [[noreturn]] void Terminate(int exitCode) override {
    inner_.ConsoleFlush();
    _exit(exitCode);
  }

 private:
  int writesLeft_;
  uint32_t ticks_ = 0;
};

// A node whose caller's door left a USERS.SYS to write back, with the
// journal on.
class KilledNode {
 public:
  void DoorLeavesChanges(const std::string& city) const {
    ASSERT_EQ(n.Zibrel("MYDOOR").exitCode, 0);
    std::string sys = n.Read("USERS.SYS");
    // The city (USERS) and the last byte of the TPA's section (USERS.INF),
    // marked updated.
    sys.replace(40 + 26, city.size() + 1, city + '\0');
    sys[sys.size() - 1] ^= 0x55;
    sys[39] = 1;
    n.Write("USERS.SYS", sys);
  }

  std::string JournalPath() const { return logs.Path() + "/journal"; }

  // zibrel /R, killed after `writes` host writes, or stopped by a full
  // disk there.
  void KillWriteBackAfter(int writes, bool diskFull = false) const {
    ChildResult killed = RunChild(STDOUT_FILENO, [&] {
      if (chdir(n.node.Path().c_str()) != 0) _exit(127);
      for (const auto& [name, value] : n.env) setenv(name.c_str(), value.c_str(), 1);
      NativeDos native;
      if (diskFull) {
        DiskFullAtHostWrite dos(native, writes);
        RunZibrel(dos, {"/R"});
      }
      KilledAtHostWrite dos(native, writes);
      RunZibrel(dos, {"/R"});
    });
    ASSERT_EQ(killed.exitCode, diskFull ? 99 : KilledAtHostWrite::KilledExit);
  }

  // The journal's first write-back entry.
  nlohmann::json FirstWriteBack() const {
    std::vector<JournalLine> entries = LinesOfType(JournalLines(logs.Read("journal")), "write-back");
    return entries.empty() ? nlohmann::json() : entries.front().json;
  }

  // The line both views give for the write-back of this node that stopped
  // after writing USERS.
  std::string ExpectedSentence() const {
    nlohmann::json e = FirstWriteBack();
    std::vector<JournalLine> outcomes = LinesOfType(JournalLines(logs.Read("journal")), "outcome");
    return "the write-back of " + e["time"].get<std::string>() + " for USERS record 2 " +
           e["userName"].get<std::string>() + " (door MYDOOR, node " + n.node.Path() + ", journal entry " +
           e["id"].get<std::string>() +
           (outcomes.empty() ? ") has no outcome and stopped part way"
                             : ") stopped part way (\"" + outcomes[0].json["message"].get<std::string>() + "\")") +
           ": USERS as written, EXTUSER as before it, USERS.INF as before it; "
           "to put the files back as they were before it: ZIBREL_DRIVE_C=" +
           n.node.Path() + " zibrel-restore " + JournalPath() + " --entry " + e["id"].get<std::string>() + " --apply";
  }

  InspectNode n;
  NodeDir logs;
  KilledNode() { n.env["ZIBREL_JOURNAL"] = JournalPath(); }
};

// Killed after its first host write (no outcome), or stopped there by a
// full disk (an outcome that says so).
TEST(UnfinishedWriteBack, StoppedAfterItsFirstHostWriteIsNamedWithItsRestore) {
  for (bool diskFull : {false, true}) {
    SCOPED_TRACE(diskFull ? "stopped by a full disk" : "killed");
    KilledNode k;
    const InspectNode& n = k.n;
    k.DoorLeavesChanges("NEW CITY");
    k.KillWriteBackAfter(1, diskFull);
    const std::string sentence = k.ExpectedSentence();
    const std::string JournalPath = k.JournalPath();

    RunResult view = n.Inspect({});
    EXPECT_EQ(view.exitCode, 1);
    EXPECT_NE(view.stdoutBytes.find("\n  PROBLEM: " + sentence + "\n"), std::string::npos) << view.stdoutBytes;
    EXPECT_NE(view.stdoutBytes.find("Journal                            \"" + JournalPath + "\" (from ZIBREL_JOURNAL)"),
              std::string::npos)
        << view.stdoutBytes;

    RunResult check = n.Inspect({"--check"});
    EXPECT_EQ(check.exitCode, 1);
    EXPECT_NE(check.stdoutBytes.find("\nWrite-back journal: " + sentence + "\n"), std::string::npos) << check.stdoutBytes;
    EXPECT_TRUE(check.stdoutBytes.ends_with("users checked: 1 problem\n")) << check.stdoutBytes;

    // --journal names it as well as the variable does; both JSON views give
    // the code, the entry's id and the command.
    std::map<std::string, std::string> withoutVariable = n.env;
    withoutVariable.erase("ZIBREL_JOURNAL");
    const std::string id = k.FirstWriteBack()["id"];
    for (const std::vector<std::string>& params :
         {std::vector<std::string>{"--json", "--journal", JournalPath},
          std::vector<std::string>{"--json", "--check", "--journal", JournalPath}}) {
      RunResult r = RunProgram(ZIBREL_INSPECT_BINARY, n.node.Path(), params, withoutVariable);
      EXPECT_EQ(r.exitCode, 1) << params[1];
      Json json = Json::parse(r.stdoutBytes, nullptr, false);
      ASSERT_TRUE(json.is_object()) << r.stdoutBytes;
      const Json& problems = json["problems"];
      auto it = std::find_if(problems.begin(), problems.end(),
                             [](const Json& p) { return p.value("code", "") == "write-back-unfinished"; });
      ASSERT_NE(it, problems.end()) << r.stdoutBytes;
      EXPECT_EQ((*it)["problem"], sentence);
      const Json& writeBack = params[1] == "--check" ? (*it)["writeBack"] : json["journal"]["unfinished"][0];
      EXPECT_EQ(writeBack["entryId"], id);
      EXPECT_EQ(writeBack["files"], Json({{"USERS", "written"}, {"EXTUSER", "before"}, {"USERS.INF", "before"}}));
      EXPECT_EQ(writeBack["restoreCommand"], sentence.substr(sentence.find("ZIBREL_DRIVE_C=")));
    }
  }
}

// What ends it, and a kill before the first host write, which leaves the
// files as they were: none of these is named.
TEST(UnfinishedWriteBack, NotNamedOnceNothingIsLeftPartWay) {
  struct Case {
    const char* what;
    int writesBeforeKill;
    std::function<void(const KilledNode&)> then;
  };
  const Case cases[] = {
      {"killed before its first host write", 0, [](const KilledNode&) {}},
      {"put back by zibrel-restore", 1,
       [](const KilledNode& k) {
         RunResult r = RunProgram(RESTORE_BINARY, k.n.node.Path(), {"--entry", "1", "--apply"}, k.n.env);
         EXPECT_EQ(r.exitCode, 0) << r.stdoutBytes;
       }},
      {"written back whole by a later door cycle of the same caller", 1,
       [](const KilledNode& k) {
         k.DoorLeavesChanges("LATER CITY");
         EXPECT_EQ(k.n.Zibrel("/R").exitCode, 0);
       }},
  };
  for (const Case& c : cases) {
    KilledNode k;
    k.DoorLeavesChanges("NEW CITY");
    k.KillWriteBackAfter(c.writesBeforeKill);
    c.then(k);
    RunResult check = k.n.Inspect({"--check"});
    EXPECT_EQ(check.exitCode, 0) << c.what << "\n" << check.stdoutBytes;
    RunResult view = k.n.Inspect({});
    EXPECT_NE(view.stdoutBytes.find("Write-backs left part way          none\n"), std::string::npos)
        << c.what << "\n"
        << view.stdoutBytes;
    EXPECT_EQ(view.stdoutBytes.find("PROBLEM: the write-back of"), std::string::npos) << c.what;
  }
}

// A journal not there yet is no fault (zibrel makes it at the first
// write-back); one that cannot be read is.
TEST(UnfinishedWriteBack, AJournalThatCannotBeReadIsAProblemAndOneNotThereYetANote) {
  InspectNode n;
  NodeDir logs;
  n.env["ZIBREL_JOURNAL"] = logs.Path() + "/journal";
  RunResult none = n.Inspect({});
  EXPECT_EQ(none.exitCode, 0) << none.stdoutBytes;
  EXPECT_NE(none.stdoutBytes.find("\n  Note: there is no journal " + logs.Path() +
                                  "/journal (from ZIBREL_JOURNAL) yet: zibrel makes it at the first write-back it "
                                  "journals\n"),
            std::string::npos)
      << none.stdoutBytes;
  EXPECT_EQ(n.Inspect({"--check"}).exitCode, 0);

  n.env["ZIBREL_JOURNAL"] = logs.Path();  // a directory
  const std::string problem = "the write-back journal " + logs.Path() + " (from ZIBREL_JOURNAL) cannot be read: ";
  RunResult view = n.Inspect({});
  EXPECT_EQ(view.exitCode, 1);
  EXPECT_NE(view.stdoutBytes.find("\n  PROBLEM: " + problem), std::string::npos) << view.stdoutBytes;
  RunResult check = n.Inspect({"--check"});
  EXPECT_EQ(check.exitCode, 1);
  EXPECT_NE(check.stdoutBytes.find("\nWrite-back journal: " + problem), std::string::npos) << check.stdoutBytes;
}

}  // namespace
}  // namespace zibrel::test
#endif
