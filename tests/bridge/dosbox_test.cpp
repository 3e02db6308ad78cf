// The door batch file under DOSBox, headless: ZIBREL.COM hands each run to
// zibrel-bridge, which runs the real zibrel, and FAKEDOOR.COM plays the
// door. What it leaves in the host's files, and the console zibrel printed,
// are those of the same cycle run natively with zibrel-fakedoor.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <thread>

#include "bridge/bridge_board.h"
#include "support/child_process.h"
#include "support/shared_board.h"

namespace zibrel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The console's time stamp of the run, which differs between two runs.
std::string WithoutTime(const std::string& console) {
  // The match stops before the carriage return, so the line's end and all that follows are still
  // compared.
  return std::regex_replace(console, std::regex("executed on: [^\r]*"), "executed on: (time)");
}

// Low byte first: 0x34 0x12 gives 0x1234. A file too short for the word makes at() throw, which
// fails the test instead of comparing rubbish.
uint16_t WordAt(const std::string& bytes, size_t at) {
  return static_cast<uint16_t>(uint8_t(bytes.at(at)) | uint8_t(bytes.at(at + 1)) << 8);
}

// Offset 147 in USERS.SYS. Native() derives the door's new count from the word there, and the
// tests check that it went up by one.
constexpr size_t CallsInUsersSys = 40 + 107;

// What FAKEDOOR.COM is told, and the same changes as zibrel-fakedoor takes them.
struct DoorChanges {
  std::string city;
  int lastReadConf, lastRead, tpaOffset, tpaByte;
  std::string Dos() const {
    std::string dosCity = city;
    // A space would split the city into two arguments on the DOS command line. The native door
    // gets it with the space, and as the USERS files of both cycles are compared, the two forms
    // must come out the same.
    std::replace(dosCity.begin(), dosCity.end(), ' ', '_');
    return "C:\\FAKEDOOR.COM /CALLS /CITY:" + dosCity + " /LASTREAD:" + std::to_string(lastReadConf) + ":" +
           std::to_string(lastRead) + " /TPA:" + std::to_string(tpaOffset) + ":" + std::to_string(tpaByte) +
           " /UPDATED";
  }
  // `usersSys` has to be read after zibrel has run before the door and before the door itself:
  // /CALLS raises the count in place, while --calls takes the finished number. A count of 12 there
  // gives "--calls 13".
  std::vector<std::string> Native(const std::string& usersSys) const {
    return {"--calls", std::to_string(WordAt(usersSys, CallsInUsersSys) + 1), "--city", city, "--last-read",
            std::to_string(lastReadConf) + "=" + std::to_string(lastRead), "--tpa-byte",
            std::to_string(tpaOffset) + "=" + std::to_string(tpaByte), "--updated"};
  }
};

// The door batch file: zibrel before the door, the door, zibrel after it,
// each console into a file of its own, and WRITTEN when all went well.
std::string DoorBatch(const DoorChanges& door, const std::string& extra = "") {
  // IF ERRORLEVEL 1 holds for 1 and above, so the first step that fails jumps to END and DONE.TXT
  // is never written. That file, not DOSBox's own exit status, tells whether the cycle went
  // through. `extra` comes first because its SET lines must be in force for zibrel.
  return extra +
         "C:\\ZIBREL.COM MYDOOR > BEFORE.TXT\n"
         "IF ERRORLEVEL 1 GOTO END\n" +
         door.Dos() + " > DOOR.TXT\n"
         "IF ERRORLEVEL 1 GOTO END\n"
         "C:\\ZIBREL.COM /R > AFTER.TXT\n"
         "IF ERRORLEVEL 1 GOTO END\n"
         "ECHO WRITTEN> DONE.TXT\n"
         ":END\n";
}

// Tells the exact ERRORLEVEL of ZIBREL.COM: 99, above or below; `n` keeps
// the labels of two checks in one batch file apart.
std::string LevelCheck(int n = 1) {
  // The names keep their colon for the label lines; substr(1) takes it off for GOTO.
  const std::string above = ":ABOVE" + std::to_string(n), level = ":LEVEL" + std::to_string(n),
                    end = ":END" + std::to_string(n);
  // IF ERRORLEVEL n is true for n and above, so 100 must be asked before 99. Level 99 fails the
  // first test and passes the second; 127 is caught by the first, and 7 by neither, which falls
  // through to BELOW. The lines are appended, so they follow what the program has printed to
  // OUT.TXT.
  return "IF ERRORLEVEL 100 GOTO " + above.substr(1) + "\nIF ERRORLEVEL 99 GOTO " + level.substr(1) +
         "\nECHO BELOW 99>> OUT.TXT\nGOTO " + end.substr(1) + "\n" + above + "\nECHO ABOVE 99>> OUT.TXT\nGOTO " +
         end.substr(1) + "\n" + level + "\nECHO LEVEL 99>> OUT.TXT\n" + end + "\n";
}

class DosBox : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test's body from running, so no test here has to ask again.
    if (!DosBoxAvailable()) GTEST_SKIP() << "dosbox is not installed";
  }
};

ChildResult Native(const std::string& dir, const std::string& binary, const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& env) {
  return StartProgram(binary, args, dir, env, true);
}

TEST_F(DosBox, TheDoorBatchFileGivesTheSameFilesAndConsoleAsTheCycleRunNatively) {
  BridgeBoard board(1, ZIBREL_BINARY);
  NodeDir native;
  const std::string nativeNode = native.Path() + "/NODE1";
  // Both trees get the same layout, NODE1 beside MAIN, so that C:\\MAIN\\EXTUSER means the same
  // place in each. The bridge learns its drive C from its configuration, the native run from
  // ZIBREL_DRIVE_C.
  for (const std::string& dir : {board.NodePath(1), nativeNode}) {
    ASSERT_EQ(StartProgram(MKNODE_BINARY, {dir}, "/", {}).exitCode, 0);
    // EXTUSER away from the node, where only the batch file's SET finds it.
    fs::create_directories(dir + "/../MAIN");
    fs::rename(dir + "/EXTUSER", dir + "/../MAIN/EXTUSER");
  }
  // Kept from before the cycle: two equal results would also come of two cycles that changed
  // nothing.
  const std::string usersBefore = board.Drive().Read("NODE1/USERS");
  const DoorChanges door{"SPRINGFIELD IL", 45, 321, 4, 99};
  ASSERT_TRUE(board.StartBridge()) << board.BridgeLog();
  ASSERT_TRUE(board.RunDosBox(1, DoorBatch(door, "SET EXTUSER=C:\\MAIN\\EXTUSER\n")));
  NodeDir& drive = board.Drive();
  // DOSBox ends with success even when the batch file jumped to END, so the cycle's success is
  // checked by the file its last step writes.
  ASSERT_TRUE(drive.Exists("NODE1/DONE.TXT")) << drive.Read("NODE1/BEFORE.TXT") << board.BridgeLog();
  EXPECT_EQ(drive.Read("NODE1/DOOR.TXT"), "");

  const std::map<std::string, std::string> env{{"ZIBREL_DRIVE_C", native.Path()}, {"EXTUSER", "C:\\MAIN\\EXTUSER"}};
  ChildResult before = Native(nativeNode, ZIBREL_BINARY, {"MYDOOR"}, env);
  ASSERT_EQ(before.exitCode, 0) << before.output;
  // Taken between zibrel and the door, while the count is still the old one. It feeds the native
  // door's arguments and is the base for the check of the DOS door's count further down.
  const std::string usersSys = native.Read("NODE1/USERS.SYS");
  ASSERT_EQ(Native(nativeNode, FAKEDOOR_BINARY, door.Native(usersSys), {}).exitCode, 0);
  ChildResult after = Native(nativeNode, ZIBREL_BINARY, {"/R"}, env);
  ASSERT_EQ(after.exitCode, 0) << after.output;

  EXPECT_EQ(WithoutTime(drive.Read("NODE1/BEFORE.TXT")), WithoutTime(before.output));
  EXPECT_EQ(WithoutTime(drive.Read("NODE1/AFTER.TXT")), WithoutTime(after.output));
  // Shows that the second run did update the record; equal consoles alone would not tell that.
  EXPECT_NE(after.output.find("Updating: USERS file record"), std::string::npos) << after.output;
  for (const char* file : {"NODE1/USERS", "NODE1/USERS.INF", "NODE1/USERS.SYS", "NODE1/PCBOARD.SYS", "MAIN/EXTUSER"})
    EXPECT_TRUE(drive.Read(file) == native.Read(file)) << file << " differs from the native cycle's";
  // The door's changes are in: the cycle did write back.
  EXPECT_NE(drive.Read("NODE1/USERS"), usersBefore);
  EXPECT_EQ(WordAt(drive.Read("NODE1/USERS.SYS"), CallsInUsersSys), WordAt(usersSys, CallsInUsersSys) + 1);
  EXPECT_EQ(board.StopBridge(), 0);
}

TEST_F(DosBox, AMissingPcboardSysReachesTheBatchFileAsErrorlevel99) {
  BridgeBoard board(1, ZIBREL_BINARY);
  ASSERT_EQ(StartProgram(MKNODE_BINARY, {board.NodePath(1)}, "/", {}).exitCode, 0);
  fs::remove(board.NodePath(1) + "/PCBOARD.SYS");
  ASSERT_TRUE(board.StartBridge());
  ASSERT_TRUE(board.RunDosBox(1, std::string("SET RETRY_COUNT=1\nC:\\ZIBREL.COM MYDOOR > OUT.TXT\n") + LevelCheck()));
  const std::string out = board.Drive().Read("NODE1/OUT.TXT");
  EXPECT_NE(out.find("NO CALLER ONLINE IN PCBOARD.SYS\r\n"), std::string::npos) << out;
  // The last ten characters are the eight of LEVEL 99 and the line end. LevelCheck writes after
  // zibrel's output, so its verdict is at the end of the file.
  EXPECT_EQ(out.substr(out.size() - 10), "LEVEL 99\r\n") << out;
  EXPECT_FALSE(board.Drive().Exists("NODE1/USERS.SYS"));
}

TEST_F(DosBox, NoBridgeRunningEndsWithTheDosSidesLineAndErrorlevel99) {
  // StartBridge is not called: the spool directory exists and takes the request, but nobody
  // answers it.
  BridgeBoard board(1, ZIBREL_BINARY);
  ASSERT_EQ(StartProgram(MKNODE_BINARY, {board.NodePath(1)}, "/", {}).exitCode, 0);
  // StartDosBox sets ZIBREL_SPOOL at the top of the batch file, so the second case has to clear
  // it. The two checks need different labels, or GOTO would find those of the first again.
  ASSERT_TRUE(board.RunDosBox(1, std::string("C:\\ZIBREL.COM MYDOOR > OUT.TXT\n") + LevelCheck(1) +
                                     "SET ZIBREL_SPOOL=\nC:\\ZIBREL.COM MYDOOR >> OUT.TXT\n" + LevelCheck(2)));
  EXPECT_EQ(board.Drive().Read("NODE1/OUT.TXT"),
            "ZIBREL: NO ANSWER FROM ZIBREL-BRIDGE: IS IT RUNNING FOR THIS NODE?\r\nLEVEL 99\r\n"
            "ZIBREL: ZIBREL_SPOOL IS NOT SET: SET IT TO THE BRIDGE'S SPOOL DIRECTORY\r\nLEVEL 99\r\n");
  EXPECT_FALSE(board.Drive().Exists("NODE1/USERS.SYS"));
}

// Plays a bridge that answers the first request in `spool` with `frames`
// after a proper header, then stops.
std::thread DamagedBridge(const std::string& spool, std::string frames) {
  // The thread outlives this call, so it holds copies of both strings.
  return std::thread([spool, frames] {
    // The limit lets join() return even when no request ever comes.
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < end) {
      for (const auto& entry : fs::directory_iterator(spool)) {
        if (entry.path().extension() != ".REQ") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string request(std::istreambuf_iterator<char>(in), {});
        // A request is whole once its END line is there; one still being written is looked at
        // again on the next round. Its ID starts at 21: 16 characters of the first line, CR LF,
        // and "ID " before it.
        if (request.size() < 36 || request.substr(request.size() - 5) != "END\r\n") continue;
        const std::string answer = entry.path().string().substr(0, entry.path().string().size() - 4) + ".ANS";
        // Written under another name and renamed when complete, so the DOS side never sees half an
        // answer under the name it waits for.
        std::ofstream(answer + ".tmp", std::ios::binary) << "ZA" + request.substr(21, 16) + "\r\n" + frames;
        fs::rename(answer + ".tmp", answer);
        // The answer is in place before the request goes. Returning right after also means that
        // the directory iterator is not used once the directory has changed.
        fs::remove(entry.path());
        return;
      }
      std::this_thread::sleep_for(2ms);
    }
  });
}

TEST_F(DosBox, ADamagedAnswerOrASpoolThatCannotBeWrittenEndsWith99) {
  BridgeBoard board(1, ZIBREL_BINARY);
  // Console bytes, then a frame of no known type; then an exit code whose
  // check byte is wrong.
  std::thread bridge = DamagedBridge(board.SpoolPath(1), std::string("C\x07HELLO\r\nQ\x00X\x02\x00\xFF", 14));
  ASSERT_TRUE(board.RunDosBox(1, std::string("C:\\ZIBREL.COM MYDOOR > OUT.TXT\n") + LevelCheck(1) +
                                     "SET ZIBREL_SPOOL=C:\\NOWHERE\nC:\\ZIBREL.COM MYDOOR >> OUT.TXT\n" + LevelCheck(2)));
  // The thread must be joined before the variable takes another; assigning to a joinable
  // std::thread ends the program.
  bridge.join();
  // Exit code 0 with check byte 0, where 0xFF would be right. Taken without the check, this answer
  // would pass for a successful run. The explicit length keeps the zero bytes, at which a plain C
  // string would end.
  bridge = DamagedBridge(board.SpoolPath(1), std::string("X\x02\x00\x00", 4));
  ASSERT_TRUE(board.RunDosBox(1, std::string("C:\\ZIBREL.COM /R >> OUT.TXT\n") + LevelCheck(3)));
  bridge.join();
  // The console bytes that came before the damage are still printed, HELLO first and then the DOS
  // side's own line.
  EXPECT_EQ(board.Drive().Read("NODE1/OUT.TXT"),
            "HELLO\r\nZIBREL: THE BRIDGE'S ANSWER IS DAMAGED\r\nLEVEL 99\r\n"
            "ZIBREL: CANNOT WRITE THE REQUEST IN C:\\NOWHERE\r\nLEVEL 99\r\n"
            "ZIBREL: THE BRIDGE'S ANSWER IS DAMAGED\r\nLEVEL 99\r\n");
}

TEST_F(DosBox, AnAnswerThatFallsSilentEndsWith99) {
  BridgeBoard board(1, ZIBREL_BINARY);
  // A bridge killed for good after its first console bytes.
  std::thread bridge = DamagedBridge(board.SpoolPath(1), std::string("C\x07HELLO\r\nK\x00", 11));
  // Both frames sent are whole and neither is an exit frame, so nothing is damaged and only the
  // silence can end the wait. The clock starts before DOSBox does, so the time measured covers the
  // whole wait.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(board.RunDosBox(1, std::string("C:\\ZIBREL.COM MYDOOR > OUT.TXT\n") + LevelCheck()));
  bridge.join();
  EXPECT_EQ(board.Drive().Read("NODE1/OUT.TXT"), "HELLO\r\nZIBREL: THE BRIDGE STOPPED ANSWERING\r\nLEVEL 99\r\n");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 10s);  // its time without a frame, and no less
}

TEST_F(DosBox, SetExtuserAndRetryCountInTheBatchFileReachZibrel) {
  BridgeBoard board(1, ZIBREL_BINARY);
  ASSERT_EQ(StartProgram(MKNODE_BINARY, {board.NodePath(1)}, "/", {}).exitCode, 0);
  // A directory where EXTUSER should be: each open fails and is tried again
  // as often as RETRY_COUNT says, with a report line each time.
  fs::create_directories(board.Drive().Path() + "/ELSE/EXTUSER");
  ASSERT_TRUE(board.StartBridge());
  ASSERT_TRUE(board.RunDosBox(1, std::string("SET EXTUSER=C:\\ELSE\\EXTUSER\nSET RETRY_COUNT=1\n"
                                             "C:\\ZIBREL.COM MYDOOR > OUT.TXT\n") + LevelCheck()));
  const std::string out = board.Drive().Read("NODE1/OUT.TXT");
  // The path stands in the report as SET gave it, which shows that EXTUSER arrived.
  const std::string report = " DOS error [ACCESS DENIED] on file [C:\\ELSE\\EXTUSER] during [OPEN]\r\n";
  const size_t first = out.find(report);
  ASSERT_NE(first, std::string::npos) << out;
  // Exactly one report line shows that RETRY_COUNT=1 arrived as well. The search starts one past
  // the first match so as not to find it again.
  EXPECT_EQ(out.find(report, first + 1), std::string::npos) << "tried more than once:\n" << out;
  EXPECT_EQ(out.substr(out.size() - 10), "LEVEL 99\r\n") << out;
}

TEST_F(DosBox, SeveralNodesAtOnceOnOneUserBaseLoseNothing) {
  // Four callers are online and two users are not; the records of those two must come out
  // untouched.
  constexpr int Nodes = 4, Users = Nodes + 2, Rounds = 2;
  BridgeBoard board(Nodes, ZIBREL_BINARY);
  NodeDir sequential;
  NodeShape shape;
  shape.users = Users;
  shape.usersInf.records = Users;
  SharedBoard shared = MakeSharedBoard(shape, Nodes, {&board.Drive(), &sequential});
  // The DOS nodes take over the system files of the native nodes, so that node k has the same
  // caller in both cycles.
  for (int k = 1; k <= Nodes; ++k)
    for (const char* file : {"PCBOARD.DAT", "PCBOARD.SYS"})
      board.Drive().Write("NODE" + std::to_string(k) + "/" + file, shared.nodes[k - 1]->Read(file));
  // Each caller and round has values of its own, so a lost or misplaced write shows in the files.
  // Caller 2 in round 1 gives "CITY 2 ROUND 1", conference 42, last read 201, and byte 67 ('C') at
  // offset 1.
  auto Door = [](int caller, int round) {
    return DoorChanges{"CITY " + std::to_string(caller) + " ROUND " + std::to_string(round), 40 + caller,
                       caller * 100 + round, round, 'A' + caller};
  };
  ASSERT_TRUE(board.StartBridge());
  std::vector<pid_t> dosboxes;
  for (int k = 1; k <= Nodes; ++k) {
    std::string batch = "SET EXTUSER=C:\\PCB\\EXTUSER\n";
    for (int round = 0; round < Rounds; ++round) {
      const std::string r = std::to_string(round);
      batch += "C:\\ZIBREL.COM MYDOOR > BEFORE" + r + ".TXT\nIF ERRORLEVEL 1 GOTO END\n" + Door(k, round).Dos() +
               "\nIF ERRORLEVEL 1 GOTO END\nC:\\ZIBREL.COM /R > AFTER" + r + ".TXT\nIF ERRORLEVEL 1 GOTO END\n";
    }
    batch += "ECHO WRITTEN> DONE.TXT\n:END\n";
    // Started without waiting, so that the nodes' cycles overlap on the one user base.
    dosboxes.push_back(board.StartDosBox(k, batch));
  }
  // All of them must have ended before the files are read. A failure here does not leave the loop,
  // so the remaining DOSBoxes are still waited for or killed.
  for (pid_t dosbox : dosboxes) EXPECT_TRUE(BridgeBoard::FinishDosBox(dosbox));
  for (int k = 1; k <= Nodes; ++k)
    EXPECT_TRUE(board.Drive().Exists("NODE" + std::to_string(k) + "/DONE.TXT")) << "node " << k << board.BridgeLog();

  // The same cycles one after another, natively.
  const std::map<std::string, std::string> env{{"ZIBREL_DRIVE_C", sequential.Path()}, {"EXTUSER", "C:\\PCB\\EXTUSER"}};
  for (int round = 0; round < Rounds; ++round)
    for (int k = 1; k <= Nodes; ++k) {
      const std::string dir = shared.nodes[k - 1]->Path();
      ASSERT_EQ(Native(dir, ZIBREL_BINARY, {"MYDOOR"}, env).exitCode, 0);
      // USERS.SYS is read here, after the zibrel run on the line above has written it, since the
      // door's new count is derived from it.
      ASSERT_EQ(Native(dir, FAKEDOOR_BINARY, Door(k, round).Native(shared.nodes[k - 1]->Read("USERS.SYS")), {}).exitCode, 0);
      ASSERT_EQ(Native(dir, ZIBREL_BINARY, {"/R"}, env).exitCode, 0);
    }
  for (const char* file : {"PCB/USERS", "PCB/EXTUSER", "PCB/USERS.INF"}) {
    const std::string now = board.Drive().Read(file);
    // The size must be that of the user base at the start: the cycles change records in place and
    // add none.
    EXPECT_EQ(now.size(), shared.userBase[file].size()) << file;
    EXPECT_TRUE(now == sequential.Read(file)) << file << " differs from the same cycles run one after another";
  }
  // Users 5 and 6 were online nowhere: their records are as they were.
  const std::string users = board.Drive().Read("PCB/USERS");
  // Records are 400 bytes long, so the fifth user's starts at 4 * 400 = 1600, and the comparison
  // runs from there to the end of the file.
  EXPECT_EQ(users.substr(Nodes * 400), shared.userBase["PCB/USERS"].substr(Nodes * 400));
  for (int k = 1; k <= Nodes; ++k) {
    const std::string city = "CITY " + std::to_string(k) + " ROUND " + std::to_string(Rounds - 1);
    // The city is 24 bytes at offset 25 of the record, filled up with spaces. For caller 2 it
    // starts at 400 + 25 = 425 and holds the 14 characters of "CITY 2 ROUND 1" and ten spaces: the
    // last round's value has replaced the first's.
    EXPECT_EQ(users.substr((k - 1) * 400 + 25, 24), city + std::string(24 - city.size(), ' ')) << "caller " << k;
  }
}

TEST_F(DosBox, ABridgeKilledDuringARunAndStartedAgainEndsItWith99) {
  BridgeBoard board(1, ZIBREL_BINARY);
  ASSERT_EQ(StartProgram(MKNODE_BINARY, {board.NodePath(1)}, "/", {}).exitCode, 0);
  // Two tries of a failing open, three seconds after each: a run long
  // enough to kill the bridge in.
  fs::create_directories(board.Drive().Path() + "/ELSE/EXTUSER");
  ASSERT_TRUE(board.StartBridge());
  const pid_t dosbox = board.StartDosBox(1, std::string("SET EXTUSER=C:\\ELSE\\EXTUSER\nSET RETRY_COUNT=2\n"
                                                        "C:\\ZIBREL.COM MYDOOR > OUT.TXT\n") + LevelCheck());
  // DOSBox takes a while to start, so the run is awaited for up to five seconds, 500 times 10 ms.
  // An .ANS file in the spool or zibrel's line in the log shows that the bridge has taken the
  // request.
  for (int i = 0; i < 500 && board.BridgeLog().find("zibrel MYDOOR") == std::string::npos; ++i) {
    bool begun = false;
    for (const auto& entry : fs::directory_iterator(board.SpoolPath(1)))
      begun = begun || entry.path().extension() == ".ANS";
    if (begun) break;
    std::this_thread::sleep_for(10ms);
  }
  // Time for the first failed open to be reported, as its line must be in the answer before the
  // bridge dies.
  std::this_thread::sleep_for(1s);
  board.KillBridge();
  // DOSBox is still waiting for its answer, so the new bridge has to end it before the DOS side
  // gives up on the silence.
  ASSERT_TRUE(board.StartBridge());
  EXPECT_TRUE(BridgeBoard::FinishDosBox(dosbox));
  const std::string out = board.Drive().Read("NODE1/OUT.TXT");
  EXPECT_NE(out.find(" DOS error [ACCESS DENIED] on file [C:\\ELSE\\EXTUSER] during [OPEN]\r\n"), std::string::npos)
      << out;
  // The notice is followed at once by the level check, so it is the last thing ZIBREL.COM printed,
  // and the report from before the kill stays above it.
  EXPECT_NE(out.find("\r\nZIBREL BRIDGE: THE BRIDGE STOPPED DURING THIS RUN; ITS OUTCOME IS UNKNOWN\r\nLEVEL 99\r\n"),
            std::string::npos)
      << out;
}

TEST_F(DosBox, TheLauncherRunsADoorInItsOwnDosBoxBetweenNativeRuns) {
  // No bridge and no spool take part: the script works on the node directory directly, and only
  // the door runs under DOSBox.
  NodeDir dosbox, native, doors, home;
  ASSERT_EQ(StartProgram(MKNODE_BINARY, {dosbox.Path()}, "/", {}).exitCode, 0);
  ASSERT_EQ(StartProgram(MKNODE_BINARY, {native.Path()}, "/", {}).exitCode, 0);
  fs::copy_file(std::string(ZIBREL_DOS_DIR) + "/FAKEDOOR.COM", doors.Path() + "/FAKEDOOR.COM");
  const DoorChanges door{"SPRINGFIELD IL", 45, 321, 4, 99};
  std::string dosCommand = door.Dos();
  // Replaces the three characters of "C:\\", which turns C:\\FAKEDOOR.COM into D:\\FAKEDOOR.COM
  // and leaves the arguments alone.
  dosCommand.replace(0, 3, "D:\\");  // the door from its own drive
  // The directory of the zibrel under test goes to the front of PATH, so that it is found before
  // an installed one.
  const std::string programs = fs::path(ZIBREL_BINARY).parent_path().string();
  const std::map<std::string, std::string> env{{"PATH", programs + ":/usr/bin:/bin"}, {"HOME", home.Path()},
                                               {"SDL_VIDEODRIVER", "dummy"}, {"SDL_AUDIODRIVER", "dummy"}};
  ChildResult launched = StartProgram("/bin/sh", {LAUNCHER_SCRIPT, dosbox.Path(), "MYDOOR", doors.Path(), dosCommand},
                                      "/", env, true);
  ASSERT_EQ(launched.exitCode, 0) << launched.output;

  ChildResult before = Native(native.Path(), ZIBREL_BINARY, {"MYDOOR"}, {});
  ASSERT_EQ(Native(native.Path(), FAKEDOOR_BINARY, door.Native(native.Read("USERS.SYS")), {}).exitCode, 0);
  ChildResult after = Native(native.Path(), ZIBREL_BINARY, {"/R"}, {});
  ASSERT_EQ(after.exitCode, 0);
  // The script's output must be the two zibrel consoles joined, with nothing of its own or of
  // DOSBox between them.
  EXPECT_EQ(WithoutTime(launched.output), WithoutTime(before.output + after.output));
  for (const char* file : {"USERS", "EXTUSER", "USERS.INF", "USERS.SYS"})
    EXPECT_TRUE(dosbox.Read(file) == native.Read(file)) << file << " differs from the native cycle's";

  // No caller online: no USERS.SYS, no door, zibrel's 99.
  fs::remove(dosbox.Path() + "/PCBOARD.SYS");
  // The cycle above has left a USERS.SYS in the directory. The failed run has to take it away, or
  // a door could start with the former caller's data, and the script has to pass zibrel's 99 on.
  launched = StartProgram("/bin/sh", {LAUNCHER_SCRIPT, dosbox.Path(), "MYDOOR", doors.Path(), dosCommand}, "/",
                          {{"PATH", env.at("PATH")}, {"RETRY_COUNT", "1"}}, true);
  EXPECT_EQ(launched.exitCode, 99);
  EXPECT_FALSE(dosbox.Exists("USERS.SYS"));
}

}  // namespace
}  // namespace zibrel::test
