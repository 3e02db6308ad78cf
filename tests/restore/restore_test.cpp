// zibrel-restore on journals that zibrel /R wrote: a whole cycle put back
// byte for byte, field by field past later calls, conflicts named, files
// that moved or were replaced, edited and torn journal lines, filters and
// many entries at once, the command line; and the restore library on a
// write-back that stopped part way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <nlohmann/json.hpp>

#include "common/crc32c.h"
#include "support/child_process.h"
#include "support/dos_fixture.h"
#include "support/fake_dos.h"
#include "support/host_files.h"
#include "support/in_process.h"
#include "support/journal_lines.h"
#include "support/node_dir.h"
#include "fileio/journal_file.h"
#include "tools/restore/report.h"
#include "tools/restore/restore.h"
#include "tools/restore/tree_map.h"

namespace zibrel::test {
namespace {

struct Ran {
  int exitCode = -1;
  std::string out, err;
};

// A program in `dir` with PATH and this environment only.
Ran RunIn(const std::string& dir, const std::string& binary, const std::vector<std::string>& args,
          const std::map<std::string, std::string>& env = {}) {
  Ran ran;
  ChildResult r = StartProgramApart(binary, args, dir, env, ran.err);
  ran.exitCode = r.exitCode;
  ran.out = r.output;
  return ran;
}

// A path for a variable of a program under test: under wine, on drive Z:.
std::string HostPath(const std::string& path) {
#ifdef _WIN32
  return NativePath(path);
#else
  return path;
#endif
}

constexpr char Password[] = "SECRETPW";

// The host files (the ones a write-back and a restore write) whose bytes
// differ, and at which first byte: short enough for a failure's message.
std::string Differences(const std::map<std::string, std::string>& now,
                        const std::map<std::string, std::string>& expected) {
  std::string text;
  for (const char* file : {"USERS", "EXTUSER", "USERS.INF"}) {
    const std::string& a = now.at(file);
    const std::string& b = expected.at(file);
    if (a == b) continue;
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    text += std::string(file) + " differs at byte " + std::to_string(i) + "; ";
  }
  return text;
}

// A node, a logs directory for the journal, and door cycles journalled.
class Nodes : public ::testing::Test {
 protected:
  void MakeNode() { ASSERT_EQ(RunIn(node.Path(), MKNODE_BINARY, {node.Path()}).exitCode, 0); }

  // zibrel MYDOOR (or the mode given), the door's edits, zibrel /R with
  // the journal on.
  void Cycle(std::vector<std::string> door, std::map<std::string, std::string> env = {},
             const std::string& before = "MYDOOR") {
    ASSERT_EQ(RunIn(node.Path(), ZIBREL_BINARY, {before}, env).exitCode, 0);
    door.push_back("--updated");
    ASSERT_EQ(RunIn(node.Path(), FAKEDOOR_BINARY, door).exitCode, 0);
    env["ZIBREL_JOURNAL"] = HostPath(journal);
    Ran r = RunIn(node.Path(), ZIBREL_BINARY, {"/R"}, env);
    ASSERT_EQ(r.exitCode, 0) << r.out;
  }

  Ran Restore(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {}) const {
    std::vector<std::string> all = {journal};
    all.insert(all.end(), args.begin(), args.end());
    return RunIn(logs.Path(), RESTORE_BINARY, all, env);
  }

  NodeDir node, logs;
  std::string journal = logs.Path() + "/journal";
};

// The host path the journal's first entry recorded for `file`, as the
// programs under test write it on their system.
std::string RecordedPath(const std::string& journalText, const std::string& file) {
  const std::vector<JournalLine> lines = JournalLines(journalText);
  for (const auto& f : lines.at(0).json["files"])
    if (f["file"] == file) return f["path"];
  return "(none)";
}

// A journal line as a buggy writer or a person would leave it: a member
// edited and the checksum made anew.
std::string Resealed(const nlohmann::ordered_json& line) {
  std::string object = line.dump();
  object.pop_back();
  return object + std::string(ChecksumKey) + Crc32cHex(object) + "\"}";
}

class RestoreCycle : public Nodes {
 protected:
  void SetUp() override {
    MakeNode();
    before = node.Snapshot();
    // A door that writes nonsense that passes every check.
    Cycle({"--city", "NOWHERE", "--security", "0", "--password", Password, "--conf-bit", "1:45=1", "--last-read",
           "50=7", "--messages-read", "0", "--tpa-fill", "0"});
    written = node.Snapshot();
    ASSERT_NE(written, before);
  }

  std::map<std::string, std::string> before, written;
};

TEST_F(RestoreCycle, ARestoreReturnsEveryHostFileByteForByte) {
  Ran list = Restore({"--list"});
  EXPECT_EQ(list.exitCode, 0) << list.err;
  EXPECT_EQ(list.out.find('\n'), list.out.size() - 1) << "one line for one entry: " << list.out;
  for (const std::string& shown : {std::string("1  "), std::string("user 2"), std::string("TPA MYDOOR"),
                                   std::string("write-back, completed"), std::string("USERS record 2: City"),
                                   std::string("Password"), std::string("Security level"),
                                   std::string("Conference bit set 1 from 40"), std::string("Section of MYDOOR"),
                                   "files: USERS " + RecordedPath(logs.Read("journal"), "USERS")})
    EXPECT_NE(list.out.find(shown), std::string::npos) << shown << " in " << list.out;

  Ran show = Restore({"--entry", "1"});
  EXPECT_EQ(show.exitCode, 0) << show.err;
  EXPECT_NE(show.out.find("\"NOWHERE\" -> "), std::string::npos) << show.out;
  EXPECT_NE(show.out.find("Security level                       0 -> "), std::string::npos) << show.out;
  EXPECT_NE(show.out.find("  USERS (USERS): " + RecordedPath(logs.Read("journal"), "USERS") + "\n"), std::string::npos)
      << show.out;
  EXPECT_EQ(Differences(node.Snapshot(), written), "") << "showing an entry wrote something";
  for (const Ran& r : {list, show}) EXPECT_EQ(r.out.find(Password), std::string::npos) << "password shown";

  Ran apply = Restore({"--entry=1", "--apply"});
  EXPECT_EQ(apply.exitCode, 0) << apply.err;
  EXPECT_EQ(apply.out.substr(apply.out.rfind('\n', apply.out.size() - 2) + 1), "entry 1 restored\n");
  EXPECT_EQ(Differences(node.Snapshot(), before), "");

  // The restore is journalled as an entry of its own, which can be put back
  // in turn: the door's write-back again.
  std::vector<JournalLine> lines = JournalLines(logs.Read("journal"));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2].json["type"], "restore");
  EXPECT_EQ(lines[2].json["restores"], lines[0].offset);
  EXPECT_EQ(lines[3].json["outcome"], "completed");
  EXPECT_NE(Restore({"--list"}).out.find("write-back, completed, restored by entry 2"), std::string::npos);
  EXPECT_EQ(Restore({"--entry", "2", "--apply"}).exitCode, 0);
  EXPECT_EQ(Differences(node.Snapshot(), written), "");
}

// A field a later call changed is a conflict, named with the entry that
// changed it; --field puts back the others alone.
TEST_F(RestoreCycle, AFieldChangedSinceIsAConflictAndFieldChoosesTheRest) {
  Cycle({"--city", "BOULDER, CO"});
  std::map<std::string, std::string> now = node.Snapshot();
  std::string journalBefore = logs.Read("journal");

  Ran apply = Restore({"--entry", "1", "--apply"});
  EXPECT_EQ(apply.exitCode, 1);
  EXPECT_EQ(apply.err, "zibrel-restore: refusing to restore entry 1, nothing written: changed since entry 1: "
                       "USERS record 2: City (changed by entry 2)\n");
  EXPECT_NE(apply.out.find("\"BOULDER, CO\" -> "), std::string::npos) << apply.out;
  EXPECT_EQ(Differences(node.Snapshot(), now), "");
  EXPECT_EQ(logs.Read("journal"), journalBefore);

  Ran unknown = Restore({"--entry", "1", "--apply", "--field", "Shoe size"});
  EXPECT_EQ(unknown.exitCode, 1);
  EXPECT_EQ(unknown.err, "zibrel-restore: no entry given changed a field named 'Shoe size'; nothing written\n");

  Ran security = Restore({"--entry", "1", "--apply", "--field", "security LEVEL"});
  EXPECT_EQ(security.exitCode, 0) << security.err;
  EXPECT_NE(security.out.find("left alone (not named by --field)"), std::string::npos) << security.out;
  std::string users = node.Read("USERS");
  EXPECT_EQ(users[400 + 107], before["USERS"][400 + 107]);
  EXPECT_EQ(users.substr(400 + 25, 11), "BOULDER, CO");
  // Only the security level's bytes moved, in USERS and EXTUSER.
  for (const auto& [file, bytes] : node.Snapshot()) {
    size_t differ = 0;
    for (size_t i = 0; i < bytes.size(); ++i) differ += bytes[i] != now[file][i];
    EXPECT_EQ(differ, file == "USERS" || file == "EXTUSER" ? 1u : 0u) << file;
  }
}

// A restore of some fields journals which it put back: a later restore of
// other fields, or of all, puts back the rest, and only what was put back
// is "restored already".
TEST_F(RestoreCycle, TwoFieldRestoresOfOneEntryOneAfterTheOther) {
  auto lastLine = [](const Ran& r) { return r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1); };
  Ran security = Restore({"--entry", "1", "--apply", "--field", "Security level"});
  EXPECT_EQ(security.exitCode, 0) << security.err;
  EXPECT_EQ(lastLine(security), "entry 1 restored\n");
  std::vector<JournalLine> lines = JournalLines(logs.Read("journal"));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2].json["restoredFields"][0],
            nlohmann::json({{"file", "USERS"}, {"offset", 400}, {"fields", {"securityLevel"}}}));
  const std::string afterSecurity = logs.Read("journal");
  const Ran listed = Restore({"--list"});
  EXPECT_NE(listed.out.find("write-back, completed, restored by entry 2 (Security level)  id "), std::string::npos)
      << listed.out;
  const Ran preview = Restore({"--list", "--tpa", "MYDOOR"});
  EXPECT_NE(preview.out.find("--apply with these filters: to restore: 1 (entries 1); restored already: 0;"),
            std::string::npos)
      << preview.out;

  Ran show = Restore({"--entry", "1"});
  EXPECT_NE(show.out.find("): restored already, by entry 2\n"), std::string::npos) << show.out;
  EXPECT_NE(show.out.find("(entry wrote \"NOWHERE\"): put back\n"), std::string::npos) << show.out;

  Ran city = Restore({"--entry", "1", "--apply", "--field", "City"});
  EXPECT_EQ(city.exitCode, 0) << city.err;
  EXPECT_EQ(lastLine(city), "entry 1 restored\n");
  EXPECT_EQ(node.Read("USERS").substr(400 + 25, 24), before["USERS"].substr(400 + 25, 24));
  EXPECT_EQ(lastLine(Restore({"--entry", "1", "--apply", "--field", "City"})),
            "entry 1 is restored already, by entry 3; nothing written\n");

  Ran rest = Restore({"--entry", "1", "--apply"});
  EXPECT_EQ(rest.exitCode, 0) << rest.err;
  EXPECT_EQ(lastLine(rest), "entry 1 restored\n");
  EXPECT_EQ(Differences(node.Snapshot(), before), "");
  EXPECT_EQ(lastLine(Restore({"--entry", "1", "--apply"})), "entry 1 is restored already, by entry 4; nothing written\n");

  // A restore journalled without its list of fields, as older versions
  // wrote it, counts as having put back every field of the places it
  // recorded: here USERS and EXTUSER.
  for (const auto& [file, bytes] : written) node.Write(file, bytes);
  const size_t secondEnd = afterSecurity.find('\n', afterSecurity.find('\n') + 1);
  const size_t thirdEnd = afterSecurity.find('\n', secondEnd + 1);
  auto restoreLine = nlohmann::ordered_json::parse(afterSecurity.substr(secondEnd + 1, thirdEnd - secondEnd - 1));
  restoreLine.erase("restoredFields");
  restoreLine.erase("crc32c");
  logs.Write("journal", afterSecurity.substr(0, secondEnd + 1) + Resealed(restoreLine) + afterSecurity.substr(thirdEnd));
  EXPECT_EQ(lastLine(Restore({"--entry", "1", "--apply", "--field", "City"})),
            "entry 1 is restored already, by entry 2; nothing written\n");
}

// A file at the entry's path that is another file (put back from a backup):
// named, and restored only when the sysop says so.
TEST_F(RestoreCycle, AReplacedFileIsRestoredOnlyWhenAccepted) {
  const std::string users = node.Path() + "/USERS";
  std::filesystem::copy_file(users, users + ".copy");
  std::filesystem::rename(users + ".copy", users);
  Ran refused = Restore({"--entry", "1", "--apply"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.err.find("USERS at " + RecordedPath(logs.Read("journal"), "USERS") +
                             " is another file than the one entry 1 wrote"),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(Differences(node.Snapshot(), written), "");
  Ran accepted = Restore({"--entry", "1", "--apply", "--accept-replaced-files"});
  EXPECT_EQ(accepted.exitCode, 0) << accepted.err;
  EXPECT_NE(accepted.err.find("zibrel-restore: note: entry 1: USERS at "), std::string::npos) << accepted.err;
  EXPECT_EQ(Differences(node.Snapshot(), before), "");
}

// A journal line edited by hand is never taken: a before-value's digit (the
// checksum fails), or an offset with the checksum made anew (the place is
// not the user's record).
TEST_F(RestoreCycle, AnEditedJournalLineIsRefused) {
  const std::string text = logs.Read("journal");
  const size_t lineEnd = text.find('\n');
  std::string line = text.substr(0, lineEnd);
  const size_t digit = line.find("\"before\":\"") + 10 + 2 * 107 + 1;
  std::string edited = line;
  edited[digit] = edited[digit] == '0' ? '1' : '0';
  logs.Write("journal", edited + text.substr(lineEnd));
  Ran checksum = Restore({"--entry", "1", "--apply"});
  EXPECT_EQ(checksum.exitCode, 1);
  EXPECT_NE(checksum.err.find("line at byte 0 is not the line that was written: its checksum fails"),
            std::string::npos)
      << checksum.err;
  EXPECT_EQ(Differences(node.Snapshot(), written), "");

  edited = line;
  const size_t offset = edited.find("\"offset\":400,");
  ASSERT_NE(offset, std::string::npos);
  edited.replace(offset, 13, "\"offset\":0,");
  const size_t seal = edited.rfind(",\"crc32c\":\"");
  edited = edited.substr(0, seal) + ",\"crc32c\":\"" + Crc32cHex(edited.substr(0, seal)) + "\"}";
  // The outcome names the entry by its offset: the line is two bytes shorter.
  std::string rest = text.substr(lineEnd);
  logs.Write("journal", edited + rest);
  Ran apply = Restore({"--entry", "1", "--apply", "--json"});
  EXPECT_EQ(apply.exitCode, 1);
  EXPECT_EQ(apply.err, "") << "with --json each problem is in the report only";
  nlohmann::json report = nlohmann::json::parse(apply.out);
  std::vector<std::string> codes;
  for (const auto& p : report["problems"]) codes.push_back(p["code"]);
  EXPECT_NE(std::find(codes.begin(), codes.end(), "place-not-in-layout"), codes.end()) << apply.out;
  EXPECT_EQ(Differences(node.Snapshot(), written), "");
  EXPECT_EQ(logs.Read("journal"), edited + rest);
}


nlohmann::ordered_json& RecordOf(nlohmann::ordered_json& line, const std::string& file, const std::string& part) {
  for (auto& r : line["records"])
    if (r["file"] == file && r["part"] == part) return r;
  throw std::runtime_error("no " + file + " " + part + " in the entry");
}

std::vector<std::string> ProblemCodes(const std::string& report) {
  const nlohmann::json json = nlohmann::json::parse(report, nullptr, false);
  if (json.is_discarded()) return {"(no report: " + report + ")"};
  std::vector<std::string> codes;
  for (const auto& p : json["problems"]) codes.push_back(p["code"]);
  return codes;
}

// Numbers out of range and names that are not the entry's files, each in an
// entry whose checksum holds: the entry is refused (or is no entry at all)
// and nothing is written, not even where the named file holds what the entry
// wrote; --list and --entry show it without a crash.
TEST_F(RestoreCycle, AnEntryEditedWithItsChecksumMadeAnewWritesNothing) {
  const std::string text = logs.Read("journal");
  const size_t lineEnd = text.find('\n');
  const auto original = nlohmann::ordered_json::parse(text.substr(0, lineEnd));
  const std::string nodeBase = std::filesystem::path(node.Path()).filename().string();
  struct Case {
    std::string name;
    std::function<void(nlohmann::ordered_json&)> edit;
    std::string code;        // of --entry 1 --apply
    int listExit;            // of --list
    std::string decoy = "";  // a file made to hold the USERS file's bytes, in the node
  };
  auto usersNamed = [](std::string name) {
    return [name](nlohmann::ordered_json& j) { RecordOf(j, "USERS", "record")["name"] = name; };
  };
  const std::vector<Case> cases = {
      {"section below the conferences",
       [](nlohmann::ordered_json& j) {
         RecordOf(j, "USERS.INF", "section")["offset"] = RecordOf(j, "USERS.INF", "conferences")["offset"].get<uint64_t>() - 5;
       },
       "place-not-in-layout", 0},
      {"section at 2^64-1",
       [](nlohmann::ordered_json& j) { RecordOf(j, "USERS.INF", "section")["offset"] = UINT64_MAX; }, "entry-not-whole", 1},
      {"section at 2^32",
       [](nlohmann::ordered_json& j) { RecordOf(j, "USERS.INF", "section")["offset"] = uint64_t{1} << 32; },
       "entry-not-whole", 1},
      {"record number -2^63", [](nlohmann::ordered_json& j) { j["userRecNo"] = INT64_MIN; }, "entry-not-whole", 1},
      {"PCBOARD.DAT", usersNamed("PCBOARD.DAT"), "record-not-in-files", 0, "PCBOARD.DAT"},
      {"USERS.SYS", usersNamed("USERS.SYS"), "record-not-in-files", 0, "USERS.SYS"},
      {"../DOORS.INI", usersNamed("..\\" + nodeBase + "\\DOORS.INI"), "record-not-in-files", 0, "DOORS.INI"},
      {"an absolute path", usersNamed(HostPath(node.Path() + "/COPY")), "record-not-in-files", 0, "COPY"},
      {"the journal", usersNamed(HostPath(journal)), "record-not-in-files", 0},
  };
  const std::string users = node.Read("USERS");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.decoy.empty()) node.Write(c.decoy, users);
    auto line = original;
    line.erase("crc32c");
    c.edit(line);
    const std::string edited = Resealed(line) + text.substr(lineEnd);
    logs.Write("journal", edited);
    const std::map<std::string, std::string> files = node.Snapshot();

    Ran list = Restore({"--list"});
    EXPECT_EQ(list.exitCode, c.listExit) << list.err;
    Ran show = Restore({"--entry", "1"});
    EXPECT_EQ(show.exitCode, 1) << show.err;
    Ran apply = Restore({"--entry", "1", "--apply", "--json"});
    EXPECT_EQ(apply.exitCode, 1) << apply.out;
    const std::vector<std::string> codes = ProblemCodes(apply.out);
    EXPECT_NE(std::find(codes.begin(), codes.end(), c.code), codes.end()) << ::testing::PrintToString(codes);
    EXPECT_EQ(node.Snapshot(), files);
    EXPECT_EQ(logs.Read("journal"), edited);
    if (!c.decoy.empty()) std::filesystem::remove(node.Path() + "/" + c.decoy);
  }

  // An entry of the older format records no files, so nothing vouches for
  // where its records would go: shown, never restored.
  auto older = original;
  older["journal"] = 1;
  older.erase("files");
  older.erase("crc32c");
  logs.Write("journal", older.dump() + text.substr(lineEnd));
  Ran show = Restore({"--entry", "1"});
  EXPECT_EQ(show.exitCode, 1);
  EXPECT_NE(show.out.find("(entry wrote \"NOWHERE\"): refused: the entry records no files"), std::string::npos)
      << show.out;
  Ran apply = Restore({"--entry", "1", "--apply", "--json"});
  EXPECT_EQ(apply.exitCode, 1);
  EXPECT_EQ(ProblemCodes(apply.out), std::vector<std::string>{"record-not-in-files"}) << apply.out;
  EXPECT_EQ(Differences(node.Snapshot(), written), "");
}

#ifndef _WIN32
// The record and the entry's file both edited to name the journal, path and
// identity alike: still never written into.
TEST_F(RestoreCycle, AnEntryWhoseFilesNameTheJournalWritesNothing) {
  const std::string text = logs.Read("journal");
  const size_t lineEnd = text.find('\n');
  auto line = nlohmann::ordered_json::parse(text.substr(0, lineEnd));
  line.erase("crc32c");
  struct stat st {};
  ASSERT_EQ(::stat(journal.c_str(), &st), 0);
  RecordOf(line, "USERS", "record")["name"] = journal;
  for (auto& f : line["files"])
    if (f["file"] == "USERS") {
      f["name"] = journal;
      f["path"] = std::filesystem::canonical(journal).string();
      f["device"] = uint64_t(st.st_dev);
      f["index"] = uint64_t(st.st_ino);
    }
  const std::string edited = Resealed(line) + text.substr(lineEnd);
  logs.Write("journal", edited);
  Ran apply = Restore({"--entry", "1", "--apply"});
  EXPECT_EQ(apply.exitCode, 1);
  EXPECT_NE(apply.err.find("USERS (" + journal + ") is the journal"), std::string::npos) << apply.err;
  EXPECT_EQ(Differences(node.Snapshot(), written), "");
  EXPECT_EQ(logs.Read("journal"), edited);
}
#endif

// A bad entry among those a filter chooses is refused before anything is
// written, and the others are restored all the same.
TEST_F(RestoreCycle, ABadEntryAmongManyIsRefusedAndTheOthersRestore) {
  Cycle({"--city", "BOULDER, CO"});
  const std::map<std::string, std::string> afterFirst = written;
  const std::string text = logs.Read("journal");
  const size_t lineEnd = text.find('\n');
  auto line = nlohmann::ordered_json::parse(text.substr(0, lineEnd));
  line.erase("crc32c");
  RecordOf(line, "USERS.INF", "section")["offset"] = RecordOf(line, "USERS.INF", "conferences")["offset"].get<uint64_t>() - 5;
  logs.Write("journal", Resealed(line) + text.substr(lineEnd));
  Ran apply = Restore({"--apply", "--tpa", "MYDOOR"});
  EXPECT_EQ(apply.exitCode, 1);
  EXPECT_NE(apply.out.find("restored: 1 (entries 2); nothing to do: 0; refused: 1 (entry 1: place-not-in-layout"),
            std::string::npos)
      << apply.out;
  EXPECT_EQ(Differences(node.Snapshot(), afterFirst), "");
}

// The caller's record given to another person since the write-back: its
// name in USERS changed, with EXTUSER's or without; or the USERS record now
// names another EXTUSER record. Refused, naming both, and nothing written.
TEST_F(RestoreCycle, ARecordThatBelongsToSomeoneElseNowIsNeverRestored) {
  const auto line = nlohmann::json::parse(logs.Read("journal").substr(0, logs.Read("journal").find('\n')));
  auto offsetOf = [&](const std::string& file) -> size_t {
    for (const auto& r : line["records"])
      if (r["file"] == file) return r["offset"];
    return 0;
  };
  const size_t users = offsetOf("USERS"), extUser = offsetOf("EXTUSER");
  const std::string newcomer = "NEW PERSON               ";
  struct Case {
    std::string name;
    bool usersName, extUserName, extUserPointer;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"USERS alone", true, false, false,
       "USERS record 2 now holds the name 'NEW PERSON', not the name 'ANTHONY N SMITH' of the entry's user"},
      {"USERS and EXTUSER", true, true, false,
       "EXTUSER record 7 now holds the name 'NEW PERSON', not the name 'ANTHONY N SMITH' of the entry's user"},
      {"another EXTUSER record", false, false, true, "USERS record 2 now names EXTUSER record 9, not record "},
  };
  const std::string journalBefore = logs.Read("journal");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::string> files = written;
    if (c.usersName) files["USERS"].replace(users, newcomer.size(), newcomer);
    if (c.extUserName) files["EXTUSER"].replace(extUser + 5, newcomer.size(), newcomer);
    if (c.extUserPointer) files["USERS"].replace(users + 390, 2, std::string("\x09\x00", 2));
    for (const auto& [file, bytes] : files) node.Write(file, bytes);
    Ran apply = Restore({"--entry", "1", "--apply"});
    EXPECT_EQ(apply.exitCode, 1) << apply.out;
    EXPECT_NE(apply.err.find("refusing to restore entry 1, nothing written: " + c.message), std::string::npos)
        << apply.err;
    EXPECT_EQ(Differences(node.Snapshot(), files), "");
    EXPECT_EQ(logs.Read("journal"), journalBefore);
  }
}

// A dead writer's fragment, then whole lines; and a last line still being
// appended: neither is damage, and the entries around them restore.
TEST_F(RestoreCycle, ATornFragmentAndALineBeingWrittenAreNoDamage) {
  const std::string text = logs.Read("journal");
  const std::string fragment = text.substr(0, 3000);
  logs.Write("journal", text + fragment + "\n");
  std::map<std::string, std::string> cycle1 = node.Snapshot();
  Cycle({"--city", "BOULDER, CO"});
  std::map<std::string, std::string> cycle2 = node.Snapshot();
  logs.Write("journal", logs.Read("journal") + fragment);
  Ran list = Restore({"--list"});
  EXPECT_EQ(list.exitCode, 0) << list.err;
  EXPECT_NE(list.out.find("\n2  "), std::string::npos) << list.out;
  EXPECT_NE(list.err.find("line at byte " + std::to_string(text.size()) + " is torn"), std::string::npos) << list.err;
  EXPECT_NE(list.err.find("has no line end yet"), std::string::npos) << list.err;
  Ran apply = Restore({"--entry", "2", "--apply"});
  EXPECT_EQ(apply.exitCode, 0) << apply.err;
  EXPECT_EQ(Differences(node.Snapshot(), cycle1), "");
}

// --field takes the names and groups of the door permissions file beside
// the labels: each chooses the fields of the host's records that its units
// are written to, and no other; a restore of the last-read pointers puts
// back those alone.
TEST_F(RestoreCycle, FieldTakesTheNamesOfTheDoorPermissionsFile) {
  auto lower = [](std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  auto lastRead = [&](const std::string& label) { return lower(label).find("last message read") != std::string::npos; };
  const std::vector<std::pair<std::string, std::function<bool(const std::string&)>>> cases = {
      {"Last-read pointers", lastRead},
      {"last message read", lastRead},
      {"TPA section", [](const std::string& label) { return label.starts_with("Section of MYDOOR"); }},
      {"Conference flags",
       [](const std::string& label) { return label.starts_with("Conference bit set") || label.ends_with(" flags"); }},
      {"Conference bit set 1",
       [](const std::string& label) { return label.starts_with("Conference bit set 1") || label.ends_with(" flags"); }},
      {"SECURITY LEVEL", [](const std::string& label) { return label == "Security level"; }},
      {"Messages read", [](const std::string& label) { return label == "Messages read"; }},
  };
  for (const auto& [name, expected] : cases) {
    Ran show = Restore({"--entry", "1", "--field", name, "--json"});
    EXPECT_EQ(show.exitCode, 0) << name << ": " << show.out;
    size_t chosen = 0;
    const nlohmann::json report = nlohmann::json::parse(show.out);
    for (const auto& place : report["entries"][0]["places"])
      for (const auto& field : place["fields"]) {
        EXPECT_EQ(field["chosen"].get<bool>(), expected(field["label"])) << name << ": " << field["label"];
        chosen += field["chosen"].get<bool>();
      }
    EXPECT_GT(chosen, 0u) << name;
  }

  Ran apply = Restore({"--entry", "1", "--apply", "--field", "Last-read pointers", "--json"});
  EXPECT_EQ(apply.exitCode, 0) << apply.out;
  Ran after = Restore({"--entry", "1", "--json"});
  size_t restored = 0;
  const nlohmann::json report = nlohmann::json::parse(after.out);
  for (const auto& place : report["entries"][0]["places"])
    for (const auto& field : place["fields"]) {
      EXPECT_EQ(field["holds"] == "before", lastRead(field["label"])) << field["label"];
      restored += field["holds"] == "before";
    }
  EXPECT_GE(restored, 2u) << "USERS.INF and EXTUSER hold conference 50's pointer";
}

// A place whose fields would run past a screen width is told in groups on
// --list, each group of conferences by its count; --entry shows every field.
TEST_F(Nodes, AListLineTellsManyConferencesByTheirCount) {
  MakeNode();
  std::vector<std::string> door = {"--city", "MANY"};
  for (int c : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52})
    door.insert(door.end(), {"--last-read", std::to_string(c) + "=99"});
  Cycle(door);
  Ran list = Restore({"--list"});
  EXPECT_EQ(list.exitCode, 0) << list.err;
  EXPECT_NE(list.out.find("  changed: USERS record 2: City, Last message read, 10 conferences; "
                          "EXTUSER record 7: Last message read, 12 conferences; "
                          "USERS.INF record 3: Last message read, 12 conferences  files: "),
            std::string::npos)
      << list.out;
  Ran show = Restore({"--entry", "1"});
  size_t fields = 0;
  for (size_t at = show.out.find("): put back\n"); at != std::string::npos; at = show.out.find("): put back\n", at + 1))
    ++fields;
  EXPECT_EQ(fields, 1u + 10 + 12 + 12) << show.out;
  EXPECT_NE(show.out.find("    Conference 52 last message read "), std::string::npos) << show.out;
}

// A door run with /C is found by its permissions section's name as well as
// by the TPA name the host gives it, and listed by both.
TEST_F(Nodes, TpaSlashCFindsTheEntriesOfNonTpaDoors) {
  MakeNode();
  Cycle({"--city", "VIA MYDOOR"});
  const std::map<std::string, std::string> afterMyDoor = node.Snapshot();
  Cycle({"--city", "VIA SLASH C"}, {}, "/C");
  for (const auto& [tpa, number] : std::vector<std::pair<std::string, int>>{
           {"/C", 2}, {"/c", 2}, {"non-tpa door", 2}, {"MYDOOR", 1}}) {
    Ran list = Restore({"--list", "--tpa", tpa, "--json"});
    EXPECT_EQ(list.exitCode, 0) << list.out;
    nlohmann::json entries = nlohmann::json::parse(list.out)["entries"];
    ASSERT_EQ(entries.size(), 1u) << tpa;
    EXPECT_EQ(entries[0]["number"], number) << tpa;
  }
  EXPECT_NE(Restore({"--list", "--tpa", "/C"}).out.find("  TPA /C (Non-TPA Door)  write-back, completed"),
            std::string::npos);
  Ran apply = Restore({"--apply", "--tpa", "/C"});
  EXPECT_EQ(apply.exitCode, 0) << apply.err;
  EXPECT_NE(apply.out.find("restored: 1 (entries 2); nothing to do: 0; refused: 0\n"), std::string::npos)
      << apply.out;
  EXPECT_EQ(Differences(node.Snapshot(), afterMyDoor), "");
}

// A damaged entry line keeps its number: after four write-backs with the
// second's line damaged, entry 3 is still the third write-back, named by
// its number, its id or the start of its id in any letter case; the
// damaged one is listed in its place and never restored.
TEST_F(RestoreCycle, ADamagedLineKeepsItsNumberAndAnIdNamesItsEntry) {
  Cycle({"--city", "SECOND"});
  Cycle({"--city", "THIRD"});
  const std::map<std::string, std::string> third = node.Snapshot();
  Cycle({"--city", "FOURTH"});
  std::string text = logs.Read("journal");
  const std::vector<JournalLine> writeBacks = LinesOfType(JournalLines(text), "write-back");
  ASSERT_EQ(writeBacks.size(), 4u);
  const size_t digit = text.find("\"before\":\"", writeBacks[1].offset) + 10;
  text[digit] = text[digit] == '0' ? '1' : '0';
  logs.Write("journal", text);
  const std::string id3 = writeBacks[2].json["id"], id4 = writeBacks[3].json["id"];
  ASSERT_EQ(id3.size(), 32u);

  Ran list = Restore({"--list"});
  EXPECT_EQ(list.exitCode, 1) << "a damaged line is damage";
  std::vector<std::string> starts;
  for (size_t at = 0; at < list.out.size(); at = list.out.find('\n', at) + 1)
    starts.push_back(list.out.substr(at, list.out.find("  ", at) - at));
  EXPECT_EQ(starts, (std::vector<std::string>{"1", "2", "3", "4"})) << list.out;
  EXPECT_NE(list.out.find("\n2  damaged, never restored: line at byte " + std::to_string(writeBacks[1].offset) +
                          " is not the line that was written: its checksum fails\n"),
            std::string::npos)
      << list.out;
  EXPECT_NE(list.out.find("  id " + id3 + "  changed: "), std::string::npos) << list.out;

  std::string upper = id3.substr(0, 8);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const std::string& name : {std::string("3"), id3, upper}) {
    Ran show = Restore({"--entry", name});
    EXPECT_TRUE(show.out.starts_with("Entry 3  ")) << name << ": " << show.out;
    EXPECT_NE(show.out.find("  id " + id3 + "\n"), std::string::npos) << show.out;
    EXPECT_NE(show.out.find("\"FOURTH\" -> \"SECOND\"  (entry wrote \"THIRD\")"), std::string::npos) << name << ": " << show.out;
  }
  Ran damaged = Restore({"--entry", "2", "--apply"});
  EXPECT_EQ(damaged.exitCode, 1);
  EXPECT_NE(damaged.err.find("zibrel-restore: entry 2 is damaged and is never restored: line at byte "),
            std::string::npos)
      << damaged.err;
  Ran unknown = Restore({"--entry", "0123456789", "--apply"});
  EXPECT_EQ(unknown.exitCode, 1);
  EXPECT_NE(unknown.err.find("has an id beginning 0123456789\n"), std::string::npos) << unknown.err;

  Ran apply = Restore({"--entry", id4.substr(0, 12), "--apply"});
  EXPECT_EQ(apply.exitCode, 1) << "the damaged line is still reported";
  EXPECT_NE(apply.out.find("entry 4 restored\n"), std::string::npos) << apply.out;
  EXPECT_EQ(Differences(node.Snapshot(), third), "");
}

TEST_F(RestoreCycle, FiltersChooseAndApplyRestoresNewestFirst) {
  Cycle({"--city", "BOULDER, CO"});
  Cycle({"--security", "5"});
  for (const auto& [args, count] : std::vector<std::pair<std::vector<std::string>, size_t>>{
           {{"--tpa", "mydoor"}, 3}, {{"--user", "2"}, 3}, {{"--user", "anthony n smith"}, 3},
           {{"--user", "3"}, 0}, {{"--tpa", "TRIVIA"}, 0}, {{"--since", "2999-01-01"}, 0},
           {{"--until", "2000-01-01T00:00:00+01:00"}, 0}, {{"--node", HostPath(node.Path()) + "/"}, 3}}) {
    std::vector<std::string> all = {"--list", "--json"};
    all.insert(all.end(), args.begin(), args.end());
    Ran r = Restore(all);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(nlohmann::json::parse(r.out)["entries"].size(), count) << ::testing::PrintToString(args);
  }
  EXPECT_EQ(Restore({"--list", "--user", "3"}).out, "no entry of the journal " + journal + " matches\n");
  // --list with the filters ends with what --apply with them would do.
  auto preview = [this] {
    const std::string out = Restore({"--list", "--tpa", "MYDOOR"}).out;
    return out.substr(out.rfind('\n', out.size() - 2) + 1);
  };
  EXPECT_EQ(preview(), "--apply with these filters: to restore: 3 (entries 3, 2, 1); restored already: 0; "
                       "restores passed over: 0\n");

  Ran apply = Restore({"--apply", "--tpa", "MYDOOR"});
  EXPECT_EQ(apply.exitCode, 0) << apply.err;
  EXPECT_TRUE(apply.out.ends_with("entry 3 restored\n" "restored: 3 (entries 3, 2, 1); nothing to do: 0; refused: 0\n") ||
              apply.out.find("restored: 3 (entries 3, 2, 1); nothing to do: 0; refused: 0\n") != std::string::npos)
      << apply.out;
  EXPECT_EQ(Differences(node.Snapshot(), before), "");
  // Given again, the filter takes the write-backs alone, never their
  // restores, and each is restored already.
  Ran again = Restore({"--apply", "--tpa", "MYDOOR", "--json"});
  EXPECT_EQ(again.exitCode, 0) << again.out;
  EXPECT_EQ(nlohmann::json::parse(again.out)["summary"]["nothingToDo"], nlohmann::json({3, 2, 1})) << again.out;
  EXPECT_NE(again.out.find("entry 3 is restored already, by entry 4; nothing written"), std::string::npos) << again.out;
  EXPECT_EQ(Differences(node.Snapshot(), before), "");
  // The list agrees: the restores are listed, marked, and passed over.
  EXPECT_EQ(preview(), "--apply with these filters: to restore: 0; restored already: 3 (entries 3, 2, 1); "
                       "restores passed over: 3 (entries 6, 5, 4)\n");
  Ran list = Restore({"--list", "--tpa", "MYDOOR", "--json"});
  std::vector<std::string> marks;
  const nlohmann::json listed = nlohmann::json::parse(list.out);
  for (const auto& e : listed["entries"]) marks.push_back(e["apply"]);
  EXPECT_EQ(marks, (std::vector<std::string>{"nothing-to-do", "nothing-to-do", "nothing-to-do", "passed-over",
                                             "passed-over", "passed-over"}));
  EXPECT_NE(Restore({"--list", "--tpa", "MYDOOR"}).out.find("restore of entry 3, completed, passed over by --apply (a restore)"),
            std::string::npos);
}

// A door that zeroed the security level; the caller's next call changed the
// city; the host moved the last call date: the security level alone goes
// back. A later entry that set the security level itself is named.
TEST_F(Nodes, ALaterCallNoLongerBlocksTheRestore) {
  MakeNode();
  std::map<std::string, std::string> start = node.Snapshot();
  Cycle({"--security", "0"});
  std::map<std::string, std::string> door = node.Snapshot();
  Cycle({"--city", "BOULDER, CO"});
  std::string users = node.Read("USERS");
  users.replace(400 + 87, 6, "261226");
  node.Write("USERS", users);
  std::map<std::string, std::string> expected = node.Snapshot();
  // Only the bytes the door changed go back; a file that grew since (the
  // journal) keeps what it gained.
  for (auto& [file, bytes] : expected) {
    const std::string &was = start[file], &then = door[file];
    for (size_t i = 0; i < std::min({bytes.size(), was.size(), then.size()}); ++i)
      if (then[i] != was[i]) bytes[i] = was[i];
  }
  Ran apply = Restore({"--entry", "1", "--apply"});
  EXPECT_EQ(apply.exitCode, 0) << apply.err;
  EXPECT_EQ(Differences(node.Snapshot(), expected), "");
  EXPECT_EQ(node.Read("USERS").substr(400 + 25, 11), "BOULDER, CO");

  Cycle({"--security", "0"});
  Cycle({"--security", "7"});
  // Entry 3 is the restore of entry 1; 4 and 5 set the security level.
  Ran conflict = Restore({"--entry", "4", "--apply"});
  EXPECT_EQ(conflict.exitCode, 1);
  EXPECT_NE(conflict.err.find("USERS record 2: Security level (changed by entry 5)"), std::string::npos)
      << conflict.err;
}

// With ZIBREL_DRIVE_D on a copy of the node, the entry's EXTUSER now leads
// to the copy: refused, naming both paths, and the copy left as it was.
TEST_F(Nodes, ARestoreIntoACopyOfTheNodeIsRefused) {
  MakeNode();
  Cycle({"--security", "0"}, {{"ZIBREL_DRIVE_D", HostPath(node.Path())}, {"EXTUSER", "D:\\EXTUSER"}});
  NodeDir copy;
  for (const auto& [file, bytes] : node.Snapshot()) copy.Write(file, bytes);
  std::map<std::string, std::string> copied = copy.Snapshot(), live = node.Snapshot();
  Ran apply = Restore({"--entry", "1", "--apply"}, {{"ZIBREL_DRIVE_D", HostPath(copy.Path())}});
  EXPECT_EQ(apply.exitCode, 1);
  const std::string recorded = RecordedPath(logs.Read("journal"), "EXTUSER");
  const std::string leadsTo = "EXTUSER (D:\\EXTUSER) now leads to ";
  const size_t leads = apply.err.find(leadsTo);
  ASSERT_NE(leads, std::string::npos) << apply.err;
  const size_t ends = apply.err.find(", not to " + recorded + " where entry 1 wrote it", leads);
  ASSERT_NE(ends, std::string::npos) << apply.err;
  const std::string now = apply.err.substr(leads + leadsTo.size(), ends - leads - leadsTo.size());
  EXPECT_TRUE(now.ends_with("EXTUSER") && now != recorded) << now;
  EXPECT_EQ(Differences(copy.Snapshot(), copied), "");
  EXPECT_EQ(Differences(node.Snapshot(), live), "");
}

// The same refusal as the report shows it: the lines of the fields that
// would be put back say refused and why, never "put back", in text and in
// JSON, with or without --apply.
TEST_F(Nodes, ARefusedEntrysReportSaysRefusedOnItsLines) {
  MakeNode();
  Cycle({"--security", "0"}, {{"ZIBREL_DRIVE_D", HostPath(node.Path())}, {"EXTUSER", "D:\\EXTUSER"}});
  NodeDir copy;
  for (const auto& [file, bytes] : node.Snapshot()) copy.Write(file, bytes);
  const std::map<std::string, std::string> drive = {{"ZIBREL_DRIVE_D", HostPath(copy.Path())}};
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--entry", "1"}, {"--entry", "1", "--apply"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    Ran text = Restore(args, drive);
    EXPECT_EQ(text.exitCode, 1);
    EXPECT_EQ(text.out.find("put back"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("\nEXTUSER record 7 (D:\\EXTUSER, byte 1533): refused: EXTUSER now leads to another file "
                            "(file-moved):\n"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("(entry wrote 0): refused: EXTUSER now leads to another file (file-moved)\n"),
              std::string::npos)
        << text.out;
    EXPECT_TRUE(text.out.ends_with(args.size() == 3 ? "entry 1 is refused (file-moved); nothing written\n"
                                                    : "entry 1 cannot be restored (file-moved)\n"))
        << text.out;

    std::vector<std::string> json = args;
    json.push_back("--json");
    Ran report = Restore(json, drive);
    const nlohmann::json places = nlohmann::json::parse(report.out)["entries"][0]["places"];
    size_t refusedFields = 0;
    for (const auto& place : places)
      for (const auto& field : place["fields"]) {
        EXPECT_NE(field["verdict"], "put-back") << field;
        if (field["verdict"] == "refused") {
          ++refusedFields;
          EXPECT_EQ(field["refusedBy"], nlohmann::json({"file-moved"}));
        }
      }
    EXPECT_EQ(refusedFields, 2u) << "the security level in USERS and in EXTUSER";
    EXPECT_EQ(places[1]["refusals"][0]["code"], "file-moved") << places;
  }
}

// --map-tree maps the node directory and the files' paths to a copy: the
// rehearsal restores the copy and leaves the node as it is, its entry names
// the mapping, and the node's own restore is still to be done. A DOS name
// whose drive leads nowhere is told the ZIBREL_DRIVE_X that would lead it.
TEST_F(Nodes, ARehearsalIntoACopyRestoresTheCopyAlone) {
  MakeNode();
  const std::map<std::string, std::string> start = node.Snapshot();
  const std::string live = HostPath(node.Path());
  Cycle({"--security", "0", "--city", "REHEARSED"}, {{"ZIBREL_DRIVE_D", live}, {"EXTUSER", "D:\\EXTUSER"}});
  NodeDir copy;
  for (const auto& [file, bytes] : node.Snapshot()) copy.Write(file, bytes);
  const std::map<std::string, std::string> written = node.Snapshot();
  const std::string there = HostPath(copy.Path()), map = live + "=" + there;
#ifdef _WIN32
  const std::string sep = "\\";
#else
  const std::string sep = "/";
#endif
  const std::string recorded = RecordedPath(logs.Read("journal"), "EXTUSER");

  Ran unset = Restore({"--entry", "1", "--apply", "--map-tree", map});
  EXPECT_EQ(unset.exitCode, 1);
#ifndef _WIN32  // on Windows an unmapped D: is the Windows drive D:
  EXPECT_NE(unset.err.find("EXTUSER (D:\\EXTUSER) now leads to no host file (ZIBREL_DRIVE_D=" + there +
                           " would lead there; it is not set), not to " + there + sep + "EXTUSER (" + recorded +
                           " under --map-tree) where entry 1 wrote it"),
            std::string::npos)
      << unset.err;
#endif
  EXPECT_EQ(Differences(copy.Snapshot(), written), "");

  Ran apply = Restore({"--entry", "1", "--apply", "--map-tree", map + "/"}, {{"ZIBREL_DRIVE_D", there}});
  EXPECT_EQ(apply.exitCode, 0) << apply.err;
  EXPECT_NE(apply.out.find("entry 1 restored\n"), std::string::npos) << apply.out;
  EXPECT_NE(apply.err.find("zibrel-restore: note: entry 1: USERS at " + there + sep + "USERS is not the file entry 1 wrote"),
            std::string::npos)
      << apply.err;
  EXPECT_EQ(Differences(copy.Snapshot(), start), "");
  EXPECT_EQ(Differences(node.Snapshot(), written), "") << "the rehearsal wrote into the node";
  const std::vector<JournalLine> restores = LinesOfType(JournalLines(logs.Read("journal")), "restore");
  ASSERT_EQ(restores.size(), 1u);
  EXPECT_EQ(restores[0].json["mapTree"], nlohmann::json::array({{{"from", live}, {"to", there}}}));
  EXPECT_EQ(restores[0].json["node"], there);

  Ran elsewhere = Restore({"--entry", "1", "--apply", "--map-tree", HostPath("/elsewhere") + "=" + there});
  EXPECT_EQ(elsewhere.exitCode, 1);
  EXPECT_NE(elsewhere.err.find("the node directory " + live + " of entry 1 lies under no FROM of --map-tree"),
            std::string::npos)
      << elsewhere.err;
#ifndef _WIN32
  // A "copy" of hard links is the node's own files: told before anything
  // is written.
  NodeDir linked;
  for (const auto& [file, bytes] : node.Snapshot())
    std::filesystem::create_hard_link(node.Path() + "/" + file, linked.Path() + "/" + file);
  Ran preview = Restore({"--entry", "1", "--map-tree", live + "=" + linked.Path()}, {{"ZIBREL_DRIVE_D", linked.Path()}});
  EXPECT_NE(preview.err.find("note: entry 1: USERS at " + linked.Path() + "/USERS is the very file entry 1 wrote"),
            std::string::npos)
      << preview.err;
  EXPECT_EQ(Differences(node.Snapshot(), written), "");
#endif

  Ran own = Restore({"--entry", "1", "--apply"}, {{"ZIBREL_DRIVE_D", live}});
  EXPECT_EQ(own.exitCode, 0) << own.err;
  EXPECT_NE(own.out.find("entry 1 restored\n"), std::string::npos) << "the rehearsal is no restore of the node";
  EXPECT_EQ(Differences(node.Snapshot(), start), "");
}

#ifndef _WIN32
// A Windows node's entry restored with these tools: its node directory and
// paths name drive D:, which --map-tree D:=DIR maps, the names matched in
// any letter case as DOS matches them.
TEST_F(Nodes, AWindowsNodesEntryIsRestoredUnderADriveMapping) {
  MakeNode();
  const std::map<std::string, std::string> start = node.Snapshot();
  Cycle({"--city", "ON WINDOWS"});
  const std::string live = HostPath(node.Path());
  std::string text = logs.Read("journal");
  const size_t end = text.find('\n');
  std::string line = text.substr(0, end);
  for (size_t at = line.find("\"" + live); at != std::string::npos; at = line.find("\"" + live, at + 1)) {
    line.replace(at + 1, live.size(), "D:\\\\BBS\\\\NODE1");
    for (size_t slash = line.find('/', at); slash != std::string::npos && slash < line.find('"', at + 1);
         slash = line.find('/', slash))
      line.replace(slash, 1, "\\\\");
  }
  const size_t seal = line.rfind(",\"crc32c\":\"");
  line = line.substr(0, seal) + ",\"crc32c\":\"" + Crc32cHex(line.substr(0, seal)) + "\"}";
  logs.Write("journal", line + text.substr(end));
  ASSERT_EQ(RecordedPath(logs.Read("journal"), "USERS"), "D:\\BBS\\NODE1\\USERS");

  NodeDir drive;
  for (const auto& [file, bytes] : node.Snapshot()) drive.Write("bbs/node1/" + file, bytes);
  Ran refused = Restore({"--entry", "1", "--apply"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.err.find("cannot enter the node directory D:\\BBS\\NODE1 of entry 1"), std::string::npos)
      << refused.err;
  Ran apply = Restore({"--entry", "1", "--apply", "--map-tree", "d:"}, {{"ZIBREL_DRIVE_D", drive.Path()}});
  EXPECT_EQ(apply.exitCode, 0) << apply.err;
  EXPECT_NE(apply.out.find("  node directory under --map-tree: " + drive.Path() + "/bbs/node1\n"), std::string::npos)
      << apply.out;
  EXPECT_EQ(drive.Read("bbs/node1/USERS"), start.at("USERS"));
  EXPECT_EQ(drive.Read("bbs/node1/EXTUSER"), start.at("EXTUSER"));
}

// The mapping of a path: a host path's prefix exactly, a drive's in any
// case and with either separator, the longest FROM first; and the command
// lines it refuses.
TEST(TreeMapping, MapsRecordedPathsUnderTheLongestFrom) {
  restore::TreeMap map;
  for (const char* given : {"/srv=/a", "/srv/bbs=/b/", "D:=/copy/d", "E:\\BBS\\=/e"})
    ASSERT_EQ(restore::TakeTreeMapping(given, map), "") << given;
  for (const auto& [recorded, mapped] : std::vector<std::pair<std::string, std::string>>{
           {"/srv/bbs/node1", "/b/node1"}, {"/srv/bbsx/node1", "/a/bbsx/node1"}, {"/srv", "/a"},
           {"/SRV/bbs", ""}, {"/srvx", ""}, {"D:\\BBS\\C\\PCB\\NODE1", "/copy/d/BBS/C/PCB/NODE1"},
           {"d:/bbs", "/copy/d/bbs"}, {"e:\\bbs\\c", "/e/c"}, {"E:\\BBSX", ""}, {"F:\\BBS", ""}}) {
    std::optional<std::string> got = restore::MappedPath(map, recorded);
    EXPECT_EQ(got.value_or(""), mapped) << recorded;
  }
  EXPECT_TRUE(restore::SameMappedPath(map, "D:\\BBS\\USERS", "/copy/d/bbs/users"));
  EXPECT_FALSE(restore::SameMappedPath(map, "D:\\BBS\\USERS", "/COPY/d/BBS/USERS"));
  EXPECT_FALSE(restore::SameMappedPath(map, "/srv/bbs/USERS", "/b/users"));

  for (const char* wrong : {"srv=/a", "/srv", "/x=b", "/srv=/c", "d:=/again"})
    EXPECT_NE(restore::TakeTreeMapping(wrong, map), "") << wrong;
  restore::TreeMap drive;
  ASSERT_EQ(restore::TakeTreeMapping("c:", drive), "");
  auto none = [](const std::string&) { return std::optional<std::string>(); };
  EXPECT_EQ(restore::FillDriveRoots(drive, none), "--map-tree c: takes the directory of ZIBREL_DRIVE_C, which is not set");
  auto set = [](const std::string& v) { return v == "ZIBREL_DRIVE_C" ? std::optional<std::string>("/srv/c/") : std::nullopt; };
  ASSERT_EQ(restore::FillDriveRoots(drive, set), "");
  EXPECT_EQ(restore::MappedPath(drive, "C:\\PCB").value_or(""), "/srv/c/PCB");
}
#endif

TEST(RestoreCommandLine, BadUsageIsExitCodeTwo) {
  NodeDir dir;
  const std::vector<std::vector<std::string>> lines = {
      {}, {"--list"}, {"j", "--list", "--entry", "1"}, {"j", "--apply"}, {"j", "--list", "--apply"},
      {"j", "--entry", "x"}, {"j", "--entry"}, {"j", "k", "--list"}, {"j", "--bogus"},
      {"j", "--list", "--since", "yesterday"}, {"j", "--list", "--user", "0"}, {"j", "--entry", "1", "--tpa", "X"},
      {"j", "--list", "--field", "City"}, {"j", "--entry", "1", "--accept-replaced-files"}};
  for (const auto& args : lines) {
    Ran r = RunIn(dir.Path(), RESTORE_BINARY, args);
    EXPECT_EQ(r.exitCode, 2) << ::testing::PrintToString(args);
    EXPECT_TRUE(r.err.starts_with("zibrel-restore: ")) << r.err;
  }
  const std::string base = HostPath(dir.Path());
  Ran missing = RunIn(dir.Path(), RESTORE_BINARY, {"no-such-journal", "--list"});
  EXPECT_EQ(missing.exitCode, 1);
  // The host's own words: strerror, or FormatMessage on Windows.
  EXPECT_TRUE(missing.err.starts_with("zibrel-restore: cannot read the journal " + base +
                                      "/no-such-journal: DOS error FILE NOT FOUND (") &&
              missing.err.ends_with(")\n"))
      << missing.err;
#ifndef _WIN32
  EXPECT_NE(missing.err.find(std::strerror(ENOENT)), std::string::npos) << missing.err;
#endif
  dir.Write("sub/x", "");
  Ran directory = RunIn(dir.Path(), RESTORE_BINARY, {"sub", "--list"});
  EXPECT_EQ(directory.exitCode, 1);
  EXPECT_TRUE(directory.err.ends_with("/sub: DOS error ACCESS DENIED (" +
#ifdef _WIN32
                                      std::string("it is a directory") +
#else
                                      std::string(std::strerror(EISDIR)) +
#endif
                                      ")\n"))
      << directory.err;
  dir.Write("empty", "");
  Ran empty = RunIn(dir.Path(), RESTORE_BINARY, {"--list"}, {{"ZIBREL_JOURNAL", base + "/empty"}});
  EXPECT_EQ(empty.exitCode, 0) << empty.err;
  EXPECT_EQ(empty.out, "the journal " + base + "/empty holds no entries\n");
  Ran none = RunIn(dir.Path(), RESTORE_BINARY, {"empty", "--entry", "1"});
  EXPECT_EQ(none.err, "zibrel-restore: the journal " + base + "/empty holds no entries\n");
  EXPECT_EQ(RunIn(dir.Path(), RESTORE_BINARY, {"--help"}).exitCode, 0);
}

TEST_F(RestoreCycle, EntryZeroNamesTheRange) {
  Ran zero = Restore({"--entry", "0"});
  EXPECT_EQ(zero.exitCode, 1);
  EXPECT_EQ(zero.err, "zibrel-restore: the journal has no entry 0: its entries are 1 to 1\n");
}

// A write-back that stopped at EXTUSER over the double: USERS holds what it
// wrote, the rest what was there; the restore puts USERS back alone.
TEST(RestoreLibrary, AStoppedWriteBackIsPutBack) {
  NodeShape shape;
  FakeDos fake;
  for (auto& [relative, bytes] : NodeFiles(shape))
    fake.AddFile(relative.starts_with("PCB/") ? "C:\\PCB\\" + relative.substr(4) : relative, bytes);
  fake.SetEnvironment("EXTUSER", "C:\\PCB\\EXTUSER");
  fake.SetEnvironment("ZIBREL_JOURNAL", "C:\\PCB\\JOURNAL");
  ASSERT_EQ(RunInProcess(fake, "MYDOOR"), 0);
  std::vector<uint8_t> sys = fake.FileBytes("USERS.SYS");
  sys[40 + 107] = 0;
  sys[39] = 1;
  fake.AddFile("USERS.SYS", sys);
  const std::vector<std::string> hostFiles = {"C:\\PCB\\USERS", "C:\\PCB\\EXTUSER", "C:\\PCB\\USERS.INF"};
  std::map<std::string, std::vector<uint8_t>> hostBefore;
  for (const std::string& f : hostFiles) hostBefore[f] = fake.FileBytes(f);
  fake.Fail(Call::Write, dos_error::WriteFault, -1, "C:\\PCB\\EXTUSER");
  ASSERT_EQ(RunInProcess(fake, "/R"), 99);
  ASSERT_NE(fake.FileBytes("C:\\PCB\\USERS"), hostBefore["C:\\PCB\\USERS"]);

  const std::vector<uint8_t>& text = fake.FileBytes("C:\\PCB\\JOURNAL");
  restore::Journal journal = restore::ParseJournal(std::string(text.begin(), text.end()));
  ASSERT_EQ(journal.entries.size(), 1u);
  const restore::Entry& entry = journal.entries[0];
  ASSERT_TRUE(entry.outcome);
  EXPECT_FALSE(entry.outcome->completed);
  restore::EntryCheck check = restore::CheckEntry(entry);
  std::vector<restore::Holds> holds;
  for (const auto& s : check.records) holds.push_back(s.holds);
  EXPECT_EQ(holds, (std::vector<restore::Holds>{restore::Holds::After, restore::Holds::Before,
                                                restore::Holds::Before, restore::Holds::Before}));
  restore::RestoreResult result = restore::ApplyEntry(entry, check, "C:\\PCB\\JOURNAL");
  EXPECT_TRUE(result.done) << result.message;
  for (const std::string& f : hostFiles) EXPECT_EQ(fake.FileBytes(f), hostBefore[f]) << f;
  std::vector<JournalLine> lines = JournalLines(std::string(text.begin(), text.end()));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2].json["records"].size(), 1u) << "only USERS needed writing";
}

// The last USERS record, which the run names -1 as the host's signed word
// holds it, is listed as 65535, as zibrel-inspect shows it; an entry of an
// older journal, without files, is listed without them.
class RestoreReport : public DosTest {};

TEST_F(RestoreReport, RecordSixtyFiveThousandFiveHundredThirtyFiveIsListedAsItself) {
  dos.AddFile("J", std::string(R"({"journal":1,"type":"write-back","time":"2026-12-24T23:19:18","node":"N",)") +
                       R"("tpa":"MYDOOR","userRecNo":-1,"userName":"LAST ONE","records":[]})" + "\n");
  restore::Options options;
  options.journal = "J";
  options.list = true;
  restore::Output out;
  EXPECT_EQ(restore::RunRestore(options, {}, out), restore::ExitOk);
  EXPECT_EQ(out.text, "1  2026-12-24T23:19:18  N  user 65535 LAST ONE  TPA MYDOOR  write-back, no outcome (the run "
                      "ended before it could tell)  changed: nothing\n");
  options.filters.userRecNo = 65535;
  options.json = true;
  out = {};
  EXPECT_EQ(restore::RunRestore(options, {}, out), restore::ExitOk);
  EXPECT_EQ(nlohmann::json::parse(out.text)["entries"][0]["user"]["recNo"], 65535) << out.text;
}

// A line cut anywhere (before its checksum member or inside it) and then
// ended by the next appender is torn, not damage, and the whole line after
// it is read; the same cut as the journal's last line is being written; a
// line whose checksum is whole but wrong is damage.
TEST(JournalReader, TornLinesAndALineBeingWrittenAreNotesAndADamagedLineAProblem) {
  JournalEntry written;
  written.node = "N";
  written.userRecNo = 2;
  written.userName = "X";
  const std::string line = JournalEntryLine(written);
  ASSERT_TRUE(line.ends_with("\"}\n"));
  const size_t seal = line.rfind(ChecksumKey);
  for (size_t cut : {size_t{1}, seal, seal + ChecksumKey.size(), seal + ChecksumKey.size() + 5, line.size() - 3,
                     line.size() - 2}) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    restore::Journal torn = restore::ParseJournal(line.substr(0, cut) + "\n" + line);
    EXPECT_TRUE(torn.problems.empty()) << torn.problems.front().text;
    ASSERT_EQ(torn.notes.size(), 1u);
    EXPECT_EQ(torn.notes[0].code, "line-torn");
    ASSERT_EQ(torn.entries.size(), 1u);
    EXPECT_EQ(torn.entries[0].offset, cut + 1);
    restore::Journal writing = restore::ParseJournal(line + line.substr(0, cut));
    EXPECT_TRUE(writing.problems.empty());
    ASSERT_EQ(writing.notes.size(), 1u);
    EXPECT_EQ(writing.notes[0].code, "line-being-written");
    EXPECT_EQ(writing.entries.size(), 1u);
  }
  std::string damaged = line;
  damaged[line.size() - 4] = damaged[line.size() - 4] == '0' ? '1' : '0';
  restore::Journal journal = restore::ParseJournal(damaged + line);
  ASSERT_EQ(journal.problems.size(), 1u);
  EXPECT_EQ(journal.problems[0].code, "line-checksum-fails");
  EXPECT_EQ(journal.entries.size(), 1u);
}

// An outcome names its entry by the entry's id, whatever offset it
// carries (a stale file size on another machine gives a wrong one); an
// outcome without an id names it by offset, as older journals do; a second
// outcome of one entry is damage, and a restore finds its entry by id too.
TEST(JournalReader, OutcomesAndRestoresNameTheirEntryById) {
  JournalEntry first, second, restore;
  first.id = "00112233445566778899aabbccddeeff";
  second.id = "ffeeddccbbaa99887766554433221100";
  restore.type = EntryRestore;
  restore.id = "0123456789abcdef0123456789abcdef";
  restore.restores = 12345;  // a wrong offset
  restore.restoresId = second.id;
  const std::string a = JournalEntryLine(first), b = JournalEntryLine(second), r = JournalEntryLine(restore);
  JournalOutcome byId;
  byId.entry = 999;  // a wrong offset
  byId.entryId = second.id;
  byId.completed = true;
  JournalOutcome byOffset;
  byOffset.entry = 0;
  restore::Journal journal =
      restore::ParseJournal(a + b + r + JournalOutcomeLine(byId) + JournalOutcomeLine(byOffset));
  EXPECT_TRUE(journal.problems.empty()) << journal.problems.front().text;
  ASSERT_EQ(journal.entries.size(), 3u);
  EXPECT_EQ(journal.entries[0].id, first.id);
  ASSERT_TRUE(journal.entries[0].outcome);
  EXPECT_FALSE(journal.entries[0].outcome->completed);
  ASSERT_TRUE(journal.entries[1].outcome);
  EXPECT_TRUE(journal.entries[1].outcome->completed);
  EXPECT_FALSE(journal.entries[2].outcome);
  EXPECT_EQ(journal.entries[2].restores, std::optional<uint64_t>(a.size()));

  restore::Journal twice = restore::ParseJournal(a + b + JournalOutcomeLine(byId) + JournalOutcomeLine(byId));
  ASSERT_EQ(twice.problems.size(), 1u);
  EXPECT_EQ(twice.problems[0].code, "outcome-names-an-entry-twice");
  JournalOutcome nobody;
  nobody.entryId = "deadbeefdeadbeefdeadbeefdeadbeef";
  restore::Journal none = restore::ParseJournal(a + JournalOutcomeLine(nobody));
  ASSERT_EQ(none.problems.size(), 1u);
  EXPECT_EQ(none.problems[0].code, "outcome-names-no-entry");
}

// Only entry lines are numbered, whole or damaged: a damaged outcome or a
// blank line takes no number. An id prefix that begins two ids names
// neither.
TEST_F(RestoreReport, EntryLinesAreNumberedWholeOrDamagedAndAnIdPrefixMustBeUnique) {
  JournalEntry a, b, c;
  a.id = "aaaaaaaa00000000000000000000000a";
  b.id = "aaaaaaaa00000000000000000000000b";
  c.id = "aaaaaaab00000000000000000000000c";
  a.node = b.node = c.node = "N";
  JournalOutcome outcome;
  outcome.entryId = a.id;
  auto damaged = [](std::string line) {
    line[line.size() - 4] = line[line.size() - 4] == '0' ? '1' : '0';
    return line;
  };
  const std::string text =
      JournalEntryLine(a) + damaged(JournalOutcomeLine(outcome)) + damaged(JournalEntryLine(b)) + "\n" + JournalEntryLine(c);
  restore::Journal journal = restore::ParseJournal(text);
  EXPECT_EQ(journal.problems.size(), 3u);
  ASSERT_EQ(journal.entries.size(), 2u);
  EXPECT_EQ(journal.entries[0].number, 1u);
  EXPECT_EQ(journal.entries[1].number, 3u);
  ASSERT_EQ(journal.damaged.size(), 1u);
  EXPECT_EQ(journal.damaged[0].number, 2u);
  EXPECT_EQ(journal.damaged[0].id, b.id);
  EXPECT_EQ(restore::NumbersWithIdPrefix(journal, "aaaaaaaa"), (std::vector<size_t>{1, 2}));

  dos.AddFile("J", text);
  restore::Options options;
  options.journal = "J";
  restore::Host host{[](const std::string&) { return std::string(); }, nullptr};
  for (const auto& [name, problem] : std::vector<std::pair<restore::EntryName, std::string>>{
           {{0, "aaaaaaaa"}, "zibrel-restore: the id aaaaaaaa begins the ids of entries 1, 2: give more of it"},
           {{4, ""}, "zibrel-restore: the journal has no entry 4: its entries are 1 to 3"}}) {
    options.entries = {name};
    restore::Output out;
    EXPECT_EQ(restore::RunRestore(options, host, out), restore::ExitRefused);
    ASSERT_FALSE(out.problems.empty());
    EXPECT_EQ(out.problems.back(), problem);
    EXPECT_EQ(out.text, "");
  }
  options.entries = {{0, "aaaaaaab"}};
  restore::Output out;
  restore::RunRestore(options, host, out);
  EXPECT_TRUE(out.text.starts_with("Entry 3  ")) << out.text;
}

}  // namespace
}  // namespace zibrel::test
