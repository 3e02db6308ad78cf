// Eight nodes share one USERS, EXTUSER and USERS.INF. Each runs whole door
// cycles (`zibrel MYDOOR`, a door's edit of USERS.SYS, `zibrel /R`) for its
// own caller, all at the same time, round after round. Afterwards every
// caller's records hold exactly their door's last changes, as the same
// cycles run one after another leave them, and no other record changed.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#ifdef _WIN32
#include <atomic>
#include <thread>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "support/host_files.h"
#include "support/journal_lines.h"
#include "support/node_dir.h"
#include "support/shared_board.h"

namespace zibrel::test {
namespace {

using namespace std::string_literals;

constexpr int Nodes = 8;
constexpr int Users = Nodes + 2;  // users 9 and 10 are not online anywhere
constexpr int Rounds = 4;
const char* const SharedFiles[] = {"PCB/USERS", "PCB/EXTUSER", "PCB/USERS.INF"};

std::string CityOf(int caller, int round) {
  return "CITY " + std::to_string(caller) + " ROUND " + std::to_string(round);
}

// The door of `caller` in `round`: its city, one conference beyond 40 joined
// in Bitmap1, a last-read value there, a message counter and the bytes of
// its TPA section.
std::string DoorEdit(std::string sys, int caller, int round) {
  size_t confCount = uint8_t(sys[8]) | uint8_t(sys[9]) << 8;
  size_t bitSetSize = uint8_t(sys[12]) | uint8_t(sys[13]) << 8;
  size_t lastRead = 40 + 218, bitmaps = lastRead + 4 * confCount, tpa = bitmaps + 7 * bitSetSize;
  sys.replace(40 + 26, 25, CityOf(caller, round) + std::string(25 - CityOf(caller, round).size(), '\0'));
  size_t conference = 40 + (caller * 7 + round) % (confCount - 40);
  sys.replace(bitmaps, bitSetSize, std::string(bitSetSize, '\0'));
  sys[bitmaps + conference / 8] = char(1 << (conference % 8));
  sys[lastRead + 4 * conference] = char(caller * 16 + round);
  sys[40 + 210] = char(round + 1);
  sys.replace(tpa, sys.size() - tpa, std::string(sys.size() - tpa, char('A' + caller + round)));
  sys[39] = 1;
  return sys;
}

class ConcurrentNodes : public ::testing::Test {
 protected:
  void SetUp() override {
    shape.users = Users;
    shape.usersInf.records = Users;
    SharedBoard board = MakeSharedBoard(shape, Nodes, {&concurrent, &sequential});
    initial = std::move(board.userBase);
    nodes = std::move(board.nodes);
  }

  // One whole door cycle of a node's caller on the files below `drive`;
  // false when a run of it did not end normally.
  bool Cycle(int caller, int round, const NodeDir& drive) const {
    const NodeDir& node = *nodes[caller - 1];
    std::map<std::string, std::string> env = {{"ZIBREL_DRIVE_C", drive.Path()},
                                              {"EXTUSER", "C:\\PCB\\EXTUSER"}};
    if (!journal.empty()) env["ZIBREL_JOURNAL"] = journal;
    if (node.Run({"MYDOOR"}, env).exitCode != 0) return false;
    node.Write("USERS.SYS", DoorEdit(node.Read("USERS.SYS"), caller, round));
    return node.Run({"/R"}, env).exitCode == 0;
  }

#ifdef _WIN32
  // Every node in a thread of its own, all let go at the same moment; each
  // run of the program is a process of its own all the same.
  void RunAllNodesAtOnce() {
    std::atomic<bool> go{false};
    std::vector<int> outcome(Nodes, 0);
    std::vector<std::thread> threads;
    for (int caller = 1; caller <= Nodes; ++caller) {
      threads.emplace_back([&, caller] {
        while (!go) std::this_thread::yield();
        for (int round = 0; round < Rounds; ++round)
          if (!Cycle(caller, round, concurrent)) {
            outcome[caller - 1] = 10 + round;
            return;
          }
      });
    }
    go = true;
    for (std::thread& t : threads) t.join();
    for (size_t i = 0; i < outcome.size(); ++i)
      EXPECT_EQ(outcome[i], 0) << "node " << i + 1 << " failed a cycle";
  }
#else
  // Every node in a process of its own, all let go at the same moment.
  void RunAllNodesAtOnce() {
    RunNodesAtOnce(Nodes, [this](int caller) {
      for (int round = 0; round < Rounds; ++round)
        if (!Cycle(caller, round, concurrent)) return 10 + round;
      return 0;
    });
  }
#endif

  // Where user r's record lies in each shared file.
  std::pair<size_t, size_t> Record(const std::string& file, int r) const {
    size_t u = static_cast<size_t>(r);
    if (file == "PCB/USERS") return {(u - 1) * 400, u * 400};
    size_t ext = ExtUserRecordSize(shape.usersInf.extraConfs);
    if (file == "PCB/EXTUSER") return {u * ext, (u + 1) * ext};
    size_t inf = UsersInfRecordStart(shape.usersInf, r);
    return {inf, inf + *shape.usersInf.recordSize};
  }

  NodeShape shape;
  std::map<std::string, std::string> initial;
  NodeDir concurrent, sequential;
  std::vector<std::unique_ptr<NodeDir>> nodes;
  std::string journal;  // shared by every node when set
};

TEST_F(ConcurrentNodes, EveryCallerGetsExactlyTheirDoorsChanges) {
  RunAllNodesAtOnce();
  for (int round = 0; round < Rounds; ++round)
    for (int caller = 1; caller <= Nodes; ++caller)
      ASSERT_TRUE(Cycle(caller, round, sequential)) << "caller " << caller << " round " << round;

  for (const char* file : SharedFiles) {
    std::string now = concurrent.Read(file), alone = sequential.Read(file);
    ASSERT_EQ(now.size(), initial[file].size()) << file;
    EXPECT_TRUE(now == alone) << file << " differs from the same cycles run one after another";
    for (int bystander = Nodes + 1; bystander <= Users; ++bystander) {
      auto [begin, end] = Record(file, bystander);
      EXPECT_EQ(now.substr(begin, end - begin), initial[file].substr(begin, end - begin))
          << file << ": user " << bystander << " was not online";
    }
  }
  std::string users = concurrent.Read("PCB/USERS");
  for (int caller = 1; caller <= Nodes; ++caller) {
    std::string city = CityOf(caller, Rounds - 1);
    EXPECT_EQ(users.substr((caller - 1) * 400 + 25, 24), city + std::string(24 - city.size(), ' '))
        << "caller " << caller;
  }
}

// One journal for all nodes: every line is one whole JSON object, each
// write-back has its entry and its outcome, and each entry is the caller's.
TEST_F(ConcurrentNodes, ASharedJournalHoldsEveryWriteBackWhole) {
  journal = "C:\\PCB\\JOURNAL";  // a DOS name, as EXTUSER is named
  RunAllNodesAtOnce();
  std::vector<JournalLine> lines = JournalLines(concurrent.Read("PCB/JOURNAL"));
  for (const JournalLine& line : lines) ASSERT_TRUE(line.json.is_object()) << "line at " << line.offset;
  std::vector<JournalLine> entries = LinesOfType(lines, "write-back"), outcomes = LinesOfType(lines, "outcome");
  EXPECT_EQ(lines.size(), 2u * Nodes * Rounds);
  ASSERT_EQ(entries.size(), size_t{Nodes} * Rounds);
  std::map<uint64_t, int> callerAt;
  std::map<int, int> perCaller;
  for (const JournalLine& e : entries) {
    int caller = e.json["userRecNo"];
    EXPECT_EQ(e.json["userName"], "USER " + std::to_string(caller));
    EXPECT_EQ(e.json["records"].size(), 4u);
    callerAt[e.offset] = caller;
    ++perCaller[caller];
  }
  for (int caller = 1; caller <= Nodes; ++caller) EXPECT_EQ(perCaller[caller], Rounds) << caller;
  std::set<uint64_t> ended;
  for (const JournalLine& o : outcomes) {
    EXPECT_EQ(o.json["outcome"], "completed");
    uint64_t entry = o.json["entry"];
    EXPECT_TRUE(callerAt.count(entry)) << "an outcome names no entry: " << entry;
    EXPECT_TRUE(ended.insert(entry).second) << "two outcomes for the entry at " << entry;
  }
  EXPECT_EQ(ended.size(), entries.size());
}

}  // namespace
}  // namespace zibrel::test
