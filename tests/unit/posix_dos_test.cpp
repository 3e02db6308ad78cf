// PosixDos against real directories under /tmp: DOS names, the handle table,
// DOS error codes, file positions, find-first, the clock and the console.
#include "platform/posix_dos.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace zibrel {
namespace {

namespace fs = std::filesystem;

// Reads the file in binary and returns its bytes. A file that cannot be opened also gives "", so
// where absence matters the tests ask fs::exists instead.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Replaces the whole contents in place, so a handle already open on the file sees the new bytes.
// The temporary stream is closed at the end of the statement, which puts the bytes in the file
// before the caller goes on.
void Spit(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Runs `body` in a child process (for things that must not touch this one:
// lowered privileges, a file size limit, process exit) and returns the
// numbers it reported through a pipe.
std::vector<int> InChild(const std::function<std::vector<int>()>& body) {
  // The numbers come back as raw ints through this pipe. An empty result means that the pipe could
  // not be made or that the child ended before it reported, so a comparison with the expected list
  // fails instead of hanging.
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return {};
  // Empties the stdio buffers before the fork; otherwise the child would hold a copy of pending
  // output and could write it a second time.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipeFds[0]);
    const std::vector<int> out = body();
    const ssize_t want = static_cast<ssize_t>(out.size() * sizeof(int));
    // _exit skips exit handlers and destructors. The child therefore never returns into the test
    // framework, and it does not run the fixture's TearDown, which would delete the directory the
    // parent is still using.
    _exit(::write(pipeFds[1], out.data(), static_cast<size_t>(want)) == want ? 0 : 1);
  }
  ::close(pipeFds[1]);
  std::vector<int> got;
  int value;
  // The loop ends when the last write end of the pipe is closed. The parent has to close its own
  // copy first, as it does above, or this read would wait forever after the child is gone.
  while (::read(pipeFds[0], &value, sizeof value) == static_cast<ssize_t>(sizeof value)) {
    got.push_back(value);
  }
  ::close(pipeFds[0]);
  // The wait is there to reap the child. Its exit status is not looked at, since callers judge by
  // the numbers alone.
  int status = 0;
  ::waitpid(pid, &status, 0);
  return got;
}

// A fresh directory under /tmp mapped as drive C:, with drive D: unmapped.
class PosixDosTest : public ::testing::Test {
 protected:
  // dos_ is a member and so is constructed before this runs. The tests thus rely on PosixDos
  // looking up the drive variables when a name is used and not when the object is made.
  void SetUp() override {
    char tmpl[] = "/tmp/posix_dos_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    // Both variables have to be saved before they are changed below, because TearDown puts back
    // whatever was recorded here.
    SaveEnv("ZIBREL_DRIVE_C");
    SaveEnv("ZIBREL_DRIVE_D");
    ::setenv("ZIBREL_DRIVE_C", root_.c_str(), 1);
    ::unsetenv("ZIBREL_DRIVE_D");
  }

  void TearDown() override {
    for (const auto& [name, value] : savedEnv_) {
      // An empty optional stands for a variable that was not set at all, which is restored by
      // unsetting it; one that was set to "" gets its empty value back.
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  void SaveEnv(const char* name) {
    // The value is copied into a string at once, because a later setenv or unsetenv may invalidate
    // the pointer that getenv returned.
    const char* v = std::getenv(name);
    savedEnv_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
  }

  std::string Host(const std::string& relative) const { return root_ + "/" + relative; }

  // Makes the missing parent directories too, with the letter case exactly as given. That lets a
  // test choose host names whose case differs from the DOS name it opens.
  void MakeFile(const std::string& relative, const std::string& bytes) {
    fs::create_directories(fs::path(Host(relative)).parent_path());
    Spit(Host(relative), bytes);
  }

  // Opens a DOS name read-only and reads it whole; the DOS error on failure.
  uint16_t ReadWhole(std::string_view name, std::string& content) {
    // Cleared before the open, so a failed open leaves "" and not the content of an earlier call.
    // The case tables depend on this when they expect an error together with "".
    content.clear();
    DosHandle h;
    if (uint16_t err = dos_.OpenFile(name, AccessReadOnly, h)) return err;
    char buf[512];
    uint16_t n = 0;
    // Declared outside the loop because it is also the result. The loop stops on an error or on a
    // read of 0 bytes, which is the end of the file: 1100 bytes arrive as 512, 512, 76 and 0. The
    // handle is closed either way.
    uint16_t err;
    while ((err = dos_.ReadFile(h, buf, sizeof buf, n)) == 0 && n > 0) content.append(buf, n);
    dos_.CloseFile(h);
    return err;
  }

  std::string root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> savedEnv_;
  PosixDos dos_;
};

// ---- DOS names to host paths ----

TEST_F(PosixDosTest, DosNamesReachHostFiles) {
  MakeFile("pcb/main/users", "users");
  MakeFile("pcb/main/node/pcboard.dat", "dat");
  struct Case {
    const char* name;
    uint16_t error;
    const char* content;
  };
  // Error 2 means that the last part of the name is missing, 3 that the way to it fails (a missing
  // directory, a file in a directory's place, an unmapped drive), and 5 that the name was found
  // but may not be opened as a file.
  const Case cases[] = {
      {"C:\\PCB\\MAIN\\USERS", 0, "users"},           // case differs in every component
      {"c:\\pcb\\main\\users", 0, "users"},           // lower-case drive letter
      {"C:/Pcb/Main/Users", 0, "users"},              // forward slashes
      {"C:\\PCB\\\\MAIN\\.\\USERS", 0, "users"},      // empty and "." components
      {"C:PCB\\MAIN\\NODE\\PCBOARD.DAT", 0, "dat"},   // drive-relative
      {"C:\\PCB\\MAIN\\NOPE", 2, ""},                 // missing file
      {"C:\\PCB\\NOPE\\USERS", 3, ""},                // missing directory on the way
      {"C:\\PCB\\MAIN\\USERS\\X", 3, ""},             // a file used as a directory
      {"D:\\PCB\\MAIN\\USERS", 3, ""},                // unmapped drive
      {"C:\\PCB\\MAIN", 5, ""},                       // a directory is not a file
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string content;
    EXPECT_EQ(ReadWhole(c.name, content), c.error);
    EXPECT_EQ(content, c.content);
  }
}

TEST_F(PosixDosTest, PosixAndRelativeNamesWork) {
  MakeFile("pcb/main/users", "users");
  std::string content;
  EXPECT_EQ(ReadWhole(Host("pcb/main/users"), content), 0);
  EXPECT_EQ(content, "users");
  EXPECT_EQ(ReadWhole(root_ + "/PCB/MAIN/USERS", content), 0);
  EXPECT_EQ(content, "users");

  // The current directory belongs to the whole process, so it is put back at the end for the tests
  // that follow.
  const fs::path before = fs::current_path();
  fs::current_path(Host("pcb"));
  EXPECT_EQ(ReadWhole("MAIN\\USERS", content), 0);
  EXPECT_EQ(content, "users");
  EXPECT_EQ(ReadWhole("..\\PCB\\MAIN\\USERS", content), 0);
  EXPECT_EQ(content, "users");
  fs::current_path(before);
}

// However a file is reached (another spelling, a path through "..", a
// symbolic or a hard link), its identity is the same, and only its own.
TEST_F(PosixDosTest, AFileIsKnownByItsIdentityAndItsRealPath) {
  MakeFile("pcb/main/users", "users");
  MakeFile("pcb/main/extuser", "extuser");
  fs::create_symlink(Host("pcb/main/users"), Host("pcb/main/soft"));
  fs::create_hard_link(Host("pcb/main/users"), Host("pcb/main/hard"));
  const std::string real = fs::canonical(Host("pcb/main/users")).string();
  // The file is closed again before the identity is returned, so the comparisons below are between
  // values taken at different times through different opens. A failed open is reported and yields
  // a default identity.
  auto identity = [&](std::string_view name) {
    FileIdentity id;
    DosHandle h = NoHandle;
    EXPECT_EQ(dos_.OpenFile(name, AccessReadOnly, h), 0) << name;
    EXPECT_EQ(dos_.IdentifyFile(h, id), 0) << name;
    dos_.CloseFile(h);
    return id;
  };
  const FileIdentity users = identity("C:\\PCB\\MAIN\\USERS");
  for (const char* name : {"c:\\pcb\\main\\users", "C:\\PCB\\MAIN\\..\\MAIN\\USERS",
                           "C:\\PCB\\MAIN\\SOFT", "C:\\PCB\\MAIN\\HARD"})
    EXPECT_EQ(identity(name), users) << name;
  const FileIdentity extUser = identity("C:\\PCB\\MAIN\\EXTUSER");
  EXPECT_NE(extUser, users);
  FileIdentity none;
  // Nothing is open at this point, so 7 is a number in the handle range without a file behind it.
  EXPECT_EQ(dos_.IdentifyFile(7, none), dos_error::InvalidHandle);

  // An open handle names the file it opened, whatever file its name reaches
  // now; its number, once closed and handed out again, names the file
  // opened then.
  DosHandle kept = NoHandle;
  ASSERT_EQ(dos_.OpenFile("C:\\PCB\\MAIN\\EXTUSER", AccessReadOnly, kept), 0);
  MakeFile("pcb/main/new", "new");
  // The rename puts another file under the name while `kept` still holds the old one. Both files
  // existed at the same time, so the host cannot have given them the same identity, and the
  // EXPECT_NE below is sound.
  fs::rename(Host("pcb/main/new"), Host("pcb/main/extuser"));
  FileIdentity opened, named;
  ASSERT_EQ(dos_.IdentifyFile(kept, opened), 0);
  ASSERT_EQ(dos_.IdentifyNamedFile("C:\\PCB\\MAIN\\EXTUSER", named), 0);
  EXPECT_EQ(opened, extUser);
  EXPECT_NE(named, extUser);
  dos_.CloseFile(kept);
  // The handle just closed is free to be given out again here. An identity remembered by handle
  // number and not dropped on close would show up as the old file.
  EXPECT_EQ(identity("C:\\PCB\\MAIN\\EXTUSER"), named);

  EXPECT_EQ(dos_.HostPathOf("C:\\PCB\\MAIN\\USERS"), real);
  EXPECT_EQ(dos_.HostPathOf("C:\\PCB\\MAIN\\SOFT"), real);
  EXPECT_EQ(dos_.HostPathOf("c:\\pcb\\main\\..\\main\\users"), real);
  // The file "new" was renamed away above, so nothing answers to this name. The path is then the
  // real directory followed by the last part as it was spelled. A missing directory or an unmapped
  // drive gives "" instead.
  EXPECT_EQ(dos_.HostPathOf("C:\\PCB\\MAIN\\NEW"), Host("pcb/main/NEW"));
  EXPECT_EQ(dos_.HostPathOf("C:\\PCB\\NOPE\\USERS"), "");
  EXPECT_EQ(dos_.HostPathOf("D:\\USERS"), "");
  const fs::path before = fs::current_path();
  fs::current_path(Host("pcb/main"));
  EXPECT_EQ(dos_.HostPathOf("USERS"), real);
  EXPECT_EQ(dos_.HostPathOf("NEW"), fs::current_path().string() + "/NEW");
  fs::current_path(before);
}

TEST_F(PosixDosTest, ExactCaseWinsOverOtherCases) {
  MakeFile("mix/users", "lower");
  MakeFile("mix/USERS", "upper");
  MakeFile("mix/Users", "mixed");
  MakeFile("mix/SUB/f", "SUB");
  MakeFile("mix/sub/f", "sub");
  struct Case {
    const char* name;
    const char* content;
  };
  // Where no entry matches exactly, the names are compared as bytes, and upper case sorts before
  // lower case: "USERS" < "Users" < "users". So "uSERS" reaches "USERS", and "Sub" reaches "SUB"
  // before "sub".
  const Case cases[] = {
      {"C:\\mix\\users", "lower"},
      {"C:\\mix\\USERS", "upper"},
      {"C:\\mix\\Users", "mixed"},
      {"C:\\mix\\uSERS", "upper"},  // no exact entry: the first in byte order
      {"C:\\mix\\sub\\f", "sub"},   // in the middle of the name too
      {"C:\\mix\\SUB\\f", "SUB"},
      {"C:\\mix\\Sub\\f", "SUB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string content;
    EXPECT_EQ(ReadWhole(c.name, content), 0);
    EXPECT_EQ(content, c.content);
  }
}

// A part that nothing answers to as given is looked for as DOS reads it;
// one the host has as given keeps its meaning.
TEST_F(PosixDosTest, NamesAreReadAsDosReadsThemWhereTheHostHasNoExactMatch) {
  MakeFile("pcb/main/users", "users");
  MakeFile("pcb/main/usersfil.dat", "8.3");
  MakeFile("pcb/main/longerfilename", "long");
  MakeFile("pcb/main/longerfi", "cut");
  MakeFile("pcb/main/exact.", "dot");
  MakeFile("pcb/main/exact", "plain");
  MakeFile("pcb/node1234/pcboard.dat", "node");
  struct Case {
    std::string name;
    uint16_t error;
    const char* content;
  };
  // DOS reads a name as at most eight characters and an extension of three: USERSFILE.DATA becomes
  // USERSFIL.DAT, NODE12345 becomes NODE1234 and LONGERFILENAMES becomes LONGERFI. The cut applies
  // to the name asked for, not to the host's entries, so the shorter USER and NODE123 match
  // nothing.
  const Case cases[] = {
      {"C:\\PCB\\MAIN\\USERS.", 0, "users"},
      {"C:/PCB/MAIN/USERS.", 0, "users"},
      {"C:\\PCB\\MAIN\\USERSFILE.DATA", 0, "8.3"},
      {"C:\\PCB\\NODE12345\\PCBOARD.DAT", 0, "node"},  // a directory on the way too
      {"C:\\PCB\\MAIN\\LONGERFILENAME", 0, "long"},    // the host's own name first
      {"C:\\PCB\\MAIN\\LONGERFILENAMES", 0, "cut"},
      {"C:\\PCB\\MAIN\\EXACT.", 0, "dot"},
      {"C:\\PCB\\MAIN\\USERS..", 2, ""},               // no DOS name
      {"C:\\PCB\\MAIN\\USER", 2, ""},
      {"C:\\PCB\\NODE123\\PCBOARD.DAT", 3, ""},
      {root_ + "/pcb/main/users.", 0, "users"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string content;
    EXPECT_EQ(ReadWhole(c.name, content), c.error);
    EXPECT_EQ(content, c.content);
  }
  EXPECT_EQ(dos_.HostPathOf("C:\\PCB\\MAIN\\USERS."), fs::canonical(Host("pcb/main/users")).string());
  EXPECT_EQ(dos_.FindFirst("C:\\PCB\\NODE12345\\*.DAT", 0), 0);

  // A new entry: an existing one as DOS reads the name is no new one; a
  // trailing dot is dropped, a long name kept as the host can hold it.
  DosHandle h = NoHandle;
  EXPECT_EQ(dos_.CreateNewFile("C:\\PCB\\MAIN\\USERS.", "", h), dos_error::FileExists);
  ASSERT_EQ(dos_.CreateNewFile("C:\\PCB\\MAIN\\JOURNAL.", "", h), 0);
  dos_.CloseFile(h);
  ASSERT_EQ(dos_.CreateNewFile("C:\\PCB\\MAIN\\ZIBRELJOURNAL.LOG", "", h), 0);
  dos_.CloseFile(h);
  // The full listing shows what the creations did: USERS. added no entry, JOURNAL. lost its dot,
  // and ZIBRELJOURNAL.LOG was not cut to eight characters.
  std::set<std::string> made;
  for (const auto& entry : fs::directory_iterator(Host("pcb/main"))) made.insert(entry.path().filename().string());
  EXPECT_EQ(made, (std::set<std::string>{"users", "usersfil.dat", "longerfilename", "longerfi", "exact.", "exact",
                                         "JOURNAL", "ZIBRELJOURNAL.LOG"}));
}

TEST_F(PosixDosTest, EnvironmentIsTheHostEnvironment) {
  SaveEnv("ZIBREL_TEST_VALUE");
  ::setenv("ZIBREL_TEST_VALUE", "", 1);
  // A variable that is set but empty is told apart from one that is not set, which gives nullopt
  // below.
  EXPECT_EQ(dos_.Environment("ZIBREL_TEST_VALUE"), std::optional<std::string>(""));
  ::unsetenv("ZIBREL_TEST_VALUE");
  EXPECT_EQ(dos_.Environment("ZIBREL_TEST_VALUE"), std::nullopt);
  EXPECT_EQ(dos_.Environment("ZIBREL_DRIVE_C"), std::optional<std::string>(root_));
}

// ---- the handle table ----

TEST_F(PosixDosTest, HandlesAreTheLowestFreeFromFive) {
  MakeFile("f", "x");
  DosHandle h[4];
  for (DosHandle& one : h) ASSERT_EQ(dos_.OpenFile("C:\\F", AccessReadOnly, one), 0);
  // In DOS the handles 0 to 4 belong to the standard devices, so a program's first file gets 5.
  EXPECT_EQ(h[0], 5);
  EXPECT_EQ(h[1], 6);
  EXPECT_EQ(h[2], 7);
  EXPECT_EQ(h[3], 8);
  // Handle 6 is freed before 5, yet the next file gets 5, then 6, then 9 once the gaps are filled.
  // Handing numbers out in the order they were freed would give 6 first.
  ASSERT_EQ(dos_.CloseFile(h[1]), 0);
  ASSERT_EQ(dos_.CloseFile(h[0]), 0);
  DosHandle again;
  ASSERT_EQ(dos_.CreateFile("C:\\G", again), 0);
  EXPECT_EQ(again, 5);
  ASSERT_EQ(dos_.OpenFile("C:\\F", AccessReadOnly, again), 0);
  EXPECT_EQ(again, 6);
  ASSERT_EQ(dos_.OpenFile("C:\\F", AccessReadOnly, again), 0);
  EXPECT_EQ(again, 9);
}

TEST_F(PosixDosTest, TwentyFilesAtMost) {
  MakeFile("f", "x");
  // The handles 5 to 24 make twenty files, the whole table.
  for (DosHandle want = 5; want <= 24; ++want) {
    DosHandle h;
    ASSERT_EQ(dos_.OpenFile("C:\\F", AccessReadOnly, h), 0);
    ASSERT_EQ(h, want);
  }
  // Preset to a value that is not NoHandle, so the check below proves that a refused open
  // overwrites the caller's handle.
  DosHandle h = 99;
  EXPECT_EQ(dos_.OpenFile("C:\\F", AccessReadOnly, h), dos_error::TooManyOpenFiles);
  EXPECT_EQ(h, NoHandle);
  EXPECT_EQ(dos_.CreateFile("C:\\NEW", h), dos_error::TooManyOpenFiles);
  // A create refused for want of a handle must leave no trace on the host. Making the file first
  // and looking for a free slot afterwards would leave an empty NEW behind.
  EXPECT_FALSE(fs::exists(Host("NEW")));
  ASSERT_EQ(dos_.CloseFile(17), 0);
  ASSERT_EQ(dos_.OpenFile("C:\\F", AccessReadOnly, h), 0);
  EXPECT_EQ(h, 17);
}

TEST_F(PosixDosTest, HandlesNotOpenAreInvalid) {
  MakeFile("f", "x");
  DosHandle closed;
  ASSERT_EQ(dos_.OpenFile("C:\\F", AccessReadWrite, closed), 0);
  ASSERT_EQ(dos_.CloseFile(closed), 0);
  // The list covers a negative number, standard handles, one that was open and is closed, the last
  // slot of the table (24), the first number past it (25) and one far outside.
  for (DosHandle h : {DosHandle{-1}, DosHandle{0}, DosHandle{1}, DosHandle{2}, DosHandle{4},
                      closed, DosHandle{24}, DosHandle{25}, DosHandle{1000}}) {
    SCOPED_TRACE(h);
    char buf[4] = {};
    // Preset so that the check after the failed read shows the count being set to 0 and not left
    // as it was.
    uint16_t n = 7;
    uint32_t pos = 0;
    EXPECT_EQ(dos_.ReadFile(h, buf, sizeof buf, n), dos_error::InvalidHandle);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(dos_.WriteFile(h, "abc", 3, n), dos_error::InvalidHandle);
    EXPECT_EQ(dos_.MoveFilePointer(h, 0, SeekFromStart, pos), dos_error::InvalidHandle);
    EXPECT_EQ(dos_.CloseFile(h), dos_error::InvalidHandle);
  }
  EXPECT_EQ(Slurp(Host("f")), "x");
}

// ---- access codes and refusals ----

TEST_F(PosixDosTest, AccessCodeDecidesWhatTheHandleMayDo) {
  MakeFile("f", "abc");
  struct Case {
    uint8_t access;
    uint16_t openError;
    bool mayRead;
    bool mayWrite;
  };
  // Only the low bits pick the mode: 0x71 behaves as 0x01 and 0x22 as 0x02. The higher bits, which
  // DOS uses for sharing and inheritance, change nothing here. A mode of 3 or 7 is refused with 12
  // whatever the higher bits are, as 0x43 shows.
  const Case cases[] = {
      {0x00, 0, true, false},  {0x01, 0, false, true}, {0x02, 0, true, true},
      {0x40, 0, true, false},  {0x71, 0, false, true}, {0x22, 0, true, true},
      {0x03, 12, false, false}, {0x07, 12, false, false}, {0x43, 12, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.access));
    DosHandle h;
    ASSERT_EQ(dos_.OpenFile("C:\\F", c.access, h), c.openError);
    if (c.openError != 0) {
      EXPECT_EQ(h, NoHandle);
      continue;
    }
    char buf[3];
    uint16_t n;
    EXPECT_EQ(dos_.ReadFile(h, buf, 1, n), c.mayRead ? 0 : dos_error::AccessDenied);
    uint32_t pos;
    // A read that was allowed has moved the pointer to 1. Back at 0, the write puts "A" over "a",
    // which gives the "Abc" checked at the end.
    ASSERT_EQ(dos_.MoveFilePointer(h, 0, SeekFromStart, pos), 0);
    EXPECT_EQ(dos_.WriteFile(h, "A", 1, n), c.mayWrite ? 0 : dos_error::AccessDenied);
    EXPECT_EQ(dos_.CloseFile(h), 0);
  }
  EXPECT_EQ(Slurp(Host("f")), "Abc");  // opening never truncated it
}

TEST_F(PosixDosTest, DirectoriesAreRefusedInEveryAccessMode) {
  fs::create_directories(Host("node/work"));
  for (uint8_t access : {AccessReadOnly, AccessWriteOnly, AccessReadWrite}) {
    // Besides the plain name, this tries one with a trailing separator and a bare drive, which
    // stands for the drive's root directory.
    for (const char* name : {"C:\\NODE\\WORK", "C:\\node\\work\\", "C:"}) {
      SCOPED_TRACE(std::string(name) + " access " + std::to_string(access));
      DosHandle h = 99;
      EXPECT_EQ(dos_.OpenFile(name, access, h), dos_error::AccessDenied);
      EXPECT_EQ(h, NoHandle);
    }
  }
  DosHandle h;
  EXPECT_EQ(dos_.CreateFile("C:\\NODE\\WORK", h), dos_error::AccessDenied);
  EXPECT_TRUE(fs::is_directory(Host("node/work")));
  // Nothing leaked: all twenty handles are still free.
  MakeFile("f", "x");
  // The nine refused opens and the refused create came before this. Had one of them kept its slot,
  // the table would be full before the twentieth open.
  for (int i = 0; i < PosixDos::MaxOpenFiles; ++i) {
    ASSERT_EQ(dos_.OpenFile("C:\\F", AccessReadOnly, h), 0);
  }
}

TEST_F(PosixDosTest, ReadOnlyFileRefusesWriting) {
  // mkdtemp makes its directory with mode 0700, so the directories are opened up below; otherwise
  // another user could not even reach the file.
  MakeFile("ro/users", "keep");
  ::chmod(root_.c_str(), 0755);
  ::chmod(Host("ro").c_str(), 0755);
  ::chmod(Host("ro/users").c_str(), 0444);
  // Root ignores permission bits, so the checks run as "nobody" when needed.
  const std::vector<int> got = InChild([&]() -> std::vector<int> {
    // The group has to be dropped first: once setuid has given up root, the process may no longer
    // change its group.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return {-1};
    // A separate code for a directory that cannot be reached, so that the parent skips the test
    // instead of taking this for a refusal by PosixDos.
    if (::access(root_.c_str(), X_OK) != 0) return {-2};
    PosixDos dos;
    DosHandle h;
    return {dos.OpenFile("C:\\RO\\USERS", AccessWriteOnly, h),
            dos.OpenFile("C:\\RO\\USERS", AccessReadWrite, h), dos.CreateFile("C:\\RO\\USERS", h),
            dos.CreateFile("C:\\RO\\NEW", h), dos.OpenFile("C:\\RO\\USERS", AccessReadOnly, h)};
  });
  if (got == std::vector<int>{-1}) GTEST_SKIP() << "cannot drop root privileges here";
  if (got == std::vector<int>{-2}) GTEST_SKIP() << "user nobody cannot reach " << root_;
  EXPECT_EQ(got, (std::vector<int>{5, 5, 5, 5, 0}));
  // CreateFile empties an existing file, so the unchanged text shows that its refusal came before
  // any truncation.
  EXPECT_EQ(Slurp(Host("ro/users")), "keep");
}

// A file that may grow no further (here a size limit) is a full disk: 39.
TEST_F(PosixDosTest, WriteThatStopsEarlyReportsTheBytesWritten) {
  // A file size limit of 10 bytes makes the host stop a write part way.
  const std::vector<int> got = InChild([&]() -> std::vector<int> {
    ::signal(SIGXFSZ, SIG_IGN);
    // The hard limit is lowered as well and an unprivileged process cannot raise it again, hence
    // the child. Past the limit the host also sends SIGXFSZ, which ends the process by default, so
    // it is ignored above and the write returns an error instead.
    rlimit lim{10, 10};
    if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) return {-1};
    PosixDos dos;
    DosHandle h;
    if (dos.CreateFile("C:\\BIG", h) != 0) return {-2};
    const std::string data(100, 'z');
    // `second` starts at 9 so that the 0 in the result must come from the call.
    uint16_t first = 0, second = 9;
    // The first write has room for 10 of its 100 bytes and counts as a success with a short count.
    // The second can write nothing, and that is what turns into DiskFull with a count of 0.
    const int e1 = dos.WriteFile(h, data.data(), 100, first);
    const int e2 = dos.WriteFile(h, data.data(), 100, second);
    return {e1, first, e2, second};
  });
  EXPECT_EQ(got, (std::vector<int>{0, 10, dos_error::DiskFull, 0}));
  EXPECT_EQ(Slurp(Host("BIG")), std::string(10, 'z'));
}

// ---- reading, writing and the file pointer ----

TEST_F(PosixDosTest, ReadToEndOfFile) {
  MakeFile("f", "hello world");
  DosHandle h;
  ASSERT_EQ(dos_.OpenFile("C:\\F", AccessReadOnly, h), 0);
  char buf[64];
  uint16_t n;
  ASSERT_EQ(dos_.ReadFile(h, buf, 5, n), 0);
  EXPECT_EQ(std::string(buf, n), "hello");
  ASSERT_EQ(dos_.ReadFile(h, buf, sizeof buf, n), 0);
  EXPECT_EQ(std::string(buf, n), " world");
  // The end of the file is not an error: the read succeeds and the count drops from the preset 99
  // to 0.
  n = 99;
  EXPECT_EQ(dos_.ReadFile(h, buf, sizeof buf, n), 0);
  EXPECT_EQ(n, 0);
}

// A named pipe or a device in place of a file is refused at once: an open
// that waited for a writer would hang the node.
TEST_F(PosixDosTest, OnlyRegularFilesOpen) {
  ASSERT_EQ(::mkfifo(Host("pipe").c_str(), 0600), 0);
  const std::vector<int> errors = InChild([&] {
    ::alarm(5);  // a hanging open ends the child instead of the test run
    std::vector<int> out;
    // Three access modes with two names each give the six refusals expected below.
    for (uint8_t access : {AccessReadOnly, AccessWriteOnly, AccessReadWrite}) {
      DosHandle h;
      out.push_back(dos_.OpenFile("C:\\PIPE", access, h));
      out.push_back(dos_.OpenFile("/dev/null", access, h));
    }
    return out;
  });
  EXPECT_EQ(errors, std::vector<int>(6, dos_error::AccessDenied));
}

TEST_F(PosixDosTest, ZeroByteWriteLeavesTheFileAlone) {
  MakeFile("f", "hello world");
  DosHandle h;
  ASSERT_EQ(dos_.OpenFile("C:\\F", AccessReadWrite, h), 0);
  uint32_t pos;
  // DOS itself sets a file's length to the pointer when asked to write no bytes, which from here
  // would leave "hel". PosixDos does not do this, and the test pins the difference.
  ASSERT_EQ(dos_.MoveFilePointer(h, 3, SeekFromStart, pos), 0);
  uint16_t n = 7;
  EXPECT_EQ(dos_.WriteFile(h, nullptr, 0, n), 0);
  EXPECT_EQ(n, 0);
  ASSERT_EQ(dos_.CloseFile(h), 0);
  EXPECT_EQ(Slurp(Host("f")), "hello world");
}

TEST_F(PosixDosTest, MoveFilePointer) {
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
      {SeekFromStart, 3, 0, 3},          {SeekFromStart, 0x7FFFFFFF, 0, 0x7FFFFFFF},
      {SeekFromStart, -1, 0, 0xFFFFFFFF}, {SeekFromCurrent, 2, 0, 7},
      {SeekFromCurrent, -5, 0, 0},       {SeekFromCurrent, -6, 25, 5},
      {SeekFromEnd, 0, 0, 11},           {SeekFromEnd, 4, 0, 15},
      {SeekFromEnd, -11, 0, 0},          {SeekFromEnd, -12, 25, 5},
      {3, 0, dos_error::InvalidFunction, 5},
  };
  DosHandle h;
  ASSERT_EQ(dos_.OpenFile("C:\\F", AccessReadOnly, h), 0);
  // The targets are computed from 5, from 0 or from the file's 11 bytes. Positions past the end
  // are allowed, as 11 + 4 = 15 shows, but 5 - 6 and 11 - 12 fall before the start and give error
  // 25.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.method) + " " + std::to_string(c.offset));
    uint32_t pos = 0;
    ASSERT_EQ(dos_.MoveFilePointer(h, 5, SeekFromStart, pos), 0);
    EXPECT_EQ(dos_.MoveFilePointer(h, c.offset, c.method, pos), c.error);
    if (c.error == 0) {
      EXPECT_EQ(pos, c.position);
    }
    // A move by 0 from the current position reads the pointer back. After a refused move it has to
    // be 5 still, which the `pos` of the failed call could not show.
    ASSERT_EQ(dos_.MoveFilePointer(h, 0, SeekFromCurrent, pos), 0);
    EXPECT_EQ(pos, c.position);
  }
  // Reading follows the pointer.
  uint32_t pos;
  // 11 - 5 = 6, the offset of "world".
  ASSERT_EQ(dos_.MoveFilePointer(h, -5, SeekFromEnd, pos), 0);
  char buf[8];
  uint16_t n;
  ASSERT_EQ(dos_.ReadFile(h, buf, sizeof buf, n), 0);
  EXPECT_EQ(std::string(buf, n), "world");
}

TEST_F(PosixDosTest, FilePointerStaysWithin32Bits) {
  MakeFile("f", "x");
  DosHandle h;
  ASSERT_EQ(dos_.OpenFile("C:\\F", AccessReadOnly, h), 0);
  uint32_t pos;
  ASSERT_EQ(dos_.MoveFilePointer(h, 0x7FFFFFFF, SeekFromStart, pos), 0);
  // 0x7FFFFFFF twice gives 0xFFFFFFFE, and one more gives 0xFFFFFFFF, the last position that fits.
  // The next step would need a 33rd bit; it is refused and the pointer stays where it was.
  ASSERT_EQ(dos_.MoveFilePointer(h, 0x7FFFFFFF, SeekFromCurrent, pos), 0);
  EXPECT_EQ(pos, 0xFFFFFFFEu);
  ASSERT_EQ(dos_.MoveFilePointer(h, 1, SeekFromCurrent, pos), 0);
  EXPECT_EQ(pos, 0xFFFFFFFFu);
  EXPECT_NE(dos_.MoveFilePointer(h, 1, SeekFromCurrent, pos), 0);
  ASSERT_EQ(dos_.MoveFilePointer(h, 0, SeekFromCurrent, pos), 0);
  EXPECT_EQ(pos, 0xFFFFFFFFu);
}

// ---- creating files ----

TEST_F(PosixDosTest, CreateEmptiesAFileOfTheSameNameInAnyCase) {
  MakeFile("node/users.sys", "old contents");
  DosHandle h;
  ASSERT_EQ(dos_.CreateFile("C:\\NODE\\USERS.SYS", h), 0);
  uint16_t n;
  ASSERT_EQ(dos_.WriteFile(h, "new", 3, n), 0);
  uint32_t pos;
  ASSERT_EQ(dos_.MoveFilePointer(h, 0, SeekFromStart, pos), 0);
  char buf[16];
  ASSERT_EQ(dos_.ReadFile(h, buf, sizeof buf, n), 0);  // opened read/write
  EXPECT_EQ(std::string(buf, n), "new");
  ASSERT_EQ(dos_.CloseFile(h), 0);

  std::vector<std::string> entries;
  for (const auto& e : fs::directory_iterator(Host("node"))) {
    entries.push_back(e.path().filename().string());
  }
  // The create has to find users.sys although it was asked for USERS.SYS. On a host that tells
  // cases apart, taking the name literally would leave the old file beside a new one.
  ASSERT_EQ(entries.size(), 1u) << "two files differing only in case";
  EXPECT_EQ(Slurp(Host("node/" + entries[0])), "new");
}

TEST_F(PosixDosTest, CreateMakesAPrivateNewFile) {
  fs::create_directories(Host("node"));
  DosHandle h;
  ASSERT_EQ(dos_.CreateFile("C:\\NODE\\DOOR.SYS", h), 0);
  ASSERT_EQ(dos_.CloseFile(h), 0);
  struct stat st;
  ASSERT_EQ(::stat(Host("node/DOOR.SYS").c_str(), &st), 0);
  // Group and others get no rights on a file made without a model.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 0);

  EXPECT_EQ(dos_.CreateFile("C:\\NODE\\MISSING\\DOOR.SYS", h), dos_error::PathNotFound);
  EXPECT_EQ(dos_.CreateFile("D:\\DOOR.SYS", h), dos_error::PathNotFound);
  EXPECT_EQ(h, NoHandle);
}

TEST_F(PosixDosTest, CreateNewRefusesAnyExistingEntryAndLink) {
  MakeFile("node/users.sys", "old");
  MakeFile("elsewhere", "not to be touched");
  fs::create_symlink(Host("elsewhere"), Host("node/LINK.SYS"));
  // The target does not exist, but the link is itself an entry and counts as existing. A create
  // that followed it would make missing-target, which the last check rules out.
  fs::create_symlink(Host("missing-target"), Host("node/dangling.sys"));
  DosHandle h;
  for (const char* name : {"C:\\NODE\\USERS.SYS", "C:\\NODE\\LINK.SYS", "C:\\NODE\\DANGLING.SYS"})
    EXPECT_EQ(dos_.CreateNewFile(name, "", h), dos_error::FileExists) << name;
  EXPECT_EQ(Slurp(Host("node/users.sys")), "old");
  EXPECT_EQ(Slurp(Host("elsewhere")), "not to be touched");
  EXPECT_FALSE(fs::exists(Host("missing-target")));
}

TEST_F(PosixDosTest, AppendsGoWholeToTheEndOfAJournal) {
  // With the mask cleared, the permission bits seen below are the ones PosixDos asked for. The
  // usual mask could hide a mode that is too wide.
  const mode_t oldMask = ::umask(0);
  DosHandle h;
  ASSERT_EQ(dos_.OpenAppendFile("C:\\LOG\\JOURNAL", "", h), dos_error::PathNotFound);
  fs::create_directories(Host("log"));
  // The model cannot be found. That is no failure: the journal is made all the same, with the
  // private mode 0600.
  ASSERT_EQ(dos_.OpenAppendFile("C:\\LOG\\JOURNAL", "C:\\NO\\MODEL", h), 0);
  struct stat st;
  ASSERT_EQ(::stat(Host("log/JOURNAL").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Both outputs are preset to wrong values, so the checks prove that the call fills them in.
  uint64_t at = 99;
  bool flushFailed = true;
  ASSERT_EQ(dos_.AppendLocked(h, "first\n", 6, at, flushFailed), 0);
  EXPECT_EQ(at, 0u);
  EXPECT_FALSE(flushFailed);
  // Another process appended meanwhile: the next line still goes after it.
  Spit(Host("log/JOURNAL"), Slurp(Host("log/JOURNAL")) + "other\n");
  ASSERT_EQ(dos_.AppendLocked(h, "second\n", 7, at, flushFailed), 0);
  // 6 bytes of "first\n" and 6 of "other\n" come before it. The offset therefore has to be taken
  // from the file's present end and not from what this handle has written.
  EXPECT_EQ(at, 12u);
  // The handle reads (the end of the file is looked at), but a write
  // through it still goes to the end, over nothing.
  char bytes[5];
  uint16_t n;
  uint32_t start = 9;
  ASSERT_EQ(dos_.MoveFilePointer(h, 0, SeekFromStart, start), 0);
  ASSERT_EQ(dos_.ReadFile(h, bytes, 5, n), 0);
  EXPECT_EQ(std::string(bytes, n), "first");
  ASSERT_EQ(dos_.WriteFile(h, "x\n", 2, n), 0);
  ASSERT_EQ(dos_.CloseFile(h), 0);
  EXPECT_EQ(Slurp(Host("log/JOURNAL")), "first\nother\nsecond\nx\n");
  // Found again in any letter case, not made a second time.
  ASSERT_EQ(dos_.OpenAppendFile("c:\\log\\journal", "", h), 0);
  ASSERT_EQ(dos_.AppendLocked(h, "third\n", 6, at, flushFailed), 0);
  // 12 + 7 for "second\n" + 2 for "x\n" = 21.
  EXPECT_EQ(at, 21u);
  // A writer died part way through its line: the next line begins on a
  // line of its own after the piece, which stays as it was.
  Spit(Host("log/JOURNAL"), Slurp(Host("log/JOURNAL")) + "{\"piece");
  ASSERT_EQ(dos_.AppendLocked(h, "fourth\n", 7, at, flushFailed), 0);
  // "third\n" ends at 27 and the 7 bytes of the piece at 34. A newline is put in to end the piece,
  // so the line starts at 35, and the offset returned is that of the line and not of the added
  // newline.
  EXPECT_EQ(at, 35u);
  ASSERT_EQ(dos_.CloseFile(h), 0);
  EXPECT_EQ(Slurp(Host("log/JOURNAL")), "first\nother\nsecond\nx\nthird\n{\"piece\nfourth\n");
  // A single entry in the directory: opening the journal by its lower-case name did not make a
  // second file.
  EXPECT_EQ(std::distance(fs::directory_iterator(Host("log")), fs::directory_iterator()), 1);
  ::umask(oldMask);
}

TEST_F(PosixDosTest, AJournalIsNeverALinkADirectoryOrAPipe) {
  MakeFile("elsewhere", "not to be touched");
  fs::create_directories(Host("log/dir"));
  fs::create_symlink(Host("elsewhere"), Host("log/link"));
  fs::create_symlink(Host("missing-target"), Host("log/dangling"));
  ASSERT_EQ(::mkfifo(Host("log/pipe").c_str(), 0600), 0);
  // Run in a child under an alarm, because opening a pipe can block until its other end is opened.
  const std::vector<int> errors = InChild([&] {
    ::alarm(5);
    std::vector<int> out;
    for (const char* name : {"C:\\LOG\\LINK", "C:\\LOG\\DANGLING", "C:\\LOG\\DIR", "C:\\LOG\\PIPE"}) {
      DosHandle h;
      out.push_back(dos_.OpenAppendFile(name, "", h));
    }
    return out;
  });
  EXPECT_EQ(errors, std::vector<int>(4, dos_error::AccessDenied));
  EXPECT_EQ(Slurp(Host("elsewhere")), "not to be touched");
  EXPECT_FALSE(fs::exists(Host("missing-target")));
}

TEST_F(PosixDosTest, CreateNewTakesNoWiderPermissionsThanItsModel) {
  const mode_t oldMask = ::umask(0);
  MakeFile("pcb/users", "x");
  fs::create_directories(Host("node"));
  struct Case {
    mode_t model;
    mode_t expected;
  };
  // The new file gets the model's read and write bits without the execute bits: 0755 becomes 0644,
  // and the other modes pass unchanged.
  for (Case c : {Case{0640, 0640}, {0604, 0604}, {0755, 0644}, {0600, 0600}}) {
    ::chmod(Host("pcb/users").c_str(), c.model);
    DosHandle h;
    ASSERT_EQ(dos_.CreateNewFile("C:\\NODE\\USERS.SYS", "C:\\PCB\\USERS", h), 0);
    ASSERT_EQ(dos_.CloseFile(h), 0);
    struct stat st;
    ASSERT_EQ(::stat(Host("node/USERS.SYS").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.expected) << std::oct << c.model;
    // The entry has to go before the next round, since CreateNewFile refuses a name that exists.
    // The mixed case also shows that DeleteFile finds it in another spelling.
    ASSERT_EQ(dos_.DeleteFile("C:\\NODE\\users.sys"), 0);
  }
  DosHandle h;
  ASSERT_EQ(dos_.CreateNewFile("C:\\NODE\\USERS.SYS", "C:\\NO\\MODEL", h), 0);
  struct stat st;
  ASSERT_EQ(::stat(Host("node/USERS.SYS").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ::umask(oldMask);
}

TEST_F(PosixDosTest, DeleteAndCommit) {
  MakeFile("node/Users.Sys", "x");
  fs::create_directories(Host("node/DIR.SYS"));
  EXPECT_EQ(dos_.DeleteFile("C:\\NODE\\USERS.SYS"), 0);
  EXPECT_FALSE(fs::exists(Host("node/Users.Sys")));
  // A second delete finds the directory but not the entry. A missing directory gives PathNotFound
  // instead, and a directory in the file's place is refused.
  EXPECT_EQ(dos_.DeleteFile("C:\\NODE\\USERS.SYS"), dos_error::FileNotFound);
  EXPECT_EQ(dos_.DeleteFile("C:\\NODE\\DIR.SYS"), dos_error::AccessDenied);
  EXPECT_EQ(dos_.DeleteFile("C:\\GONE\\USERS.SYS"), dos_error::PathNotFound);

  MakeFile("node/data", "abc");
  DosHandle h;
  ASSERT_EQ(dos_.OpenFile("C:\\NODE\\DATA", AccessReadWrite, h), 0);
  EXPECT_EQ(dos_.CommitFile(h), 0);
  ASSERT_EQ(dos_.CloseFile(h), 0);
  EXPECT_EQ(dos_.CommitFile(h), dos_error::InvalidHandle);
}

// A link is known by the file it reaches, and only the entry goes: the
// link, never its target. Emptying never goes through a link.
TEST_F(PosixDosTest, LinksKeepTheirTargets) {
  MakeFile("pcb/users", "host records");
  MakeFile("pcb/other", "another file");
  fs::create_directories(Host("node"));
  fs::create_symlink(Host("pcb/users"), Host("node/USERS.SYS"));
  fs::create_hard_link(Host("pcb/users"), Host("node/HARD.SYS"));
  fs::create_symlink(Host("pcb/gone"), Host("node/DANGLING.SYS"));
  FileIdentity users, link, hard, other;
  ASSERT_EQ(dos_.IdentifyNamedFile("C:\\PCB\\USERS", users), 0);
  ASSERT_EQ(dos_.IdentifyNamedFile("C:\\NODE\\USERS.SYS", link), 0);
  ASSERT_EQ(dos_.IdentifyNamedFile("C:\\NODE\\HARD.SYS", hard), 0);
  ASSERT_EQ(dos_.IdentifyNamedFile("C:\\PCB\\OTHER", other), 0);
  EXPECT_EQ(link, users);
  EXPECT_EQ(hard, users);
  EXPECT_NE(other, users);
  // Identifying follows the link, so a link without a target is reported like a name that does not
  // exist.
  EXPECT_EQ(dos_.IdentifyNamedFile("C:\\NODE\\DANGLING.SYS", other), dos_error::FileNotFound);
  EXPECT_EQ(dos_.IdentifyNamedFile("C:\\NODE\\NONE", other), dos_error::FileNotFound);

  DosHandle h = 99;
  // Going through USERS.SYS would empty the host's records, and going through DANGLING.SYS would
  // make pcb/gone. Both are refused, and the checks at the end confirm that neither happened.
  EXPECT_EQ(dos_.CreateFile("C:\\NODE\\USERS.SYS", h), dos_error::AccessDenied);
  EXPECT_EQ(dos_.CreateFile("C:\\NODE\\DANGLING.SYS", h), dos_error::AccessDenied);
  EXPECT_EQ(h, NoHandle);
  for (const char* name : {"C:\\NODE\\USERS.SYS", "C:\\NODE\\HARD.SYS", "C:\\NODE\\DANGLING.SYS"})
    EXPECT_EQ(dos_.DeleteFile(name), 0) << name;
  // The hard link is deleted as well. That removes one name of the file, and the records stay
  // readable through pcb/users.
  EXPECT_TRUE(fs::is_empty(Host("node")));
  EXPECT_FALSE(fs::exists(Host("pcb/gone")));
  EXPECT_EQ(Slurp(Host("pcb/users")), "host records");
}

// ---- find-first ----

TEST_F(PosixDosTest, FindFirst) {
  MakeFile("find/README", "");
  MakeFile("find/data.dat", "");
  MakeFile("find/Notes.TXT", "");
  fs::create_directories(Host("find/Sub"));
  MakeFile("nodot/README", "");
  fs::create_directories(Host("onlydir/Work"));
  fs::create_directories(Host("empty"));
  struct Case {
    const char* pattern;
    uint8_t attributes;
    uint16_t error;
  };
  // A pattern with wildcards that matches nothing gives 18, a plain name that is missing gives 2,
  // and a directory that cannot be reached gives 3. An empty directory also gives 18, so the
  // host's "." and ".." entries do not count as matches.
  const Case cases[] = {
      {"C:\\FIND\\*.*", AttributeAnyEntry, 0},
      {"C:\\FIND\\*.DAT", 0, 0},
      {"c:\\find\\*.txt", 0, 0},
      {"C:\\FIND\\DATA.???", 0, 0},
      {"C:\\FIND\\DATA.??", 0, 18},
      {"C:\\FIND\\*A*T", 0, 0},  // needs the glob to backtrack
      {"C:\\FIND\\D*A*X", 0, 18},
      {"C:\\FIND\\README.*", 0, 0},  // no extension still matches ".*"
      {"C:\\NODOT\\*.*", 0, 0},
      {"C:\\FIND\\*.EXE", AttributeAnyEntry, 18},
      {"C:\\EMPTY\\*.*", AttributeAnyEntry, 18},
      {"C:\\FIND\\S?B", AttributeAnyEntry, 0},
      {"C:\\FIND\\SUB", AttributeAnyEntry, 0},
      {"C:\\ONLYDIR\\*.*", AttributeAnyEntry, 0},
      {"C:\\ONLYDIR\\*.*", 0, 18},  // directories only with the directory bit
      {"C:\\FIND\\SUB", 0, 2},
      {"C:\\FIND\\readme", 0, 0},
      {"C:\\FIND\\NOTES.TXT", 0, 0},
      {"C:\\FIND\\MISSING", AttributeAnyEntry, 2},
      {"C:\\NOPE\\*.*", AttributeAnyEntry, 3},
      {"C:\\NOPE\\FILE", AttributeAnyEntry, 3},
      {"D:\\*.*", AttributeAnyEntry, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(dos_.FindFirst(c.pattern, c.attributes), c.error);
  }
}

TEST_F(PosixDosTest, FindFirstInTheDriveRootAndCurrentDirectory) {
  MakeFile("PCBOARD.DAT", "");
  // Without a separator after the colon the name is still taken from the root of the mapped drive.
  EXPECT_EQ(dos_.FindFirst("C:*.dat", 0), 0);
  EXPECT_EQ(dos_.FindFirst("C:\\pcboard.dat", 0), 0);
  const fs::path before = fs::current_path();
  fs::current_path(root_);
  EXPECT_EQ(dos_.FindFirst("PCB*.*", 0), 0);
  EXPECT_EQ(dos_.FindFirst("X*.*", 0), 18);
  fs::current_path(before);
}

// ---- clock and timing ----

uint64_t LocalMsSinceMidnight() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  ::localtime_r(&now.tv_sec, &local);
  // Worked out in 64 bits: 01:02:03.5 gives (3600 + 120 + 3) * 1000 + 500 = 3723500.
  return (static_cast<uint64_t>(local.tm_hour) * 3600 + local.tm_min * 60 + local.tm_sec) * 1000 +
         static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

TEST_F(PosixDosTest, TickCountFollowsTheLocalClock) {
  // Evaluated in a few time zones: the count is local time, not UTC.
  const char* oldTz = std::getenv("TZ");
  // Copied, because the setenv calls below may invalidate the pointer in `oldTz`.
  const std::optional<std::string> savedTz =
      oldTz ? std::optional<std::string>(oldTz) : std::nullopt;
  // In this notation the sign is reversed: XST-5:30 lies five and a half hours ahead of UTC, YST+9
  // nine hours behind it.
  for (const char* zone : {"UTC0", "XST-5:30", "YST+9"}) {
    SCOPED_TRACE(zone);
    ::setenv("TZ", zone, 1);
    ::tzset();
    const uint64_t before = LocalMsSinceMidnight();
    const uint32_t ticks = dos_.BiosTickCount();
    const uint64_t after = LocalMsSinceMidnight();
    // A day has 1573040 ticks, counted from 0, so the count stays below that number. Noon, for
    // example, is 43200000 * 1573040 / 86400000 = 786520.
    EXPECT_LT(ticks, 1573040u);
    if (after < before) continue;  // midnight passed between the readings
    // The clock moves on between the calls, so the count is held between the ticks worked out from
    // the readings before and after it, not compared with a single value.
    EXPECT_GE(ticks, before * 1573040 / 86400000);
    EXPECT_LE(ticks, after * 1573040 / 86400000);
  }
  if (savedTz) {
    ::setenv("TZ", savedTz->c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

TEST_F(PosixDosTest, DateAndTimeAreLocal) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    const time_t t0 = ::time(nullptr);
    const DosDateTime dt = dos_.CurrentDateTime();
    // If the second is the same before and after the call, the reading was taken within it, and
    // the fields can be compared exactly. Otherwise the loop tries again, three times at most.
    if (::time(nullptr) != t0) continue;  // the second turned over; read again
    tm local{};
    ::localtime_r(&t0, &local);
    EXPECT_EQ(dt.year, local.tm_year + 1900);
    EXPECT_EQ(dt.month, local.tm_mon + 1);
    EXPECT_EQ(dt.day, local.tm_mday);
    EXPECT_EQ(dt.dayOfWeek, local.tm_wday);
    EXPECT_EQ(dt.hour, local.tm_hour);
    EXPECT_EQ(dt.minute, local.tm_min);
    EXPECT_EQ(dt.second, local.tm_sec);
    return;
  }
  FAIL() << "clock kept turning over";
}

// The offset from UTC comes with the local time, as the zone has it.
TEST_F(PosixDosTest, DateAndTimeCarryTheirOffsetFromUtc) {
  // The child changes its own TZ, so there is nothing to restore in this process.
  const std::vector<int> offsets = InChild([&]() -> std::vector<int> {
    std::vector<int> out;
    for (const char* zone : {"UTC0", "XST-5:30", "YST+9", "ZST+3:15"}) {
      ::setenv("TZ", zone, 1);
      ::tzset();
      out.push_back(dos_.CurrentDateTime().utcOffsetMinutes);
    }
    return out;
  });
  // Minutes ahead of UTC, so the sign is the opposite of the one in TZ: -5:30 gives 5 * 60 + 30 =
  // 330, and +3:15 gives -195.
  EXPECT_EQ(offsets, (std::vector<int>{0, 330, -540, -195}));
}

// Counts the processor time of the calling thread alone. It stands nearly still while the thread
// sleeps, so a wait that polls in a loop shows up here even when it lasts the right time.
double ThreadCpuMs() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Does nothing, but has to exist: an ignored signal would not interrupt the sleep, and the default
// action of SIGALRM would end the process.
void NoteSignal(int) {}

TEST_F(PosixDosTest, SleepWaitsWithoutSpinning) {
  // A signal arrives part way through the second sleep; it must sleep on.
  struct sigaction quiet {}, old {};
  quiet.sa_handler = NoteSignal;
  sigemptyset(&quiet.sa_mask);
  quiet.sa_flags = 0;  // no SA_RESTART: nanosleep returns EINTR
  ASSERT_EQ(::sigaction(SIGALRM, &quiet, &old), 0);
  for (bool interrupted : {false, true}) {
    SCOPED_TRACE(interrupted ? "interrupted" : "quiet");
    if (interrupted) {
      itimerval once{};
      // Fires once, 30 ms into the sleep, because the interval is left at zero. A Sleep that gave
      // up at the signal would return after about 30 ms and fail the check for 100.
      once.it_value.tv_usec = 30000;
      ASSERT_EQ(::setitimer(ITIMER_REAL, &once, nullptr), 0);
    }
    const double cpu0 = ThreadCpuMs();
    const auto t0 = std::chrono::steady_clock::now();
    dos_.Sleep(100);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - t0).count();
    const double cpu = ThreadCpuMs() - cpu0;
    EXPECT_GE(ms, 100);
    EXPECT_LT(ms, 1000);
    // A wait that spun for the whole 100 ms would use about that much processor time, well over
    // this limit.
    EXPECT_LT(cpu, 30.0);
  }
  ::sigaction(SIGALRM, &old, nullptr);
}

// ---- console and exit ----

TEST_F(PosixDosTest, ConsoleBytesPassUntranslated) {
  std::string bytes;
  // Forty rounds of the 256 byte values make 10240 bytes, and the 5 added below make 10245. This
  // covers NUL, a lone CR or LF, Ctrl-Z and the values above 127.
  for (int round = 0; round < 40; ++round) {
    for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
  }
  bytes += "\r\n\n\xE1\x07";
  const std::string out = Host("console");
  // Output still waiting in stdout has to leave before the descriptor is switched, or it would
  // land in the file that is compared below.
  std::fflush(stdout);
  const int saved = ::dup(STDOUT_FILENO);
  const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ::dup2(fd, STDOUT_FILENO);
  ::close(fd);
  // Written in pieces of 1000 bytes, eleven calls in all, so the pieces do not line up with the
  // rounds of 256.
  for (size_t at = 0; at < bytes.size(); at += 1000) {
    dos_.ConsoleWrite(std::string_view(bytes).substr(at, 1000));
  }
  // The flush has to come before stdout is put back; bytes still held in a buffer would otherwise
  // go to the real console and be missing from the file.
  dos_.ConsoleFlush();
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  EXPECT_TRUE(Slurp(out) == bytes) << "console output differs from the bytes written";
}

TEST_F(PosixDosTest, TerminateFlushesAndExitsWithTheCode) {
  const std::string out = Host("console");
  std::fflush(nullptr);
  // Forked by hand and not through InChild, because here the exit status is the result, and
  // InChild discards it.
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, STDOUT_FILENO);
    PosixDos dos;
    dos.ConsoleWrite("bye\xE1\x07");
    // No ConsoleFlush comes before this, so the text found in the file shows that Terminate writes
    // out what is pending before it exits.
    dos.Terminate(3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // Makes sure that the child exited by itself and was not ended by a signal; the exit code has a
  // meaning only then.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_EQ(Slurp(out), "bye\xE1\x07");
}

}  // namespace
}  // namespace zibrel
