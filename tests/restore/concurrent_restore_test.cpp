// Many nodes on one user base and one journal, all at once, with the
// write-back of some of them killed part way through its host files. Every
// killed write-back is then put back by zibrel-restore, and every shared
// file must equal a serial run of the write-backs that completed: a killed
// one leaves nothing behind once restored, and no node's write-back or
// restore touches another caller's records.
//
// 16 nodes by default; ZIBREL_TEST_NODES=64 (up to 250) runs the heavier
// version by hand, and the test prints its figures.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "driver/zibrel.h"
#include "platform/native_dos.h"
#include "support/child_process.h"
#include "support/forwarding_dos.h"
#include "support/host_files.h"
#include "support/node_dir.h"
#include "support/shared_board.h"
#include "tools/restore/journal_reader.h"
#endif

namespace zibrel::test {
namespace {

#ifndef _WIN32

constexpr int KilledExit = 86;
constexpr int Rounds = 2;
const char* const SharedFiles[] = {"PCB/USERS", "PCB/EXTUSER", "PCB/USERS.INF"};
const std::string JournalName = "C:\\PCB\\JOURNAL";

int NodeCount() {
  const char* n = std::getenv("ZIBREL_TEST_NODES");
  const int count = n ? std::atoi(n) : 16;
  return count >= 2 && count <= 250 ? count : 16;
}

// The real services, ended at once at a chosen write to a host file (the
// journal's own writes are let through, so its entry is whole): as when
// the machine goes down part way through the write-back. `torn` writes
// half of that write first.
class KilledAtHostWrite final : public ForwardingDos {
 public:
  KilledAtHostWrite(DosServices& inner, int writesBeforeKill, bool torn)
      : ForwardingDos(inner), writesLeft_(writesBeforeKill), torn_(torn) {}

  uint16_t OpenAppendFile(std::string_view name, std::string_view model, DosHandle& handle) override {
    uint16_t error = inner_.OpenAppendFile(name, model, handle);
    if (error == dos_error::None) journal_ = handle;
    return error;
  }
  uint16_t WriteFile(DosHandle handle, const void* buffer, uint16_t count, uint16_t& written) override {
    if (handle != journal_ && writesLeft_-- == 0) {
      if (torn_) inner_.WriteFile(handle, buffer, count / 2, written);
      _exit(KilledExit);
    }
    return inner_.WriteFile(handle, buffer, count, written);
  }
  [[noreturn]] void Terminate(int exitCode) override {
    inner_.ConsoleFlush();
    _exit(exitCode);
  }

 private:
  int writesLeft_;
  bool torn_;
  DosHandle journal_ = NoHandle;
};

std::string CityOf(int caller, int round) {
  return "CITY " + std::to_string(caller) + " ROUND " + std::to_string(round);
}

// The door of `caller` in `round`: its city, a byte of the user record, a
// message counter and the bytes of its TPA section.
std::string DoorEdit(std::string sys, int caller, int round) {
  size_t confCount = uint8_t(sys[8]) | uint8_t(sys[9]) << 8;
  size_t bitSetSize = uint8_t(sys[12]) | uint8_t(sys[13]) << 8;
  size_t tpa = 40 + 218 + 4 * confCount + 7 * bitSetSize;
  sys.replace(40 + 26, 25, CityOf(caller, round) + std::string(25 - CityOf(caller, round).size(), '\0'));
  sys[40 + 107] = char(caller + round);
  sys[40 + 210] = char(round + 1);
  sys.replace(tpa, sys.size() - tpa, std::string(sys.size() - tpa, char('A' + (caller + round) % 26)));
  sys[39] = 1;
  return sys;
}

// Which write-backs are killed: in the last round, one caller in four, at
// its first to fourth host write, half of them torn.
bool Killed(int caller, int round) { return round == Rounds - 1 && caller % 4 == 0; }
int KillAt(int caller) { return caller / 4 % 4; }

class ConcurrentRestore : public ::testing::Test {
 protected:
  void SetUp() override {
    nodeCount = NodeCount();
    shape.users = static_cast<uint16_t>(nodeCount + 2);  // two users never online
    shape.usersInf.records = shape.users;
    nodes = MakeSharedBoard(shape, nodeCount, {&concurrent, &sequential}).nodes;
  }

  std::map<std::string, std::string> Environment(const NodeDir& drive) const {
    return {{"ZIBREL_DRIVE_C", drive.Path()}, {"EXTUSER", "C:\\PCB\\EXTUSER"}, {"ZIBREL_JOURNAL", JournalName}};
  }

  // One door cycle; the exit code of its write-back (KilledExit when killed).
  int Cycle(int caller, int round, const NodeDir& drive, bool kill) const {
    const NodeDir& node = *nodes[caller - 1];
    std::map<std::string, std::string> env = Environment(drive);
    if (node.Run({"MYDOOR"}, env).exitCode != 0) return 1;
    node.Write("USERS.SYS", DoorEdit(node.Read("USERS.SYS"), caller, round));
    if (!kill) return node.Run({"/R"}, env).exitCode;
    ChildResult r = RunChild(STDOUT_FILENO, [&] {
      if (chdir(node.Path().c_str()) != 0) _exit(127);
      for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
      NativeDos native;
      KilledAtHostWrite dos(native, KillAt(caller), caller % 8 == 0);
      RunZibrel(dos, {"/R"});
    });
    return r.exitCode;
  }

  // Every node in a process of its own, all let go at the same moment.
  void RunAllNodesAtOnce() {
    RunNodesAtOnce(nodeCount, [this](int caller) {
      for (int round = 0; round < Rounds; ++round) {
        const bool kill = Killed(caller, round);
        const int code = Cycle(caller, round, concurrent, kill);
        if (code != (kill ? KilledExit : 0)) return 10 + round;
      }
      return 0;
    });
  }

  int nodeCount = 0;
  NodeShape shape;
  NodeDir concurrent, sequential, logs;
  std::vector<std::unique_ptr<NodeDir>> nodes;
};

TEST_F(ConcurrentRestore, EveryKilledWriteBackRestoresAndTheRestEqualsASerialRun) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  RunAllNodesAtOnce();
  const double concurrentSeconds = std::chrono::duration<double>(Clock::now() - start).count();

  const std::string text = concurrent.Read("PCB/JOURNAL");
  restore::Journal journal = restore::ParseJournal(text);
  EXPECT_TRUE(journal.problems.empty()) << journal.problems.front().text;
  ASSERT_EQ(journal.entries.size(), size_t(nodeCount) * Rounds);
  std::vector<size_t> killed;
  for (const restore::Entry& e : journal.entries) {
    const int caller = static_cast<int>(e.userRecNo);
    ASSERT_EQ(e.records.front().file, "USERS");
    const std::string& after = std::string(e.records.front().after.begin(), e.records.front().after.end());
    const int round = after.substr(25, CityOf(caller, 1).size()) == CityOf(caller, 1) ? 1 : 0;
    const bool dead = !e.outcome;
    EXPECT_EQ(dead, Killed(caller, round)) << "entry " << e.number << " of caller " << caller;
    if (dead) killed.push_back(e.number);
  }
  EXPECT_EQ(killed.size(), size_t(nodeCount / 4));

  // The sysop puts back every killed write-back at once.
  const Clock::time_point restoreStart = Clock::now();
  std::vector<std::string> args = {concurrent.Path() + "/PCB/JOURNAL", "--apply"};
  for (size_t n : killed) args.insert(args.end(), {"--entry", std::to_string(n)});
  ChildResult restored = StartProgram(RESTORE_BINARY, args, logs.Path(), {{"ZIBREL_DRIVE_C", concurrent.Path()}}, true);
  const double restoreSeconds = std::chrono::duration<double>(Clock::now() - restoreStart).count();
  EXPECT_EQ(restored.exitCode, 0) << restored.output;
  EXPECT_NE(restored.output.find("restored: " + std::to_string(killed.size())), std::string::npos) << restored.output;

  for (int round = 0; round < Rounds; ++round)
    for (int caller = 1; caller <= nodeCount; ++caller)
      if (!Killed(caller, round)) {
        ASSERT_EQ(Cycle(caller, round, sequential, false), 0) << caller << " " << round;
      }
  for (const char* file : SharedFiles)
    EXPECT_TRUE(concurrent.Read(file) == sequential.Read(file)) << file << " differs from the serial run";

  std::cout << nodeCount << " nodes, " << Rounds << " rounds: " << journal.entries.size() << " write-backs in "
            << concurrentSeconds << " s, " << killed.size() << " killed; journal " << text.size()
            << " bytes; the killed ones restored in " << restoreSeconds << " s\n";
}

#else

TEST(ConcurrentRestore, DISABLED_NeedsFork) {}

#endif

}  // namespace
}  // namespace zibrel::test
