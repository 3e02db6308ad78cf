// Win32Dos against real directories: DOS names and drive letters, the handle
// table, sharing modes between two processes, DOS error codes, devices,
// file positions, find-first, the clock and the console.
#include "platform/win32_dos.h"

#include <windows.h>
#undef CreateFile
#undef DeleteFile

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/links.h"
#include "support/node_dir.h"

namespace zibrel {
namespace {

namespace fs = std::filesystem;

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void SetVariable(const char* name, const char* value) { SetEnvironmentVariableA(name, value); }

// A fresh directory mapped as drive Q:, so that the Windows drive letters
// (C: among them) stay native.
class Win32DosTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = test::MakeTempDirectory("win32_dos_");
    SetVariable("ZIBREL_DRIVE_Q", root_.c_str());
  }
  void TearDown() override {
    SetVariable("ZIBREL_DRIVE_Q", nullptr);
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  fs::path Host(const std::string& relative) const { return fs::path(root_) / relative; }

  void MakeFile(const std::string& relative, const std::string& bytes) {
    fs::create_directories(Host(relative).parent_path());
    std::ofstream(Host(relative), std::ios::binary) << bytes;
  }

  uint16_t ReadWhole(std::string_view name, std::string& content) {
    content.clear();
    DosHandle h;
    if (uint16_t err = dos_.OpenFile(name, AccessReadOnly, h)) return err;
    char buf[512];
    uint16_t n = 0;
    uint16_t err;
    while ((err = dos_.ReadFile(h, buf, sizeof buf, n)) == 0 && n > 0) content.append(buf, n);
    dos_.CloseFile(h);
    return err;
  }

  // What another process gets for each of `calls` on `name`: an access
  // byte in hexadecimal opens the file, "delete" deletes it.
  std::vector<int> OtherProcess(const std::string& name, const std::string& calls) {
    test::ChildResult r = test::RunTestAlone(
        "Win32DosChild.DISABLED_CallsOfAnotherProcess",
        {{"ZIBREL_TEST_NAME", name}, {"ZIBREL_TEST_CALLS", calls}}, root_);
    std::vector<int> results;
    for (size_t at = 0; (at = r.output.find("result=", at)) != std::string::npos; at += 7) {
      results.push_back(std::atoi(r.output.c_str() + at + 7));
    }
    return results;
  }

  std::string root_;
  Win32Dos dos_;
};

// The other process of Win32DosTest::OtherProcess.
TEST(Win32DosChild, DISABLED_CallsOfAnotherProcess) {
  const char* name = std::getenv("ZIBREL_TEST_NAME");
  const char* calls = std::getenv("ZIBREL_TEST_CALLS");
  if (name == nullptr || calls == nullptr) GTEST_SKIP() << "runs only for Win32DosTest";
  Win32Dos dos;
  std::stringstream list(calls);
  for (std::string call; std::getline(list, call, ',');) {
    DosHandle h;
    const int result = call == "delete" ? dos.DeleteFile(name)
                                        : dos.OpenFile(name, static_cast<uint8_t>(std::stoi(call, nullptr, 16)), h);
    if (call != "delete" && result == 0) dos.CloseFile(h);
    std::printf("result=%d\n", result);
  }
  std::fflush(stdout);
}

// ---- names and drive letters ----

TEST_F(Win32DosTest, DosNamesReachWindowsFiles) {
  MakeFile("pcb/main/users", "users");
  const std::string native = Host("pcb/main/users").string();
  struct Case {
    std::string name;
    uint16_t error;
    const char* content;
  };
  const Case cases[] = {
      {"Q:\\PCB\\MAIN\\USERS", 0, "users"},       // a mapped drive, any letter case
      {"q:/pcb/main/users", 0, "users"},          // lower-case letter, forward slashes
      {"Q:PCB\\MAIN\\USERS", 0, "users"},         // drive-relative: below the mapped root
      {native, 0, "users"},                       // a native drive letter
      {"Q:\\PCB\\MAIN\\NOPE", 2, ""},             // missing file
      {"Q:\\PCB\\NOPE\\USERS", 3, ""},            // missing directory on the way
      {"Q:\\PCB\\MAIN", 5, ""},                   // a directory is not a file
      {"Q:\\", 5, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string content;
    EXPECT_EQ(ReadWhole(c.name, content), c.error);
    EXPECT_EQ(content, c.content);
  }
  // Relative names start in the current directory.
  const fs::path before = fs::current_path();
  fs::current_path(Host("pcb"));
  std::string content;
  EXPECT_EQ(ReadWhole("MAIN\\USERS", content), 0);
  EXPECT_EQ(content, "users");
  fs::current_path(before);
}

// A part that nothing answers to as given is looked for as DOS reads it;
// one the host has as given keeps its meaning.
TEST_F(Win32DosTest, NamesAreReadAsDosReadsThemWhereTheHostHasNoExactMatch) {
  MakeFile("pcb/main/users", "users");
  MakeFile("pcb/main/usersfil.dat", "8.3");
  MakeFile("pcb/main/longerfilename", "long");
  MakeFile("pcb/main/longerfi", "cut");
  MakeFile("pcb/node1234/pcboard.dat", "node");
  struct Case {
    std::string name;
    uint16_t error;
    const char* content;
  };
  const Case cases[] = {
      {"Q:\\PCB\\MAIN\\USERS.", 0, "users"},
      {"Q:/PCB/MAIN/USERS.", 0, "users"},
      {"Q:\\PCB\\MAIN\\USERSFILE.DATA", 0, "8.3"},
      {"Q:\\PCB\\NODE12345\\PCBOARD.DAT", 0, "node"},  // a directory on the way too
      {"Q:\\PCB\\MAIN\\LONGERFILENAME", 0, "long"},    // the host's own name first
      {"Q:\\PCB\\MAIN\\LONGERFILENAMES", 0, "cut"},
      {"Q:\\PCB\\MAIN\\USER", 2, ""},
      {"Q:\\PCB\\NODE123\\PCBOARD.DAT", 3, ""},
      {Host("pcb/node12345/pcboard.dat").string(), 0, "node"},  // a native drive's names too
      {Host("pcb/main/longerfilenames").string(), 0, "cut"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string content;
    EXPECT_EQ(ReadWhole(c.name, content), c.error);
    EXPECT_EQ(content, c.content);
  }
  EXPECT_EQ(dos_.FindFirst("Q:\\PCB\\NODE12345\\*.DAT", 0), 0);

  // A new entry: an existing one as DOS reads the name is no new one; a
  // trailing dot is dropped, a long name kept as the host can hold it.
  DosHandle h = NoHandle;
  EXPECT_EQ(dos_.CreateNewFile("Q:\\PCB\\MAIN\\USERSFILE.DAT", "", h), dos_error::FileExists);
  ASSERT_EQ(dos_.CreateNewFile("Q:\\PCB\\MAIN\\JOURNAL.", "", h), 0);
  dos_.CloseFile(h);
  ASSERT_EQ(dos_.CreateNewFile("Q:\\PCB\\MAIN\\ZIBRELJOURNAL.LOG", "", h), 0);
  dos_.CloseFile(h);
  std::set<std::string> made;
  for (const auto& entry : fs::directory_iterator(Host("pcb/main"))) made.insert(entry.path().filename().string());
  EXPECT_EQ(made, (std::set<std::string>{"users", "usersfil.dat", "longerfilename", "longerfi", "JOURNAL",
                                         "ZIBRELJOURNAL.LOG"}));
}

TEST_F(Win32DosTest, NameBytesAreCodePage437) {
  // 0x81 is u with diaeresis in the DOS page, 0xE1 sharp s.
  DosHandle h;
  fs::create_directories(Host("node"));
  ASSERT_EQ(dos_.CreateFile("Q:\\NODE\\M\x81LLER.\xE1", h), 0);
  ASSERT_EQ(dos_.CloseFile(h), 0);
  EXPECT_TRUE(fs::exists(Host("node") / L"M\u00FCLLER.\u00DF"));
  EXPECT_EQ(dos_.FindFirst("Q:\\NODE\\M?LLER.*", 0), 0);
  EXPECT_EQ(dos_.FindFirst("Q:\\NODE\\M\x81LLER.\xE1", 0), 0);
}

TEST_F(Win32DosTest, EnvironmentTellsUnsetFromEmpty) {
  SetVariable("ZIBREL_TEST_VALUE", "");
  EXPECT_EQ(dos_.Environment("ZIBREL_TEST_VALUE"), std::optional<std::string>(""));
  SetVariable("ZIBREL_TEST_VALUE", "C:\\PCB\\EXTUSER");
  EXPECT_EQ(dos_.Environment("ZIBREL_TEST_VALUE"), std::optional<std::string>("C:\\PCB\\EXTUSER"));
  SetVariable("ZIBREL_TEST_VALUE", nullptr);
  EXPECT_EQ(dos_.Environment("ZIBREL_TEST_VALUE"), std::nullopt);
}

// ---- the handle table ----

TEST_F(Win32DosTest, HandlesAreTheLowestFreeFromFiveAndTwentyAtMost) {
  MakeFile("f", "x");
  for (DosHandle want = 5; want <= 24; ++want) {
    DosHandle h;
    ASSERT_EQ(dos_.OpenFile("Q:\\F", AccessReadOnly, h), 0);
    ASSERT_EQ(h, want);
  }
  DosHandle h = 99;
  EXPECT_EQ(dos_.OpenFile("Q:\\F", AccessReadOnly, h), dos_error::TooManyOpenFiles);
  EXPECT_EQ(h, NoHandle);
  EXPECT_EQ(dos_.CreateFile("Q:\\NEW", h), dos_error::TooManyOpenFiles);
  EXPECT_FALSE(fs::exists(Host("NEW")));
  ASSERT_EQ(dos_.CloseFile(17), 0);
  ASSERT_EQ(dos_.CloseFile(6), 0);
  ASSERT_EQ(dos_.CreateFile("Q:\\NEW", h), 0);
  EXPECT_EQ(h, 6);
  ASSERT_EQ(dos_.OpenFile("Q:\\F", AccessReadOnly, h), 0);
  EXPECT_EQ(h, 17);

  for (DosHandle bad : {DosHandle{-1}, DosHandle{0}, DosHandle{2}, DosHandle{4}, DosHandle{25}}) {
    SCOPED_TRACE(bad);
    char buf[4];
    uint16_t n = 7;
    uint32_t pos = 0;
    EXPECT_EQ(dos_.ReadFile(bad, buf, sizeof buf, n), dos_error::InvalidHandle);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(dos_.WriteFile(bad, "abc", 3, n), dos_error::InvalidHandle);
    EXPECT_EQ(dos_.MoveFilePointer(bad, 0, SeekFromStart, pos), dos_error::InvalidHandle);
    EXPECT_EQ(dos_.CommitFile(bad), dos_error::InvalidHandle);
    EXPECT_EQ(dos_.CloseFile(bad), dos_error::InvalidHandle);
  }
}

// ---- access codes, sharing modes and refusals ----

TEST_F(Win32DosTest, AccessCodeDecidesWhatTheHandleMayDo) {
  MakeFile("f", "abc");
  struct Case {
    uint8_t access;
    uint16_t openError;
    bool mayRead;
    bool mayWrite;
  };
  const Case cases[] = {
      {0x00, 0, true, false},   {0x01, 0, false, true},   {0x02, 0, true, true},
      {0x40, 0, true, false},   {0x42, 0, true, true},    {0x12, 0, true, true},
      {0x21, 0, false, true},   {0x30, 0, true, false},   {0x03, 12, false, false},
      {0x43, 12, false, false}, {0x50, 12, false, false}, {0x72, 12, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.access));
    DosHandle h;
    ASSERT_EQ(dos_.OpenFile("Q:\\F", c.access, h), c.openError);
    if (c.openError != 0) {
      EXPECT_EQ(h, NoHandle);
      continue;
    }
    char buf[3];
    uint16_t n;
    EXPECT_EQ(dos_.ReadFile(h, buf, 1, n), c.mayRead ? 0 : dos_error::AccessDenied);
    uint32_t pos;
    ASSERT_EQ(dos_.MoveFilePointer(h, 0, SeekFromStart, pos), 0);
    EXPECT_EQ(dos_.WriteFile(h, "A", 1, n), c.mayWrite ? 0 : dos_error::AccessDenied);
    EXPECT_EQ(dos_.CloseFile(h), 0);
  }
  EXPECT_EQ(Slurp(Host("f")), "Abc");  // opening never truncated it
}

TEST_F(Win32DosTest, SharingModesHoldAgainstAnotherProcess) {
  MakeFile("node/users", "x");
  struct Case {
    uint8_t held;          // the access byte of this process's open
    const char* calls;     // the other process's calls
    std::vector<int> got;  // what they give
  };
  const Case cases[] = {
      {0x12, "40,42,12,delete", {32, 32, 32, 32}},  // deny all
      {0x20, "40,42,41,delete", {0, 32, 32, 32}},   // deny write: others may only read
      {0x32, "40,41,42", {32, 0, 32}},              // deny read: others may only write
      {0x42, "40,42,12,20,delete", {0, 0, 32, 32, 32}},  // deny none, but never a delete
      {0x02, "42", {0}},                            // compatibility mode shares as deny none
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.held));
    DosHandle h;
    ASSERT_EQ(dos_.OpenFile("Q:\\NODE\\USERS", c.held, h), 0);
    EXPECT_EQ(OtherProcess("Q:\\NODE\\USERS", c.calls), c.got);
    ASSERT_EQ(dos_.CloseFile(h), 0);
  }
  // Once closed, the other process may do it all.
  EXPECT_EQ(OtherProcess("Q:\\NODE\\USERS", "12,delete"), (std::vector<int>{0, 0}));
  EXPECT_FALSE(fs::exists(Host("node/users")));
}

TEST_F(Win32DosTest, MissingFileAndMissingDirectoryAreTwoAndThree) {
  fs::create_directories(Host("node"));
  DosHandle h;
  EXPECT_EQ(dos_.OpenFile("Q:\\NODE\\NOPE", AccessReadOnly, h), dos_error::FileNotFound);
  EXPECT_EQ(dos_.OpenFile("Q:\\GONE\\NOPE", AccessReadOnly, h), dos_error::PathNotFound);
  EXPECT_EQ(dos_.DeleteFile("Q:\\NODE\\NOPE"), dos_error::FileNotFound);
  EXPECT_EQ(dos_.DeleteFile("Q:\\GONE\\NOPE"), dos_error::PathNotFound);
  EXPECT_EQ(dos_.CreateFile("Q:\\GONE\\NEW", h), dos_error::PathNotFound);
  EXPECT_EQ(dos_.CreateNewFile("Q:\\GONE\\NEW", "", h), dos_error::PathNotFound);
  EXPECT_EQ(dos_.FindFirst("Q:\\NODE\\NOPE", AttributeAnyEntry), dos_error::FileNotFound);
  EXPECT_EQ(dos_.FindFirst("Q:\\GONE\\NOPE", AttributeAnyEntry), dos_error::PathNotFound);
  EXPECT_EQ(dos_.FindFirst("Q:\\GONE\\*.*", AttributeAnyEntry), dos_error::PathNotFound);
  EXPECT_EQ(h, NoHandle);
}

// A device name is in every directory; a host or door file that names one
// must reach no device, and no file of that name is made.
TEST_F(Win32DosTest, DeviceNamesAreRefused) {
  fs::create_directories(Host("node"));
  for (const char* name : {"NUL", "Q:\\NODE\\CON", "Q:\\NODE\\nul.txt", "COM1", "Q:\\NODE\\LPT2.SYS",
                           "Q:\\NODE\\AUX", "PRN"}) {
    SCOPED_TRACE(name);
    DosHandle h = 99;
    for (uint8_t access : {AccessReadOnly, AccessWriteOnly, AccessReadWrite}) {
      EXPECT_EQ(dos_.OpenFile(name, access, h), dos_error::AccessDenied);
    }
    EXPECT_EQ(dos_.CreateFile(name, h), dos_error::AccessDenied);
    EXPECT_EQ(dos_.CreateNewFile(name, "", h), dos_error::AccessDenied);
    EXPECT_EQ(dos_.DeleteFile(name), dos_error::AccessDenied);
    EXPECT_EQ(dos_.FindFirst(name, 0), dos_error::FileNotFound);
    EXPECT_EQ(h, NoHandle);
  }
  EXPECT_TRUE(fs::is_empty(Host("node")));
  // A named pipe is no disk file either.
  HANDLE pipe = CreateNamedPipeW(L"\\\\.\\pipe\\zibrel-test", PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 4, 512,
                                 512, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  DosHandle piped = 99;
  EXPECT_EQ(dos_.OpenFile("\\\\.\\pipe\\zibrel-test", AccessReadWrite, piped), dos_error::AccessDenied);
  EXPECT_EQ(piped, NoHandle);
  CloseHandle(pipe);
  // Names that only begin like a device are files.
  DosHandle h;
  ASSERT_EQ(dos_.CreateFile("Q:\\NODE\\CONFIG.SYS", h), 0);
  ASSERT_EQ(dos_.CloseFile(h), 0);
  ASSERT_EQ(dos_.CreateFile("Q:\\NODE\\COM10", h), 0);
  ASSERT_EQ(dos_.CloseFile(h), 0);
}

TEST_F(Win32DosTest, DirectoriesAreRefused) {
  fs::create_directories(Host("node/work"));
  DosHandle h = 99;
  for (uint8_t access : {AccessReadOnly, AccessWriteOnly, AccessReadWrite}) {
    EXPECT_EQ(dos_.OpenFile("Q:\\NODE\\WORK", access, h), dos_error::AccessDenied);
  }
  EXPECT_EQ(dos_.CreateFile("Q:\\NODE\\WORK", h), dos_error::AccessDenied);
  EXPECT_EQ(dos_.CreateNewFile("Q:\\NODE\\WORK", "", h), dos_error::FileExists);
  EXPECT_EQ(dos_.DeleteFile("Q:\\NODE\\WORK"), dos_error::AccessDenied);
  EXPECT_EQ(h, NoHandle);
  EXPECT_TRUE(fs::is_directory(Host("node/work")));
}

// ---- creating, deleting, committing ----

TEST_F(Win32DosTest, CreateEmptiesTheEntryOfAnyCaseAndCreateNewRefusesIt) {
  MakeFile("node/users.sys", "old contents");
  DosHandle h;
  EXPECT_EQ(dos_.CreateNewFile("Q:\\NODE\\USERS.SYS", "", h), dos_error::FileExists);
  EXPECT_EQ(dos_.CreateNewFile("Q:\\NODE\\Users.Sys", "", h), dos_error::FileExists);
  EXPECT_EQ(Slurp(Host("node/users.sys")), "old contents");

  ASSERT_EQ(dos_.CreateFile("Q:\\NODE\\USERS.SYS", h), 0);
  uint16_t n;
  ASSERT_EQ(dos_.WriteFile(h, "new", 3, n), 0);
  uint32_t pos;
  ASSERT_EQ(dos_.MoveFilePointer(h, 0, SeekFromStart, pos), 0);
  char buf[16];
  ASSERT_EQ(dos_.ReadFile(h, buf, sizeof buf, n), 0);  // opened read/write
  EXPECT_EQ(std::string(buf, n), "new");
  ASSERT_EQ(dos_.CloseFile(h), 0);
  std::vector<std::string> entries;
  for (const auto& e : fs::directory_iterator(Host("node"))) entries.push_back(e.path().filename().string());
  EXPECT_EQ(entries, std::vector<std::string>{"users.sys"});
  EXPECT_EQ(Slurp(Host("node/users.sys")), "new");

  ASSERT_EQ(dos_.DeleteFile("Q:\\NODE\\USERS.SYS"), 0);
  ASSERT_EQ(dos_.CreateNewFile("Q:\\NODE\\USERS.SYS", "Q:\\NO\\MODEL", h), 0);
  ASSERT_EQ(dos_.WriteFile(h, "fresh", 5, n), 0);
  ASSERT_EQ(dos_.CloseFile(h), 0);
  EXPECT_EQ(Slurp(Host("node/USERS.SYS")), "fresh");
}

// A link is known by the file it reaches; deleting, emptying or appending
// never reaches that file through it. Under wine, which deletes a link's
// target whichever way the link is deleted, the link is refused instead.
TEST_F(Win32DosTest, LinksKeepTheirTargets) {
  MakeFile("pcb/users", "host records");
  fs::create_directories(Host("node"));
  // Removed before the fixture removes the folders: wine would follow them.
  test::LinkCleanup cleanUsersSys(Host("node/USERS.SYS").string());
  test::LinkCleanup cleanDangling(Host("node/DANGLING.SYS").string());
  ASSERT_TRUE(test::MakeSymbolicLink("../pcb/users", Host("node/USERS.SYS").string()));
  ASSERT_TRUE(test::MakeSymbolicLink("../pcb/gone", Host("node/DANGLING.SYS").string()));
  ASSERT_TRUE(test::MakeHardLink(Host("pcb/users").string(), Host("node/HARD.SYS").string()));
  MakeFile("node/OTHER.SYS", "another file");
  FileIdentity users, link, hard, other;
  ASSERT_EQ(dos_.IdentifyNamedFile("Q:\\PCB\\USERS", users), 0);
  ASSERT_EQ(dos_.IdentifyNamedFile("Q:\\NODE\\USERS.SYS", link), 0);
  ASSERT_EQ(dos_.IdentifyNamedFile("Q:\\NODE\\HARD.SYS", hard), 0);
  ASSERT_EQ(dos_.IdentifyNamedFile("Q:\\NODE\\OTHER.SYS", other), 0);
  EXPECT_EQ(link, users);
  EXPECT_EQ(hard, users);
  EXPECT_NE(other, users);
  EXPECT_EQ(dos_.IdentifyNamedFile("Q:\\NODE\\NONE", other), dos_error::FileNotFound);

  DosHandle h = 99;
  for (const char* name : {"Q:\\NODE\\USERS.SYS", "Q:\\NODE\\DANGLING.SYS"}) {
    EXPECT_EQ(dos_.CreateFile(name, h), dos_error::AccessDenied) << name;
    EXPECT_EQ(dos_.OpenAppendFile(name, "", h), dos_error::AccessDenied) << name;
  }
  EXPECT_EQ(h, NoHandle);
  EXPECT_EQ(dos_.DeleteFile("Q:\\NODE\\HARD.SYS"), 0);
  if (test::HostRemovesLinksAlone()) {
    EXPECT_EQ(dos_.DeleteFile("Q:\\NODE\\USERS.SYS"), 0);
    EXPECT_EQ(dos_.DeleteFile("Q:\\NODE\\DANGLING.SYS"), 0);
  } else {
    EXPECT_EQ(dos_.DeleteFile("Q:\\NODE\\USERS.SYS"), dos_error::LinkNotRemovable);
    // Wine hides a link to nothing from every call.
    EXPECT_EQ(dos_.DeleteFile("Q:\\NODE\\DANGLING.SYS"), dos_error::FileNotFound);
  }
  EXPECT_EQ(dos_.DeleteFile("Q:\\NODE\\OTHER.SYS"), 0);
  EXPECT_FALSE(fs::exists(Host("node/HARD.SYS")));
  EXPECT_FALSE(fs::exists(Host("node/OTHER.SYS")));
  EXPECT_FALSE(fs::exists(Host("pcb/gone")));
  EXPECT_EQ(Slurp(Host("pcb/users")), "host records");
}

TEST_F(Win32DosTest, CommitWritesThroughAndIsANoOpWithoutWriteAccess) {
  MakeFile("node/data", "abc");
  DosHandle writer, reader;
  ASSERT_EQ(dos_.OpenFile("Q:\\NODE\\DATA", AccessReadWrite | ShareDenyNone, writer), 0);
  ASSERT_EQ(dos_.OpenFile("Q:\\NODE\\DATA", AccessReadOnly | ShareDenyNone, reader), 0);
  uint16_t n;
  ASSERT_EQ(dos_.WriteFile(writer, "XY", 2, n), 0);
  EXPECT_EQ(dos_.CommitFile(writer), 0);
  EXPECT_EQ(dos_.CommitFile(reader), 0);
  EXPECT_EQ(Slurp(Host("node/data")), "XYc");
  ASSERT_EQ(dos_.CloseFile(writer), 0);
  EXPECT_EQ(dos_.CommitFile(writer), dos_error::InvalidHandle);
  ASSERT_EQ(dos_.CloseFile(reader), 0);
}

// The journal's file: made when missing, only ever added to (two handles
// append in turn, each at the end as it then is), read but never written
// over, a piece left by a writer that died followed by a line of its own,
// and never a directory or a device.
TEST_F(Win32DosTest, AppendOnlyFilesTakeWholePiecesAtTheirEnd) {
  fs::create_directories(Host("logs/dir"));
  DosHandle first, second;
  ASSERT_EQ(dos_.OpenAppendFile("Q:\\LOGS\\JOURNAL", "", first), 0);
  ASSERT_EQ(dos_.OpenAppendFile("Q:\\LOGS\\journal", "", second), 0);
  uint64_t at = 99;
  bool flushFailed = true;
  ASSERT_EQ(dos_.AppendLocked(first, "one\n", 4, at, flushFailed), 0);
  EXPECT_EQ(at, 0u);
  EXPECT_FALSE(flushFailed);
  ASSERT_EQ(dos_.AppendLocked(second, "two\n", 4, at, flushFailed), 0);
  EXPECT_EQ(at, 4u);
  ASSERT_EQ(dos_.AppendLocked(first, "three\n", 6, at, flushFailed), 0);
  EXPECT_EQ(at, 8u);
  char buf[8];
  uint16_t n;
  uint16_t written;
  uint32_t pos;
  ASSERT_EQ(dos_.MoveFilePointer(first, 0, SeekFromStart, pos), 0);
  ASSERT_EQ(dos_.ReadFile(first, buf, sizeof buf, n), 0);
  EXPECT_EQ(std::string(buf, n), "one\ntwo\n");
  ASSERT_EQ(dos_.MoveFilePointer(first, 0, SeekFromStart, pos), 0);
  ASSERT_EQ(dos_.WriteFile(first, "X", 1, written), 0);  // still at the end
  // A writer died part way through its line: the next begins after the
  // piece, on a line of its own.
  ASSERT_EQ(dos_.AppendLocked(second, "four\n", 5, at, flushFailed), 0);
  EXPECT_EQ(at, 16u);
  ASSERT_EQ(dos_.CloseFile(first), 0);
  ASSERT_EQ(dos_.CloseFile(second), 0);
  EXPECT_EQ(Slurp(Host("logs/JOURNAL")), "one\ntwo\nthree\nX\nfour\n");

  DosHandle h = 99;
  EXPECT_EQ(dos_.OpenAppendFile("Q:\\LOGS\\DIR", "", h), dos_error::AccessDenied);
  EXPECT_EQ(dos_.OpenAppendFile("Q:\\LOGS\\NUL", "", h), dos_error::AccessDenied);
  EXPECT_EQ(dos_.OpenAppendFile("Q:\\NONE\\JOURNAL", "", h), dos_error::PathNotFound);
  EXPECT_EQ(h, NoHandle);
}

// ---- reading, writing and the file pointer ----

TEST_F(Win32DosTest, ReadsAndWritesFollowTheFilePointer) {
  MakeFile("f", "hello world");  // 11 bytes
  DosHandle h;
  ASSERT_EQ(dos_.OpenFile("Q:\\F", AccessReadWrite, h), 0);
  char buf[64];
  uint16_t n;
  ASSERT_EQ(dos_.ReadFile(h, buf, 5, n), 0);
  EXPECT_EQ(std::string(buf, n), "hello");
  uint32_t pos;
  ASSERT_EQ(dos_.MoveFilePointer(h, 0, SeekFromCurrent, pos), 0);
  EXPECT_EQ(pos, 5u);
  n = 7;
  EXPECT_EQ(dos_.WriteFile(h, nullptr, 0, n), 0);  // a zero-byte write truncates nothing
  EXPECT_EQ(n, 0);
  ASSERT_EQ(dos_.ReadFile(h, buf, sizeof buf, n), 0);
  EXPECT_EQ(std::string(buf, n), " world");
  ASSERT_EQ(dos_.ReadFile(h, buf, sizeof buf, n), 0);
  EXPECT_EQ(n, 0);
  ASSERT_EQ(dos_.MoveFilePointer(h, 15, SeekFromStart, pos), 0);  // beyond the end
  ASSERT_EQ(dos_.WriteFile(h, "!", 1, n), 0);
  ASSERT_EQ(dos_.CloseFile(h), 0);
  EXPECT_EQ(Slurp(Host("f")), std::string("hello world\0\0\0\0!", 16));
}

TEST_F(Win32DosTest, MoveFilePointerKeepsTheDosRules) {
  MakeFile("f", "hello world");  // 11 bytes
  struct Case {
    uint8_t method;
    int32_t offset;
    uint16_t error;
    uint32_t position;  // where the pointer is afterwards
  };
  // Each case starts with the pointer at 5. From the start the offset is an
  // unsigned 32-bit position, so -1 is the last one.
  const Case cases[] = {
      {SeekFromStart, 3, 0, 3},           {SeekFromStart, -1, 0, 0xFFFFFFFF},
      {SeekFromCurrent, -5, 0, 0},        {SeekFromCurrent, -6, 25, 5},
      {SeekFromEnd, 4, 0, 15},            {SeekFromEnd, -12, 25, 5},
      {3, 0, dos_error::InvalidFunction, 5},
  };
  DosHandle h;
  ASSERT_EQ(dos_.OpenFile("Q:\\F", AccessReadOnly, h), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.method) + " " + std::to_string(c.offset));
    uint32_t pos = 0;
    ASSERT_EQ(dos_.MoveFilePointer(h, 5, SeekFromStart, pos), 0);
    EXPECT_EQ(dos_.MoveFilePointer(h, c.offset, c.method, pos), c.error);
    ASSERT_EQ(dos_.MoveFilePointer(h, 0, SeekFromCurrent, pos), 0);
    EXPECT_EQ(pos, c.position);
  }
  uint32_t pos;
  ASSERT_EQ(dos_.MoveFilePointer(h, -1, SeekFromStart, pos), 0);
  EXPECT_EQ(dos_.MoveFilePointer(h, 1, SeekFromCurrent, pos), dos_error::SeekError);
}

// ---- find-first ----

TEST_F(Win32DosTest, FindFirstMatchesLongNamesOnly) {
  MakeFile("find/README", "");
  MakeFile("find/data.dat", "");
  MakeFile("find/LongerName.Extension", "");  // 8.3 short name LONGER~1.EXT on Windows
  fs::create_directories(Host("find/Sub"));
  fs::create_directories(Host("onlydir/Work"));
  fs::create_directories(Host("empty"));
  struct Case {
    const char* pattern;
    uint8_t attributes;
    uint16_t error;
  };
  const Case cases[] = {
      {"Q:\\FIND\\*.*", AttributeAnyEntry, 0},
      {"Q:\\FIND\\*.DAT", 0, 0},
      {"Q:\\FIND\\DATA.??", 0, 18},
      {"Q:\\FIND\\*A*T", 0, 0},
      {"Q:\\FIND\\README.*", 0, 0},
      {"Q:\\FIND\\*.EXT", 0, 18},       // the short name's extension does not count
      {"Q:\\FIND\\LONGER~1.*", 0, 18},
      {"Q:\\FIND\\*.EXTENSION", 0, 0},
      {"Q:\\EMPTY\\*.*", AttributeAnyEntry, 18},
      {"Q:\\FIND\\S?B", AttributeAnyEntry, 0},
      {"Q:\\ONLYDIR\\*.*", 0, 18},      // directories only with the directory bit
      {"Q:\\ONLYDIR\\*.*", AttributeAnyEntry, 0},
      {"Q:\\FIND\\SUB", 0, 2},
      {"Q:\\FIND\\readme", 0, 0},
      {"Q:*.*", 0, 18},                  // the drive's root holds only directories
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(dos_.FindFirst(c.pattern, c.attributes), c.error);
  }
}

// ---- clock, timing and console ----

TEST_F(Win32DosTest, ClockIsTheLocalTime) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    SYSTEMTIME before{}, after{};
    GetLocalTime(&before);
    const uint32_t ticks = dos_.BiosTickCount();
    const DosDateTime dt = dos_.CurrentDateTime();
    GetLocalTime(&after);
    if (before.wSecond != after.wSecond) continue;  // the second turned over; read again
    const uint64_t ms = (before.wHour * 3600u + before.wMinute * 60u + before.wSecond) * 1000ull;
    EXPECT_GE(ticks, ms * 1573040 / 86400000);
    EXPECT_LE(ticks, (ms + 1000) * 1573040 / 86400000);
    EXPECT_EQ(dt.year, before.wYear);
    EXPECT_EQ(dt.month, before.wMonth);
    EXPECT_EQ(dt.day, before.wDay);
    EXPECT_EQ(dt.dayOfWeek, before.wDayOfWeek);
    EXPECT_EQ(dt.hour, before.wHour);
    EXPECT_EQ(dt.minute, before.wMinute);
    EXPECT_EQ(dt.second, before.wSecond);
    // The offset from UTC, as Windows' own zone information gives it.
    TIME_ZONE_INFORMATION zone{};
    const DWORD kind = GetTimeZoneInformation(&zone);
    const LONG bias = zone.Bias + (kind == TIME_ZONE_ID_DAYLIGHT ? zone.DaylightBias
                                   : kind == TIME_ZONE_ID_STANDARD ? zone.StandardBias
                                                                   : 0);
    EXPECT_EQ(dt.utcOffsetMinutes, -bias);
    return;
  }
  FAIL() << "clock kept turning over";
}

double ThreadCpuMs() {
  FILETIME created, exited, kernel, user;
  GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user);
  auto ms = [](FILETIME t) {
    return static_cast<double>((uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime) / 10000.0;
  };
  return ms(kernel) + ms(user);
}

TEST_F(Win32DosTest, SleepWaitsWithoutSpinning) {
  const double cpu0 = ThreadCpuMs();
  const auto t0 = std::chrono::steady_clock::now();
  dos_.Sleep(100);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_GE(ms, 95);  // the system clock's own granularity
  EXPECT_LT(ms, 1000);
  EXPECT_LT(ThreadCpuMs() - cpu0, 30.0);
}

// Through WriteFile on the standard handle: no carriage return is added
// before a line feed and no byte is changed. (Pipes: the end-to-end tests.)
TEST_F(Win32DosTest, ConsoleBytesReachAFileUntranslated) {
  std::string bytes;
  for (int round = 0; round < 40; ++round) {
    for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
  }
  bytes += "\r\n\n\xE1\x07";
  const fs::path out = Host("console");
  HANDLE file = CreateFileW(out.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  HANDLE saved = GetStdHandle(STD_OUTPUT_HANDLE);
  SetStdHandle(STD_OUTPUT_HANDLE, file);
  {
    Win32Dos dos;
    for (size_t at = 0; at < bytes.size(); at += 1000) dos.ConsoleWrite(std::string_view(bytes).substr(at, 1000));
    dos.ConsoleFlush();
  }
  SetStdHandle(STD_OUTPUT_HANDLE, saved);
  CloseHandle(file);
  EXPECT_TRUE(Slurp(out) == bytes) << "console output differs from the bytes written";
}

}  // namespace
}  // namespace zibrel
