// zibrel-inspect for a person reading it: texts in code page 437, record
// numbers as the program addresses them, host paths and the faults of their
// drives and spellings, the access zibrel will ask for, the summary line,
// what --all adds, and JSON keys of one style.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <share.h>
#else
#include <unistd.h>
#endif

#include <filesystem>
#include <regex>

#include "hostrecords/extuser.h"
#include "hostrecords/pcbsys.h"
#include "hostrecords/users.h"
#include "inspect_node.h"

namespace zibrel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

constexpr size_t UsersRecord = 400;

// Writes a name into user 2's USERS record and its EXTUSER record alike.
void NameCaller(InspectNode& n, const std::string& name) {
  std::string users = n.Read("PCB/USERS"), ext = n.Read("PCB/EXTUSER");
  std::string padded = name + std::string(25 - name.size(), ' ');  // names are blank-padded
  users.replace(UsersRecord + users_field::Name.offset, 25, padded);
  ext.replace(2 * ExtUserRecordSize(60) + extuser_field::Name.offset, 25, padded);
  n.Write("PCB/USERS", users);
  n.Write("PCB/EXTUSER", ext);
}

TEST(InspectPerson, NamesAreDecodedFromCodePage437ControlBytesStayEscaped) {
  InspectNode n;
  // "JÜRGEN MÜLLER" with a small ü, a box-drawing line and a bell
  NameCaller(n, "J\x9ARGEN M\x81LLER \xC4\x07");
  RunResult text = n.Inspect({});
  Json json = n.InspectJson({});
  ASSERT_FALSE(json.is_discarded());
  const std::string decoded = "JÜRGEN MüLLER ─\\x07";
  EXPECT_EQ(TextValue(text.stdoutBytes, "USERS record 2", "Name"), "\"" + decoded + "\"");
  EXPECT_EQ(json["users"]["fields"]["name"], decoded);
  EXPECT_EQ(json["users"]["fields"]["nameHex"], HexOf("J\x9ARGEN M\x81LLER \xC4\x07" + std::string(9, ' ')));
  EXPECT_EQ(json["extUser"]["fields"]["name"], decoded);
  EXPECT_EQ(text.exitCode, 0) << text.stdoutBytes;
}

#ifdef MKNODE_BINARY
TEST(InspectPerson, RecordNumbersAboveThirtyTwoThousandAreUnsigned) {
  NodeDir top;
  ASSERT_EQ(RunProgram(MKNODE_BINARY, top.Path(),
                       {"--users", "40000", "--extra-confs", "0", "--apps", "0", "--caller", "40000", "node"}, {})
                .exitCode,
            0);
  std::string dir = top.Path() + "/node";
  ASSERT_EQ(RunProgram(ZIBREL_BINARY, dir, {"/C"}, {}).exitCode, 0);
  // --all: the door file's header too, which equals what zibrel builds now.
  RunResult text = RunProgram(ZIBREL_INSPECT_BINARY, dir, {"--all"}, {});
  Json json = InspectJsonIn(dir, {}, {});
  EXPECT_NE(text.stdoutBytes.find("\nUSERS record 40000, the caller online\n"), std::string::npos) << text.stdoutBytes;
  EXPECT_EQ(TextValue(text.stdoutBytes, "PCBOARD.SYS", "Caller online"), "yes, USERS record 40000");
  EXPECT_EQ(TextValue(text.stdoutBytes, "PCBOARD.SYS", "User record number"), "40000");
  EXPECT_EQ(TextValue(text.stdoutBytes, "USERS.SYS", "User record number"), "40000 (stored as -25536)");
  EXPECT_EQ(text.stdoutBytes.find("-25536, "), std::string::npos);
  EXPECT_EQ(json["users"]["record"], 40000);
  EXPECT_EQ(json["users"]["storedAs"], -25536);
  EXPECT_EQ(json["pcboardSys"]["fields"]["userRecNo"], 40000);
  EXPECT_EQ(json["usersSys"]["header"]["userRecNo"], 40000);
  EXPECT_EQ(json["usersSys"]["record"]["name"], json["users"]["fields"]["name"]);
}
#endif

// A file name of bytes that are no UTF-8 is a POSIX matter: Windows names
// are UTF-16, and the DOS page the tool reads them in has a character for
// every byte.
#if defined(MKNODE_BINARY) && !defined(_WIN32)
TEST(InspectPerson, ANodeDirectoryNamedInNoUtf8StillGivesJson) {
  NodeDir top;
  const std::string name = "node-\xFF\xFE";
  ASSERT_EQ(RunProgram(MKNODE_BINARY, top.Path(), {name}, {}).exitCode, 0);
  for (const std::vector<std::string>& params : {std::vector<std::string>{}, {"--check"}, {"--find", "x"}}) {
    Json json = InspectJsonIn(top.Path() + "/" + name, params, {});
    ASSERT_FALSE(json.is_discarded()) << (params.empty() ? "" : params[0]);
    EXPECT_EQ(json["formatVersion"], 3);
  }
  Json json = InspectJsonIn(top.Path() + "/" + name, {}, {});
  EXPECT_TRUE(json["node"]["directory"].get<std::string>().ends_with("/node-\uFFFD\uFFFD")) << json["node"]["directory"];
}
#endif

TEST(InspectPerson, HostPathsBesideDosNamesWithTheirDrivesAndSpellings) {
  InspectNode n;
  Json json = n.InspectJson({});
  EXPECT_EQ(json["node"]["hostPaths"]["users"], HostPathOf(n.node.Path(), "PCB/USERS"));
  EXPECT_EQ(json["node"]["hostPaths"]["pcboardSys"], HostPathOf(n.node.Path(), "PCBOARD.SYS"));
  RunResult text = n.Inspect({});
  EXPECT_EQ(TextValue(text.stdoutBytes, "Node directory", "PCBOARD.DAT line 29 (USERS)"),
            "\"C:\\PCB\\USERS\" (drive C: is " + n.node.Path() + ") -> " + HostPathOf(n.node.Path(), "PCB/USERS"));
  EXPECT_EQ(TextValue(text.stdoutBytes, "Node directory", "PCBOARD.SYS"), HostPathOf(n.node.Path(), "PCBOARD.SYS"));

#ifndef _WIN32
  // Two spellings of one name arise on a disk that tells letter case apart;
  // a Windows disk does not.
  n.Write("PCB/users", "another file");
  std::string errors;
  text = n.Inspect({}, {.standardError = &errors});
  const std::string twice = "USERS (C:\\PCB\\USERS) leads to " + n.node.Path() + "/PCB/USERS, but " + n.node.Path() +
                            "/PCB/users answers to the name as well";
  EXPECT_EQ(text.exitCode, 1);
  EXPECT_NE(text.stdoutBytes.find("PROBLEM: " + twice), std::string::npos) << text.stdoutBytes;
  // A finding is the report's, on the standard output alone.
  EXPECT_EQ(errors, "");
  fs::remove(n.node.Path() + "/PCB/users");
#endif

  struct Drive {
    std::string root;
    std::string fault;
  };
  n.Write("A-FILE", "x");
  for (const Drive& d : {Drive{"/nonexistent/zibrel", "ZIBREL_DRIVE_C names /nonexistent/zibrel, which does not exist"},
                         Drive{n.node.Path() + "/A-FILE", "ZIBREL_DRIVE_C names " + n.node.Path() + "/A-FILE, which is not a directory"}}) {
    InspectNode moved;
    moved.env["ZIBREL_DRIVE_C"] = d.root;
    RunResult r = moved.Inspect({});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.stdoutBytes.find("PROBLEM: USERS (C:\\PCB\\USERS): " + d.fault + "; zibrel would stop with [9999] Can't open (exit 99)"),
              std::string::npos) << r.stdoutBytes;
    EXPECT_NE(r.stdoutBytes.find("PROBLEM: EXTUSER (C:\\PCB\\EXTUSER): " + d.fault + "; zibrel would stop with [104] Can't open"),
              std::string::npos) << r.stdoutBytes;
  }
}

#ifndef _WIN32
// Permission bits and another user (nobody, when root runs the tests) are
// POSIX; the Windows test below holds write access back with an open file.

// One lack of access at a time: what the tool says zibrel would do, and
// what zibrel, run as the same user, does.
struct Lack {
  const char* file;         // below the node directory; "." is the directory
  fs::perms perms;
  const char* problem;      // a part of the tool's problem line
  const char* stop;         // the stop it names there
  const char* zibrelParam;  // the run that meets it
  const char* zibrelLast;   // a part of zibrel's last line
  int zibrelExit;
};

TEST(InspectPerson, AccessZibrelWillAskForIsCheckedAsTheRunningUser) {
  // Root passes every permission check, so the tool and zibrel then run as
  // the unprivileged user nobody, which the staged modes do hold back.
  std::optional<unsigned> as;
  if (::getuid() == 0) as = 65534;
  const auto rw = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::group_write |
                  fs::perms::others_read | fs::perms::others_write;
  const auto readOnly = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
  const auto none = fs::perms::none;
  const auto dirOpen = fs::perms::all;
  const auto dirReadOnly = dirOpen & ~(fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write);
  const Lack lacks[] = {
      {"PCBOARD.DAT", none, "no read access to PCBOARD.DAT", "[9999] Can't open", "MYDOOR", "[9999] Can't open", 99},
      {"PCB/USERS", readOnly, "no write access to USERS (C:\\PCB\\USERS)", "[9998] Can't open", "/R",
       "[9998] Can't open: C:\\PCB\\USERS", 99},
      {"PCB/USERS", none, "no read access to USERS (C:\\PCB\\USERS)", "[9999] Can't open", "MYDOOR",
       "[9999] Can't open: C:\\PCB\\USERS", 99},
      {"PCB/EXTUSER", readOnly, "no read and write access to EXTUSER (C:\\PCB\\EXTUSER)", "[103] Can't open", "MYDOOR",
       "[103] Can't open: C:\\PCB\\EXTUSER", 99},
      {"PCB/USERS.INF", readOnly, "no read and write access to USERS.INF (C:\\PCB\\USERS.INF)", "TPA <door> Not Found!",
       "MYDOOR", "Not Found!", 0},
      {".", dirReadOnly, "no write access to the node directory", "CAN'T REMOVE THE OLD USERS.SYS", "MYDOOR",
       "CAN'T REMOVE THE OLD USERS.SYS", 99},
  };
  for (const Lack& lack : lacks) {
    InspectNode n;
    if (as)
      if (std::string why = WhyUserCannotRunIn(*as, n.node.Path()); !why.empty()) GTEST_SKIP() << why;
    n.env["RETRY_COUNT"] = "1";
    ASSERT_EQ(n.Zibrel("MYDOOR").exitCode, 0);
    std::string sys = n.Read("USERS.SYS");
    sys[39] = 1;  // marked updated, so that /R writes back
    n.Write("USERS.SYS", sys);
    // Everything open to everybody, but for the one lack.
    for (const auto& entry : fs::recursive_directory_iterator(n.node.Path()))
      fs::permissions(entry.path(), entry.is_directory() ? dirOpen : rw);
    fs::permissions(n.node.Path(), dirOpen);
    fs::permissions(n.node.Path() + "/" + lack.file, lack.perms);
    if (!as && ::access((n.node.Path() + "/" + lack.file).c_str(), lack.perms == none ? R_OK : W_OK) == 0)
      GTEST_SKIP() << "the running user passes the permission checks without being root";

    std::string errors;
    RunResult text = n.Inspect({}, {.uid = as, .standardError = &errors});
    ASSERT_NE(text.exitCode, 126) << "cannot run as user nobody";
    EXPECT_EQ(text.exitCode, 1) << lack.file;
    EXPECT_NE(text.stdoutBytes.find("PROBLEM: " + std::string(lack.problem)), std::string::npos)
        << lack.file << "\n" << text.stdoutBytes;
    EXPECT_EQ(errors, "") << lack.file;
    // The tool names the stop zibrel then makes.
    size_t at = text.stdoutBytes.find("PROBLEM: " + std::string(lack.problem));
    std::string line = at == std::string::npos ? "" : text.stdoutBytes.substr(at, text.stdoutBytes.find('\n', at) - at);
    EXPECT_NE(line.find(std::string("stop with ") + lack.stop), std::string::npos) << line;
    EXPECT_NE(line.find("(exit " + std::to_string(lack.zibrelExit)), std::string::npos) << line;

    RunResult run = n.Zibrel(lack.zibrelParam, {.uid = as});
    std::string last = run.stdoutBytes.substr(0, run.stdoutBytes.size() - 2);
    last = last.substr(last.rfind("\r\n") + 2);
    EXPECT_EQ(run.exitCode, lack.zibrelExit) << lack.file << ": " << last;
    EXPECT_NE(last.find(lack.zibrelLast), std::string::npos) << lack.file << ": " << last;
    fs::permissions(n.node.Path(), dirOpen);
  }
  // With nothing held back, no access problem is reported.
  InspectNode open;
  for (const auto& entry : fs::recursive_directory_iterator(open.node.Path()))
    fs::permissions(entry.path(), entry.is_directory() ? dirOpen : rw);
  fs::permissions(open.node.Path(), dirOpen);
  RunResult clean = open.Inspect({}, {.uid = as});
  EXPECT_EQ(clean.exitCode, 0) << clean.stdoutBytes;
  EXPECT_EQ(clean.stdoutBytes.find("PROBLEM"), std::string::npos) << clean.stdoutBytes;
  // One line says every access is there; --all lists each.
  EXPECT_NE(clean.stdoutBytes.find("yes, every access zibrel asks for (--all lists them)\n"), std::string::npos)
      << clean.stdoutBytes;
  EXPECT_EQ(clean.stdoutBytes.find("EXTUSER, read and write"), std::string::npos) << clean.stdoutBytes;
  RunResult all = open.Inspect({"--all"}, {.uid = as});
  EXPECT_NE(all.stdoutBytes.find("    EXTUSER, read and write: yes\n"), std::string::npos) << all.stdoutBytes;
}
#else
// On Windows the tool opens each file with the access zibrel asks for. A
// program that holds a file open against writing (as a host program can)
// holds write access back: the tool names the problem, and zibrel meets it.
// (Under wine, running as root, a read-only attribute holds nothing back.)
TEST(InspectPerson, AFileHeldAgainstWritingIsWhatZibrelWillMeet) {
  struct Held {
    const char* file;
    const char* problem;
    const char* zibrelParam;
    const char* zibrelLast;
    int zibrelExit;
  };
  const Held cases[] = {
      {"PCB/USERS", "no write access to USERS (C:\\PCB\\USERS)", "/R", "[9998] Can't open: C:\\PCB\\USERS", 99},
      {"PCB/EXTUSER", "no read and write access to EXTUSER (C:\\PCB\\EXTUSER)", "MYDOOR",
       "[103] Can't open: C:\\PCB\\EXTUSER", 99},
  };
  for (const Held& c : cases) {
    InspectNode n;
    n.env["RETRY_COUNT"] = "1";
    ASSERT_EQ(n.Zibrel("MYDOOR").exitCode, 0);
    std::string sys = n.Read("USERS.SYS");
    sys[39] = 1;  // marked updated, so that /R writes back
    n.Write("USERS.SYS", sys);
    RunResult before = n.Inspect({});
    EXPECT_EQ(before.exitCode, 0) << before.stdoutBytes;
    EXPECT_NE(before.stdoutBytes.find("yes, every access zibrel asks for (--all lists them)\n"), std::string::npos)
        << before.stdoutBytes;
    int held = -1;
    ASSERT_EQ(_wsopen_s(&held, fs::path(n.node.Path() + "/" + c.file).wstring().c_str(), _O_RDONLY | _O_BINARY,
                        _SH_DENYWR, 0),
              0);
    std::string errors;
    RunResult text = n.Inspect({}, {.standardError = &errors});
    EXPECT_EQ(text.exitCode, 1) << c.file;
    EXPECT_NE(text.stdoutBytes.find("PROBLEM: " + std::string(c.problem)), std::string::npos)
        << c.file << "\n" << text.stdoutBytes;
    EXPECT_EQ(errors, "") << c.file;
    RunResult run = n.Zibrel(c.zibrelParam);
    _close(held);
    std::string last = run.stdoutBytes.substr(0, run.stdoutBytes.size() - 2);
    last = last.substr(last.rfind("\r\n") + 2);
    EXPECT_EQ(run.exitCode, c.zibrelExit) << c.file << ": " << last;
    EXPECT_NE(last.find(c.zibrelLast), std::string::npos) << c.file << ": " << last;
    // Let go, the file opens again.
    EXPECT_EQ(n.Inspect({}).exitCode, 0) << c.file;
  }
}
#endif

TEST(InspectPerson, SummaryLineAndWhatAllAdds) {
  InspectNode n;
  // OTHER is the TPA of the door file, so that its section is in the view.
  ASSERT_EQ(n.Zibrel("OTHER").exitCode, 0);
  // An all-zero section of the OTHER application in the caller's record.
  std::string inf = n.Read("PCB/USERS.INF");
  size_t otherSection = n.InfRecordStart(2) + n.geometry.usersInf.apps[0].offset;
  std::fill_n(inf.begin() + static_cast<std::ptrdiff_t>(otherSection), 3, '\0');
  n.Write("PCB/USERS.INF", inf);

  RunResult plain = n.Inspect({}), all = n.Inspect({"--all"});
  EXPECT_TRUE(plain.stdoutBytes.ends_with("\n\nno problems\n")) << plain.stdoutBytes;
  for (const char* label : {"Uninterpreted bytes 0-4", "Carried bytes 392-395", "Reserved byte"}) {
    EXPECT_EQ(plain.stdoutBytes.find(label), std::string::npos) << label;
    EXPECT_NE(all.stdoutBytes.find(label), std::string::npos) << label;
  }
  EXPECT_EQ(TextValue(plain.stdoutBytes, "USERS.INF", "Section of OTHER", "Record 2"), "3 bytes, all zero");
  EXPECT_EQ(TextValue(all.stdoutBytes, "USERS.INF", "Section of OTHER", "Record 2"), "3 bytes");
  Json plainJson = n.InspectJson({}), allJson = n.InspectJson({"--all"});
  EXPECT_FALSE(plainJson["extUser"]["fields"].contains("bytes0To4"));
  EXPECT_TRUE(allJson["extUser"]["fields"].contains("bytes0To4"));
  EXPECT_EQ(plainJson["formatVersion"], 3);
  // EXTUSER's count bytes are the count, unless it leaves the high one out.
  EXPECT_EQ(plain.stdoutBytes.find("Entry count, low byte"), std::string::npos);
  EXPECT_NE(all.stdoutBytes.find("Entry count, low byte"), std::string::npos);
  EXPECT_TRUE(plainJson["extUser"]["header"].contains("countLow"));
  std::string ext = n.Read("PCB/EXTUSER");
  ASSERT_EQ(ext[1], '\0');
  ext[1] = 32;  // a high byte the count does not take
  n.Write("PCB/EXTUSER", ext);
  EXPECT_EQ(TextValue(n.Inspect({}).stdoutBytes, "EXTUSER record", "Entry count, high byte"), "32");

  // One damage, then two: each counted once in the summary.
  std::string pcbSys = n.Read("PCBOARD.SYS");
  n.Write("PCBOARD.SYS", pcbSys.substr(0, 90));
  EXPECT_TRUE(n.Inspect({}).stdoutBytes.ends_with("\n\n1 problem\n"));
  std::string users = n.Read("PCB/USERS");
  users[2 * UsersRecord + users_field::ExtUserRecNo.offset] = 99;  // user 3, not shown: no problem here
  users[UsersRecord + users_field::ExtUserRecNo.offset] = 99;      // the caller
  n.Write("PCB/USERS", users);
  RunResult two = n.Inspect({});
  EXPECT_TRUE(two.stdoutBytes.ends_with("\n\n2 problems\n")) << two.stdoutBytes;
  EXPECT_EQ(two.exitCode, 1);
}

#ifndef _WIN32
// hexdump is a program of the POSIX host.
TEST(InspectPerson, HexDumpsAreThoseOfHexdumpAtTheFileOffsets) {
  if (!fs::exists("/usr/bin/hexdump")) GTEST_SKIP() << "no hexdump to compare with";
  InspectNode n;
  ASSERT_EQ(n.Zibrel("MYDOOR").exitCode, 0);
  RunResult text = n.Inspect({"--all"});
  size_t at = n.InfRecordStart(2) + n.TpaOffset();
  std::string file = n.node.Path() + "/PCB/USERS.INF";
  RunResult hexdump = RunProgram("/usr/bin/hexdump", n.node.Path(),
                                 {"-C", "-s", std::to_string(at), "-n", "210", file}, {});
  ASSERT_EQ(hexdump.exitCode, 0);
  std::string dump;
  size_t label = text.stdoutBytes.find("Section of MYDOOR");
  ASSERT_NE(label, std::string::npos);
  size_t line = text.stdoutBytes.find('\n', label) + 1;
  // The dump's lines follow the label's, indented, up to the end offset.
  while (line < text.stdoutBytes.size()) {
    size_t end = text.stdoutBytes.find('\n', line);
    std::string l = text.stdoutBytes.substr(line, end - line);
    if (!l.starts_with("        ")) break;
    dump += l.substr(8) + "\n";
    line = end + 1;
  }
  EXPECT_EQ(dump, hexdump.stdoutBytes);
}
#endif

// Object keys are camelCase names; the tables' keys are conference numbers.
void ExpectKeys(const Json& j, const std::string& where, int& seen) {
  static const std::regex name("[a-z][A-Za-z0-9]*|[0-9]+");
  if (j.is_object())
    for (const auto& [key, value] : j.items()) {
      ++seen;
      EXPECT_TRUE(std::regex_match(key, name)) << where << "." << key;
      ExpectKeys(value, where + "." + key, seen);
    }
  if (j.is_array())
    for (const Json& e : j) ExpectKeys(e, where + "[]", seen);
}

TEST(InspectPerson, JsonKeysAreOfOneStyle) {
  InspectNode n;
  ASSERT_EQ(n.Zibrel("MYDOOR").exitCode, 0);
  std::string sys = n.Read("USERS.SYS");
  sys[39] = 1;
  n.Write("USERS.SYS", sys);
  for (const std::vector<std::string>& params :
       {std::vector<std::string>{"--all"}, {"--preview"}, {"--check"}, {"--find", "USER 2"}}) {
    Json json = n.InspectJson(params);
    ASSERT_FALSE(json.is_discarded()) << params[0];
    EXPECT_EQ(json["formatVersion"], 3) << params[0];
    int seen = 0;
    ExpectKeys(json, params[0], seen);
    EXPECT_GT(seen, 5) << params[0];
  }
}

}  // namespace
}  // namespace zibrel::test
