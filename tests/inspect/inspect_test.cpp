// zibrel-inspect on a node directory: every field of the caller's records
// decoded in both views, the password kept masked, the write-back preview
// held against what zibrel /R then really writes, and damaged files
// reported rather than crashed on.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "inspect_node.h"

namespace zibrel::test {
namespace {

using namespace std::string_literals;

// One field as both views must show it: key and json for the JSON view, label and text for the
// text view.
struct Expected {
  const char* key;
  const char* label;
  Json json;
  std::string text;
};

// Checks each expected field in both views of one section.
void ExpectFields(const Json& fields, const std::string& text, const std::string& heading,
                  const std::vector<Expected>& expected, const std::string& part = "") {
  for (const Expected& e : expected) {
    // A missing key gives null here and so a failed comparison that names the key, where the plain
    // index must not be used on a constant object without it.
    EXPECT_EQ(fields.value(e.key, Json()), e.json) << heading << ": " << e.key;
    EXPECT_EQ(TextValue(text, heading, e.label, part), e.text) << heading << ": " << e.label;
  }
}

class Inspect : public ::testing::Test {
 protected:
  // The caller's USERS.SYS, as zibrel writes it before the MYDOOR door.
  void BuildUsersSys() { ASSERT_EQ(node.Zibrel("MYDOOR").exitCode, 0); }

  // gtest builds a new fixture for each test, so a test may edit or damage this node without
  // touching the next one.
  InspectNode node;
};

TEST_F(Inspect, EveryFieldOfTheCallersUsersRecordIsDecoded) {
  RunResult text = node.Inspect({"--all"});
  Json json = node.InspectJson({"--all"});
  ASSERT_EQ(text.exitCode, 0) << text.stdoutBytes;
  ASSERT_FALSE(json.is_discarded());
  EXPECT_EQ(json["users"]["record"], 2);
  // The values are those that WriteKnownUsersRecord stores, so a change there has to be made here
  // as well. Fields with a stored form and a meaning, such as dates and flags, must show both.
  const std::vector<Expected> fields = {
      {"name", "Name", "USER 2", "\"USER 2\""},
      {"city", "City", "SPRINGFIELD, IL", "\"SPRINGFIELD, IL\""},
      {"password", "Password", "********", "******** (masked)"},
      {"businessPhone", "Business/data phone", "617-555-1002", "\"617-555-1002\""},
      {"homePhone", "Home/voice phone", "617-555-2002", "\"617-555-2002\""},
      {"lastCallDate", "Last call date", {{"stored", "930902"}, {"date", "1993-09-02"}}, "\"930902\" = 1993-09-02"},
      {"lastCallTime", "Last call time", "07:05", "\"07:05\""},
      {"expertMode", "Expert mode", {{"stored", "Y"}, {"on", true}}, "on (\"Y\")"},
      {"protocol", "Default protocol", "Z", "\"Z\""},
      {"optionFlags", "Option flags", {{"stored", 0x25}, {"bitsSet", {0, 2, 5}}}, "25h: bits 0, 2, 5 set"},
      {"lastScanDate", "Last new-files scan", {{"stored", "920229"}, {"date", "1992-02-29"}}, "\"920229\" = 1992-02-29"},
      {"securityLevel", "Security level", 110, "110"},
      {"numberOfCalls", "Number of calls", 1234, "1234"},
      {"pageLength", "Page length", 24, "24"},
      {"filesUploaded", "Files uploaded", 6, "6"},
      {"filesDownloaded", "Files downloaded", 14, "14"},
      {"bytesToday", "Bytes downloaded today", 1000, "1000"},
      {"comment1", "Comment (caller's)", "Likes the trivia door", "\"Likes the trivia door\""},
      {"comment2", "Comment (sysop's)", "Sysop note", "\"Sysop note\""},
      {"minutesUsed", "Minutes used today", 30, "30"},
      {"subscriptionEnd", "Subscription end", {{"stored", "991231"}, {"date", "1999-12-31"}}, "\"991231\" = 1999-12-31"},
      {"laterSecurityLevel", "Security after expiry", 20, "20"},
      {"lastConference", "Last conference", 255, "255 (the number is in the wide field)"},
      {"bitSet1", "Conference bit set 1", {0, 3, 39}, "0, 3, 39"},
      {"bitSet2", "Conference bit set 2", Json::array(), "none"},
      {"bitSet3", "Conference bit set 3", {8}, "8"},
      {"totalDownloaded", "Total bytes downloaded", 1.5, "1.5"},
      {"totalUploaded", "Total bytes uploaded", 100000, "100000"},
      {"deleteMark", "Marked for deletion", {{"stored", "N"}, {"on", false}}, "off (\"N\")"},
      {"usersInfRecNo", "USERS.INF record", 2, "2"},
      {"reserved", "Reserved byte", "ab", "AB"},
      {"extUserRecNo", "EXTUSER record", 2, "2"},
      {"carried4", "Carried bytes 392-395", "01020304", "01 02 03 04"},
      {"carried2", "Carried bytes 396-397", "0506", "05 06"},
      {"lastConferenceWide", "Last conference (wide)", 300, "300"},
  };
  const Json& users = json["users"]["fields"];
  ExpectFields(users, text.stdoutBytes, "USERS record 2", fields);
  // The last-read pointers are checked apart from the table: the text view folds them into one
  // line that names the pointers other than 0, while the JSON view has an entry for each of the 40
  // conferences.
  EXPECT_EQ(TextValue(text.stdoutBytes, "USERS record 2", "Last message read"), "1: 1000, 7: 100000, 39: -1; all others 0");
  const Json& lastRead = users["lastRead"];
  ASSERT_EQ(lastRead.size(), 40u);
  for (int conference = 0; conference < 40; ++conference) {
    int expected = conference == 1 ? 1000 : conference == 7 ? 100000 : conference == 39 ? -1 : 0;
    EXPECT_EQ(lastRead[std::to_string(conference)], expected) << conference;
  }
  // Every field of the record is shown, none twice; the texts carry their
  // stored bytes as well.
  const std::vector<std::string> texts = {"name", "city", "password", "businessPhone", "homePhone", "lastCallTime",
                                          "protocol", "comment1", "comment2"};
  // The table has 35 fields, lastRead is one more, and 9 texts have a Hex key beside them, so the
  // object must hold 45 keys. A field added to the view fails here until the table has it too.
  EXPECT_EQ(users.size(), fields.size() + 1 + texts.size());
  for (const std::string& key : texts) EXPECT_TRUE(users.contains(key + "Hex")) << key;
  // The hex shows the field as stored, with the blanks that fill its 24 bytes, while the decoded
  // city is shown without them.
  EXPECT_EQ(users["cityHex"], HexOf("SPRINGFIELD, IL         "));
  // The hex of the password is masked as well, since it could be turned back into the text.
  EXPECT_EQ(users["passwordHex"], "********");
}

TEST_F(Inspect, ExtUserAndUsersInfRecordsWithTheApplicationDirectory) {
  RunResult text = node.Inspect({"--all"});
  Json json = node.InspectJson({"--all"});
  ASSERT_EQ(text.exitCode, 0) << text.stdoutBytes;
  std::string ext = node.Read("PCB/EXTUSER");
  // The 60 is the number of conference entries in a record, and record 2 starts at two record
  // lengths.
  size_t extRecord = 2 * ExtUserRecordSize(60);
  // The five uninterpreted bytes are taken from the file itself, so the test needs no fixed values
  // for them.
  ExpectFields(json["extUser"]["fields"], text.stdoutBytes, "EXTUSER record",
               {{"name", "Name", "USER 2", "\"USER 2\""},
                {"securityLevel", "Security level", 110, "110"},
                {"bytes0To4", "Uninterpreted bytes 0-4",
                 HexOf(ext.substr(extRecord, 5)), SpacedHexOf(ext.substr(extRecord, 5))}});
  const Json& entries = json["extUser"]["fields"]["entries"];
  ASSERT_EQ(entries.size(), 60u);
  // Entry 5 is conference 45, as the entries start at conference 40. Its flags 91h are used up by
  // the three named bits, so nothing is left in otherBits.
  EXPECT_EQ(entries[5], Json({{"conference", 45},
                              {"flags", {{"stored", 0x91}, {"bitSet1", true}, {"bitSet6", true}, {"bitSet3", true}, {"otherBits", 0}}},
                              {"lastRead", 1000}}));
  // Entry 0 holds FFh; without the three named bits, 91h, there remains 6Eh.
  EXPECT_EQ(entries[0]["flags"]["otherBits"], 0x6E);
  EXPECT_NE(text.stdoutBytes.find("conference 45: flags 91h: in bit sets 1, 6, 3, last read 1000"), std::string::npos);

  const Json& inf = json["usersInf"];
  EXPECT_EQ(inf["record"], 2);
  EXPECT_EQ(inf["header"]["extraConfs"], 60);
  ASSERT_EQ(inf["applications"].size(), 2u);
  EXPECT_EQ(inf["applications"][1]["name"], "MYDOOR");
  EXPECT_EQ(inf["applications"][1]["staticSize"], 10);
  EXPECT_EQ(inf["applications"][1]["confSize"], 2);
  // The text view counts applications from 1, so "Application 2:" is index 1 in the JSON array.
  EXPECT_EQ(TextValue(text.stdoutBytes, "USERS.INF", "Name", "Application 2:"), "\"MYDOOR\"");
  // "Record 2" is needed as the part, because the USERS.INF section of the text also holds the
  // header and the applications.
  ExpectFields(inf["fields"], text.stdoutBytes, "USERS.INF",
               {{"messagesRead", "Messages read", 240, "240"},
                {"messagesLeft", "Messages left", 24, "24"},
                {"bitSet5", "Conference bit set 5", {41}, "41"}},
               "Record 2");
  EXPECT_EQ(inf["fields"]["lastRead"]["42"], 777);
  EXPECT_EQ(inf["fields"]["lastRead"]["41"], 0);
  EXPECT_EQ(TextValue(text.stdoutBytes, "USERS.INF", "Last message read", "Record 2"), "42: 777; all others 0");
  // The door's section is 210 bytes long: 10 static bytes and 2 for each of the 100 conferences.
  std::string section = node.Read("PCB/USERS.INF").substr(node.InfRecordStart(2) + node.TpaOffset(), 210);
  const Json& sections = inf["fields"]["sections"];
  ASSERT_EQ(sections.size(), 2u);
  EXPECT_EQ(sections[1]["application"], "MYDOOR");
  EXPECT_EQ(sections[1]["offset"], node.TpaOffset());
  EXPECT_EQ(sections[1]["hex"], HexOf(section));
}

TEST_F(Inspect, UsersSysHeaderRecordAndTables) {
  BuildUsersSys();
  // The whole door file: without --all, what equals the host's records is left out.
  RunResult text = node.Inspect({"--all"});
  // The JSON view is asked without --all and still has to hold the fields and tables checked
  // below.
  Json json = node.InspectJson({});
  ASSERT_EQ(text.exitCode, 0) << text.stdoutBytes;
  const Json& sys = json["usersSys"];
  ExpectFields(sys["header"], text.stdoutBytes, "USERS.SYS",
               {{"version", "Version", 10, "10"},
                {"userRecNo", "User record number", 2, "2"},
                {"confCount", "Conferences", 100, "100"},
                {"bitSetSize", "Bit set size", 13, "13"},
                {"tpaName", "TPA name", "MYDOOR", "\"MYDOOR\""},
                {"tpaStaticSize", "TPA static data size", 10, "10"},
                {"updated", "Updated", {{"stored", 0}, {"updated", false}}, "0 (not updated)"}});
  // The door file keeps the same values in other forms than USERS. Two dates are day counts, and
  // 185Dh packs year 12 after 1980, month 2 and day 29. The downloaded total of 1.5 has become 1,
  // the last conference is the 300 of the wide field, and the messages read come from USERS.INF.
  ExpectFields(sys["record"], text.stdoutBytes, "USERS.SYS",
               {{"name", "Name", "USER 2", "\"USER 2\""},
                {"city", "City", "SPRINGFIELD, IL", "\"SPRINGFIELD, IL\""},
                {"password", "Password", "********", "******** (masked)"},
                {"lastCallDate", "Last call date", {{"stored", 34213}, {"date", "1993-09-02"}}, "34213 = 1993-09-02"},
                {"lastScanDate", "Last new-files scan", {{"stored", 0x185D}, {"date", "1992-02-29"}}, "185Dh = 1992-02-29"},
                {"subscriptionEnd", "Subscription end", {{"stored", 36524}, {"date", "1999-12-31"}}, "36524 = 1999-12-31"},
                {"expertMode", "Expert mode", {{"stored", 1}, {"on", true}}, "1 (on)"},
                {"totalDownloaded", "Total bytes downloaded", 1, "1"},
                {"lastConference", "Last conference", 300, "300"},
                {"messagesRead", "Messages read", 240, "240"}},
               "User record:");
  const Json& tables = sys["tables"];
  // The table joins two files: the pointers of conferences 7 and 39 were set in USERS, that of
  // conference 42 in USERS.INF.
  EXPECT_EQ(tables["lastRead"]["7"], 100000);
  EXPECT_EQ(tables["lastRead"]["39"], -1);
  EXPECT_EQ(tables["lastRead"]["42"], 777);
  EXPECT_EQ(tables["bitSet5"], Json({41}));
  // EXTUSER marks conference 45 in bit set 6, yet the set that zibrel builds for the door holds
  // conference 0 alone.
  EXPECT_EQ(tables["bitSet6"], Json({0}));
  EXPECT_EQ(tables["bitSet7"], Json::array());
  EXPECT_EQ(TextValue(text.stdoutBytes, "USERS.SYS", "Conference bit set 6", "Conference tables:"), "0");
  std::string section = node.Read("PCB/USERS.INF").substr(node.InfRecordStart(2) + node.TpaOffset(), 210);
  // The door gets its own section of USERS.INF byte for byte.
  EXPECT_EQ(tables["tpaData"], HexOf(section));
}

TEST_F(Inspect, PasswordIsMaskedUnlessAsked) {
  BuildUsersSys();
  // The password is looked for in three forms, because the JSON view writes bytes as plain hex and
  // the text view as spaced hex.
  const std::string password = "SECRET", inHex = HexOf(password), spaced = SpacedHexOf(password);
  for (const std::vector<std::string>& params : {std::vector<std::string>{}, {"--json"}}) {
    RunResult r = node.Inspect(params);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.stdoutBytes.find(password), std::string::npos) << r.stdoutBytes;
    EXPECT_EQ(r.stdoutBytes.find(inHex), std::string::npos);
    EXPECT_EQ(r.stdoutBytes.find(spaced), std::string::npos);
  }
  Json shown = node.InspectJson({"--show-password"});
  EXPECT_EQ(shown["users"]["fields"]["password"], "SECRET");
  // USERS.SYS shows the password with the blanks that fill its 12 bytes, while the USERS view
  // leaves them off.
  EXPECT_EQ(shown["usersSys"]["record"]["password"], "SECRET      ");
  RunResult text = node.Inspect({"--show-password"});
  EXPECT_EQ(TextValue(text.stdoutBytes, "USERS record 2", "Password"), "\"SECRET\"");
}

TEST_F(Inspect, AnotherUsersRecords) {
  Json json = node.InspectJson({"--user", "3"});
  EXPECT_EQ(json["users"]["record"], 3);
  EXPECT_EQ(json["users"]["fields"]["name"], "USER 3");
  EXPECT_EQ(json["extUser"]["record"], 3);
  EXPECT_EQ(json["extUser"]["fields"]["name"], "USER 3");
  EXPECT_EQ(json["usersInf"]["record"], 3);
  // The offset comes from the geometry of the node, so it holds for another record size too.
  EXPECT_EQ(json["usersInf"]["recordOffset"], node.InfRecordStart(3));
  EXPECT_EQ(json["pcboardSys"]["fields"]["userRecNo"], 2);  // the caller online stays shown
}

TEST_F(Inspect, CommandLine) {
  RunResult help = node.Inspect({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_TRUE(help.stdoutBytes.starts_with("Usage: zibrel-inspect"));
  RunResult version = node.Inspect({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_TRUE(version.stdoutBytes.starts_with("zibrel-inspect "));
  // A wrong option, a missing or invalid user number, two directories and a directory that does
  // not exist must give exit code 2 and leave standard output empty, so that a script reading it
  // does not take an error for a result.
  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"--frobnicate"}, {"--user"}, {"--user", "0"}, {"--user", "x"}, {"a", "b"},
        {"/nonexistent/node"}}) {
    RunResult r = node.Inspect(bad);
    EXPECT_EQ(r.exitCode, 2) << bad[0];
    EXPECT_EQ(r.stdoutBytes, "") << bad[0];
  }
  // A directory given on the command line is read, whatever the current one.
  RunResult inDir = node.Inspect({node.node.Path()});
  EXPECT_EQ(inDir.exitCode, 0);
  EXPECT_NE(inDir.stdoutBytes.find("USERS record 2"), std::string::npos);
}

// The byte offsets at which two versions of a file differ.
std::set<size_t> ChangedBytes(const std::string& before, const std::string& after) {
  std::set<size_t> changed;
  // The loop runs to the longer length, so bytes that exist in just one version count as changed.
  // A file that grew or shrank cannot pass as equal.
  for (size_t i = 0; i < std::max(before.size(), after.size()); ++i)
    if (i >= before.size() || i >= after.size() || before[i] != after[i]) changed.insert(i);
  return changed;
}

// From the file names that the preview uses to the paths below the node directory.
const std::map<std::string, std::string> HostFileOf = {
    {"USERS", "PCB/USERS"}, {"EXTUSER", "PCB/EXTUSER"}, {"USERS.INF", "PCB/USERS.INF"}};

void SetBitAt(std::string& s, size_t setAt, int n, bool on) {
  // Conference 45 is bit 5 of byte 5, since 45 = 5 * 8 + 5. The other bits of the byte stay as
  // they are.
  char& b = s[setAt + n / 8];
  b = static_cast<char>(on ? b | (1 << (n % 8)) : b & ~(1 << (n % 8)));
}

// A door's edit of many fields, in the user record and in the tables.
void EditAsDoor(const InspectNode& node, std::string& sys) {
  // Offsets are the 40 header bytes plus the place in the user record. The s suffix keeps the zero
  // byte at the end of the literal, which makes it the 9 bytes that replace expects.
  sys.replace(40 + 26, 9, "NEW CITY\0"s);
  sys.replace(40 + 51, 12, "HIDDEN      ");
  // The door file has 16 bits for the level and USERS has 8, so 300 comes back as 300 - 256 = 44.
  Put16At(sys, 40 + 105, 300);
  // The last conference was 300, with 255 in the USERS byte to point to the wide field. 254 fits
  // in the byte, so both USERS fields have to change.
  Put16At(sys, 40 + 186, 254);
  Put32At(sys, 40 + 210, 77);
  // Conferences on both sides of 40 are edited, because they are stored apart: the bits of
  // conferences 0 to 39 go to USERS, the later ones to USERS.INF and EXTUSER.
  SetBitAt(sys, node.SysBitmap(1), 3, false);
  SetBitAt(sys, node.SysBitmap(1), 45, true);
  SetBitAt(sys, node.SysBitmap(3), 50, true);
  Put32At(sys, node.SysLastRead(7), 5);
  Put32At(sys, node.SysLastRead(42), 1000);
  sys[node.SysTpa()] = 'Z';
  // After the 10 static bytes each conference has 2, so 10 + 2 * 3 is the data of conference 3.
  sys.replace(node.SysTpa() + 10 + 2 * 3, 2, "ZZ");
  // The mark that the door changed the file. Without it zibrel /R writes nothing back.
  sys[39] = 1;
}

TEST_F(Inspect, PreviewNamesExactlyTheBytesTheWriteBackChanges) {
  BuildUsersSys();
  std::string sys = node.Read("USERS.SYS");
  EditAsDoor(node, sys);
  node.Write("USERS.SYS", sys);
  // Taken before the preview, so that it serves twice: to show that the preview writes no host
  // file, and as the old state for the real write-back.
  std::map<std::string, std::string> before = node.HostFiles();

  int exitCode = -1;
  // The password is shown because the hex of each change is compared with the bytes in the files,
  // which a masked value would fail.
  Json preview = node.InspectJson({"--preview", "--show-password"}, &exitCode)["preview"];
  EXPECT_EQ(exitCode, 0);
  EXPECT_EQ(node.HostFiles(), before) << "the preview wrote a host file";
  EXPECT_EQ(preview["outcome"], "writes-back");

  RunResult r = node.Zibrel("/R");
  ASSERT_EQ(r.exitCode, 0) << r.stdoutBytes;
  EXPECT_EQ(preview["exitCode"], 0);
  std::map<std::string, std::string> after = node.HostFiles();

  std::map<std::string, std::set<std::string>> named;
  for (const auto& [file, path] : HostFileOf) {
    // The check goes both ways. Each change that the preview names must cover at least one byte
    // that really differs, and each byte that differs must lie within a named change.
    std::set<size_t> changed = ChangedBytes(before[path], after[path]), claimed;
    for (const Json& c : preview["changes"]) {
      if (c["file"] != file) continue;
      size_t offset = c["offset"], length = c["length"];
      named[file].insert(c["field"].get<std::string>());
      // A change names a whole field, so some of its bytes may stay the same: 16 bits can change
      // in the low byte alone.
      bool anyChanged = false;
      for (size_t i = offset; i < offset + length; ++i) {
        claimed.insert(i);
        anyChanged = anyChanged || changed.count(i);
      }
      EXPECT_TRUE(anyChanged) << file << " " << c["field"] << " is named but does not change";
      // Old and new bytes are compared with the files before and after the run of zibrel /R, over
      // the full length of the field.
      EXPECT_EQ(c["newHex"], HexOf(after[path].substr(offset, length))) << file << " " << c["field"];
      EXPECT_EQ(c["oldHex"], HexOf(before[path].substr(offset, length))) << file << " " << c["field"];
    }
    for (size_t i : changed) EXPECT_TRUE(claimed.count(i)) << file << " byte " << i << " changes unnamed";
  }
  // The loops above would also pass if an edit had never reached the files, so the fields touched
  // by EditAsDoor are asked for by name.
  for (const char* field : {"city", "password", "securityLevel", "lastConference", "lastConferenceWide",
                            "bitSet1", "lastRead.7"})
    EXPECT_TRUE(named["USERS"].count(field)) << "USERS " << field;
  for (const char* field : {"securityLevel", "conference.45.flags", "conference.50.flags", "conference.42.lastRead"})
    EXPECT_TRUE(named["EXTUSER"].count(field)) << "EXTUSER " << field;
  for (const char* field : {"messagesRead", "bitSet1Tail", "bitSet3Tail", "lastRead.42", "section.MYDOOR.static",
                            "section.MYDOOR.conference.3"})
    EXPECT_TRUE(named["USERS.INF"].count(field)) << "USERS.INF " << field;
  EXPECT_FALSE(named["USERS"].count("name"));

  // Gives null when there is no such change, so that a missing entry fails the comparison instead
  // of ending the test.
  auto change = [&](const std::string& file, const std::string& field) {
    for (const Json& c : preview["changes"])
      if (c["file"] == file && c["field"] == field) return c;
    return Json();
  };
  EXPECT_EQ(change("USERS", "city")["old"], "SPRINGFIELD, IL");
  EXPECT_EQ(change("USERS", "city")["new"], "NEW CITY");
  EXPECT_EQ(change("USERS", "securityLevel")["new"], 44);  // 300 cut to a byte
  // The door also set conference 45, but this field holds conferences 0 to 39; that bit is
  // reported under bitSet1Tail of USERS.INF.
  EXPECT_EQ(change("USERS", "bitSet1")["new"], Json({0, 39}));
  EXPECT_EQ(change("USERS", "lastRead.7")["new"], 5);
  EXPECT_EQ(change("USERS.INF", "messagesRead")["old"], 240);
  EXPECT_EQ(change("USERS.INF", "messagesRead")["new"], 77);
  EXPECT_EQ(change("EXTUSER", "conference.42.lastRead")["new"], 1000);
}

TEST_F(Inspect, PreviewTextAndMaskedPassword) {
  BuildUsersSys();
  std::string sys = node.Read("USERS.SYS");
  EditAsDoor(node, sys);
  node.Write("USERS.SYS", sys);
  RunResult text = node.Inspect({"--preview"});
  EXPECT_EQ(text.exitCode, 0);
  EXPECT_NE(text.stdoutBytes.find("zibrel /R would write the door's changes back (exit code 0)."), std::string::npos);
  EXPECT_NE(text.stdoutBytes.find("USERS (C:\\PCB\\USERS), record 2:"), std::string::npos) << text.stdoutBytes;
  EXPECT_NE(text.stdoutBytes.find("\"SPRINGFIELD, IL\" -> \"NEW CITY\""), std::string::npos);
  // A bit set is shown as its old and new members, with the difference after them, so that the one
  // cleared conference is easy to see.
  EXPECT_NE(text.stdoutBytes.find("0, 3, 39 -> 0, 39 (set: none; cleared: 3)"), std::string::npos);
  Json preview = node.InspectJson({"--preview"})["preview"];
  // Guards the loop below: with no password entry in the list, its checks would not run and the
  // test would pass.
  bool passwordNamed = false;
  for (const Json& c : preview["changes"])
    if (c["field"] == "password") {
      passwordNamed = true;
      EXPECT_EQ(c["old"], "********");
      EXPECT_EQ(c["newHex"], "********");
    }
  EXPECT_TRUE(passwordNamed);
  // Both the door's new password and the host's old one are looked for, as a change holds an old
  // and a new value.
  for (const std::string& out : {text.stdoutBytes, preview.dump()}) {
    EXPECT_EQ(out.find("HIDDEN"), std::string::npos);
    EXPECT_EQ(out.find(HexOf("HIDDEN")), std::string::npos);
    EXPECT_EQ(out.find("SECRET"), std::string::npos);
  }
}

// The door's entries of the list "not carried back", by field (and, for a
// bit set, with the conferences named).
std::map<std::string, Json> NotCarriedByField(const Json& preview) {
  std::map<std::string, Json> byField;
  // Keyed by field, so if a field were listed twice, the later entry would replace the earlier
  // one.
  for (const Json& n : preview["notCarriedBack"]) byField[n["field"].get<std::string>()] = n;
  return byField;
}

TEST_F(Inspect, PreviewNamesWhatTheWriteBackLeavesOutAndItStaysOut) {
  BuildUsersSys();
  std::string sys = node.Read("USERS.SYS");
  sys.replace(40 + 26, 9, "NEW CITY\0"s);                // carried back
  Put16At(sys, 40 + 92, 40000);                          // last call date: kept from USERS
  sys[40 + 201] = 7;                                     // stored nowhere
  Put16At(sys, 40 + 105, 300);                           // the host keeps one byte
  // 16777217 is 2 to the power of 24, plus 1, the first whole number that a 24-bit mantissa cannot
  // hold.
  Put32At(sys, node.SysLastRead(7), 16777217);           // a 4-byte real in USERS rounds it
  Put32At(sys, node.SysLastRead(42), 16777217);          // USERS.INF keeps it whole
  SetBitAt(sys, node.SysBitmap(6), 3, true);             // bit set 6 below 40: stored nowhere
  SetBitAt(sys, node.SysBitmap(6), 45, true);            // bit set 6 from 40: EXTUSER keeps it
  SetBitAt(sys, node.SysBitmap(7), 50, true);            // bit set 7: stored nowhere
  sys[39] = 1;
  node.Write("USERS.SYS", sys);
  std::map<std::string, std::string> before = node.HostFiles();

  Json preview = node.InspectJson({"--preview"})["preview"];
  RunResult text = node.Inspect({"--preview"});
  EXPECT_EQ(node.HostFiles(), before) << "the preview wrote a host file";
  // USERS.SYS is compared too, since the real zibrel /R run below needs the door's file as it was.
  EXPECT_EQ(node.Read("USERS.SYS"), sys) << "the preview changed USERS.SYS";
  ASSERT_EQ(preview["outcome"], "writes-back");

  std::map<std::string, Json> listed = NotCarriedByField(preview);
  std::set<std::string> fields;
  for (const auto& [field, entry] : listed) fields.insert(field);
  // The exact set matters: the city, the pointer of conference 42 and bit set 6 of conference 45
  // are kept in full, so they must not make entries of their own.
  EXPECT_EQ(fields, (std::set<std::string>{"lastCallDate", "alwaysZero", "securityLevel", "lastRead.7", "bitSet6",
                                           "bitSet7"}));
  EXPECT_EQ(listed["lastCallDate"]["carriedBack"], "no");
  EXPECT_EQ(listed["lastCallDate"]["door"]["stored"], 40000);
  EXPECT_EQ(listed["lastCallDate"]["builtNow"]["date"], "1993-09-02");
  EXPECT_EQ(listed["lastCallDate"]["part"], "record");
  // "inPart" stands for a value that reaches the host files changed: 300 comes back as 44, and the
  // pointer comes back rounded.
  EXPECT_EQ(listed["securityLevel"]["carriedBack"], "inPart");
  EXPECT_EQ(listed["securityLevel"]["builtAfterWriteBack"], 44);
  EXPECT_EQ(listed["lastRead.7"]["carriedBack"], "inPart");
  EXPECT_NE(listed["lastRead.7"]["builtAfterWriteBack"], 16777217);
  // Conference 45 was set in the same bit set but is not named, because EXTUSER keeps it.
  EXPECT_EQ(listed["bitSet6"]["conferences"], Json({3}));
  EXPECT_EQ(listed["bitSet7"]["conferences"], Json({50}));
  EXPECT_EQ(listed["bitSet7"]["why"], "bit set 7 is stored nowhere");
  EXPECT_EQ(TextValue(text.stdoutBytes, "Preview", "Last call date", "Not carried back"),
            "door 40000 = 2009-07-07; stays 34213 = 1993-09-02 (zibrel /R keeps the host's date of the last call)");
  EXPECT_EQ(TextValue(text.stdoutBytes, "Preview", "Conference bit set 7", "Not carried back"),
            "set by the door, not kept: 50 (bit set 7 is stored nowhere)");
  // The city is carried back in full, so the part that lists what is left out must not show it.
  EXPECT_EQ(TextValue(text.stdoutBytes, "Preview", "City", "Not carried back"), "(not shown)");

  // What zibrel builds after the real write-back holds what the list said.
  ASSERT_EQ(node.Zibrel("/R").exitCode, 0);
  // A new run before the door builds USERS.SYS from the host files, which shows what the
  // write-back really left in them. It has to come after zibrel /R, or the door's edit would be
  // lost.
  BuildUsersSys();
  Json rebuilt = node.InspectJson({"--all"})["usersSys"];
  EXPECT_EQ(rebuilt["record"]["city"], "NEW CITY");
  // The preview's builtAfterWriteBack is a prediction, and here it is held against the file that
  // was really built.
  EXPECT_EQ(rebuilt["record"]["lastCallDate"], listed["lastCallDate"]["builtAfterWriteBack"]);
  EXPECT_EQ(rebuilt["record"]["securityLevel"], 44);
  EXPECT_EQ(rebuilt["record"]["alwaysZero"], "00");
  EXPECT_EQ(rebuilt["tables"]["lastRead"]["7"], listed["lastRead.7"]["builtAfterWriteBack"]);
  EXPECT_EQ(rebuilt["tables"]["lastRead"]["42"], 16777217);
  EXPECT_EQ(rebuilt["tables"]["bitSet7"], Json::array());
  // Conference 45 is missing from the rebuilt set although EXTUSER keeps its flag, which is why
  // the flag is checked in the EXTUSER entries below.
  EXPECT_EQ(rebuilt["tables"]["bitSet6"], Json({0}));
  Json ext = node.InspectJson({})["extUser"]["fields"]["entries"];
  EXPECT_EQ(ext[5]["flags"]["bitSet6"], true);  // conference 45, kept in EXTUSER
}

TEST_F(Inspect, PreviewOfAnUnmarkedDoorFileListsEveryChangeAsNotCarriedBack) {
  BuildUsersSys();
  std::string sys = node.Read("USERS.SYS");
  sys.replace(40 + 26, 9, "NEW CITY\0"s);
  sys.replace(40 + 51, 12, "HIDDEN      ");
  // Byte 39 is left at 0 here, so the edits are in the file without the mark that would have them
  // written back.
  node.Write("USERS.SYS", sys);
  Json preview = node.InspectJson({"--preview"})["preview"];
  EXPECT_EQ(preview["outcome"], "not-updated");
  std::map<std::string, Json> listed = NotCarriedByField(preview);
  // Exactly the two edited fields are listed, each with the same cause: the city could be carried
  // back, but not from an unmarked file.
  ASSERT_EQ(listed.size(), 2u) << preview["notCarriedBack"].dump();
  EXPECT_EQ(listed["city"]["door"], "NEW CITY");
  EXPECT_EQ(listed["city"]["builtNow"], "SPRINGFIELD, IL");
  EXPECT_EQ(listed["city"]["why"], "USERS.SYS is not marked updated: zibrel /R writes nothing back");
  // The password's values stay hidden here too.
  EXPECT_EQ(listed["password"]["door"], "********");
  EXPECT_EQ(preview.dump().find("HIDDEN"), std::string::npos);
  EXPECT_EQ(preview.dump().find("SECRET"), std::string::npos);
}

// The caller hung up during the door: PCBOARD.SYS names nobody. The view
// takes the caller from USERS.SYS, as zibrel /R does, and says what a run
// before a door does; the preview still shows the write-back. Once a run
// before a door has removed USERS.SYS, nobody is left to show.
TEST_F(Inspect, ANodeWithNobodyOnline) {
  BuildUsersSys();
  std::string sys = node.Read("USERS.SYS");
  EditAsDoor(node, sys);
  node.Write("USERS.SYS", sys);
  std::string pcbSys = node.Read("PCBOARD.SYS");
  // Two blanks replace the caller's number at offset 23, which leaves PCBOARD.SYS with nobody
  // online.
  pcbSys.replace(23, 2, "  ");
  node.Write("PCBOARD.SYS", pcbSys);
  const std::string stop = "NO CALLER ONLINE IN PCBOARD.SYS (exit 99)";

  RunResult text = node.Inspect({});
  EXPECT_EQ(text.exitCode, 0) << text.stdoutBytes;
  EXPECT_EQ(TextValue(text.stdoutBytes, "PCBOARD.SYS", "Caller online"), "no");
  EXPECT_NE(text.stdoutBytes.find("\n  Note: nobody is online: a run before a door (a TPA name or /C) would stop with " + stop),
            std::string::npos)
      << text.stdoutBytes;
  // The heading tells where the record number came from, as PCBOARD.SYS can no longer give it.
  EXPECT_NE(text.stdoutBytes.find("\nUSERS record 2, named by USERS.SYS"), std::string::npos);
  Json json = node.InspectJson({});
  EXPECT_EQ(json["pcboardSys"]["callerOnline"], false);
  EXPECT_EQ(json["users"]["record"], 2);

  int exitCode = -1;
  Json preview = node.InspectJson({"--preview"}, &exitCode)["preview"];
  EXPECT_EQ(exitCode, 0);
  EXPECT_EQ(preview["outcome"], "writes-back");
  EXPECT_FALSE(preview["changes"].empty());

  // This run is meant to fail: it stops with 99 for want of a caller and takes the old USERS.SYS
  // away, which sets up the last state of the test.
  EXPECT_EQ(node.Zibrel("MYDOOR").exitCode, 99);
  RunResult empty = node.Inspect({});
  // Having nobody to show is no error for the plain view, but a preview without a USERS.SYS has
  // nothing to work on and exits with 1.
  EXPECT_EQ(empty.exitCode, 0) << empty.stdoutBytes;
  EXPECT_NE(empty.stdoutBytes.find("Note: nobody is online and there is no USERS.SYS"), std::string::npos)
      << empty.stdoutBytes;
  Json none = node.InspectJson({"--preview"}, &exitCode)["preview"];
  EXPECT_EQ(exitCode, 1);
  EXPECT_EQ(none["changes"], Json::array());
}

// One case in which zibrel /R writes nothing back. Either edit may be null when the case does not
// need it, and toolExit is the exit code of zibrel-inspect, which differs from that of zibrel.
struct Refusal {
  const char* what;
  void (*editUsersSys)(std::string& sys);
  void (*editHost)(InspectNode& node);
  const char* outcome;
  const char* message;  // a part of the program's last line
  int toolExit;
};

TEST_F(Inspect, PreviewReportsWhatTheProgramRefusesOrStopsAt) {
  const Refusal refusals[] = {
      {"another user's record", [](std::string& s) { Put32At(s, 2, 3); }, nullptr, "stops-before-writing",
       "NAMES USER RECORD 3, BUT PCBOARD.SYS NAMES 2", 1},
      {"another user's name", [](std::string& s) { s.replace(40, 7, "USER 3\0"s); }, nullptr, "stops-before-writing",
       "NAMES ANOTHER USER", 1},
      {"truncated", [](std::string& s) { s.resize(700); }, nullptr, "stops-before-writing", "IS SHORTER THAN ITS HEADER SAYS", 1},
      {"wrong conference count", [](std::string& s) { Put16At(s, 8, 41); }, nullptr, "stops-before-writing",
       "DOES NOT FIT THE CALLER'S TABLES", 1},
      {"not marked updated", [](std::string& s) { s[39] = 0; }, nullptr, "not-updated",
       "USERS.SYS file was not updated by: MYDOOR", 0},
      {"EXTUSER record renamed",
       nullptr,
       [](InspectNode& n) {
         std::string ext = n.Read("PCB/EXTUSER");
         // The name follows the five uninterpreted bytes of the record, so this turns "USER 2"
         // into "uSER 2". A difference in case is enough for the record to be refused.
         ext[2 * ExtUserRecordSize(60) + 5] = 'u';
         n.Write("PCB/EXTUSER", ext);
       },
       "stops-before-writing", "Invalid EXTUSER record!", 1},
  };
  for (const Refusal& refusal : refusals) {
    // A node for each case, because the edits would otherwise add up from case to case.
    InspectNode fresh;
    ASSERT_EQ(fresh.Zibrel("MYDOOR").exitCode, 0);
    std::string sys = fresh.Read("USERS.SYS");
    // The mark is set before the case's own edit, so that a refusal has its own cause and the
    // unmarked case can clear the mark again.
    sys[39] = 1;
    if (refusal.editUsersSys) refusal.editUsersSys(sys);
    fresh.Write("USERS.SYS", sys);
    if (refusal.editHost) refusal.editHost(fresh);
    std::map<std::string, std::string> before = fresh.HostFiles();

    int exitCode = -1;
    // The preview has to run before zibrel /R, which may change the state that it looks at.
    Json preview = fresh.InspectJson({"--preview"}, &exitCode)["preview"];
    EXPECT_EQ(exitCode, refusal.toolExit) << refusal.what;
    EXPECT_EQ(preview["outcome"], refusal.outcome) << refusal.what;
    EXPECT_EQ(preview["changes"], Json::array()) << refusal.what;

    RunResult r = fresh.Zibrel("/R");
    // The exit code that the preview foretells is compared with that of the real run, not with a
    // number written in the table.
    EXPECT_EQ(preview["exitCode"], r.exitCode) << refusal.what;
    // The output ends with a line break of two bytes. That one is cut off first, so that the
    // search from the end finds the break before the last line.
    std::string last = r.stdoutBytes.substr(0, r.stdoutBytes.size() - 2);
    last = last.substr(last.rfind("\r\n") + 2);
    EXPECT_NE(last.find(refusal.message), std::string::npos) << refusal.what << ": " << last;
    // For an unmarked file the two messages are not compared whole; the part given in the table
    // has been checked above.
    if (preview["outcome"] != "not-updated") {
      EXPECT_EQ(preview["message"], last) << refusal.what;
    }
    // In each of these cases zibrel /R must leave the three host files as they were.
    EXPECT_EQ(fresh.HostFiles(), before) << refusal.what;
  }
}

// One way to damage a file of the node, with a part of the report it must cause in both views.
struct Damage {
  const char* what;
  void (*edit)(InspectNode& node);
  const char* problem;  // a part of the one line that reports it
};

void Cut(InspectNode& node, const std::string& file, size_t size) {
  std::string bytes = node.Read(file);
  bytes.resize(size);
  node.Write(file, bytes);
}

TEST_F(Inspect, DamagedFilesAreReportedAndTheRestIsShown) {
  // The sizes follow from the layout: record 2 of USERS covers bytes 400 to 799, so a file of 600
  // bytes holds 200 of it and one of 300 bytes ends before it.
  const Damage damages[] = {
      {"USERS ends inside the caller's record", [](InspectNode& n) { Cut(n, "PCB/USERS", 600); },
       "USERS (C:\\PCB\\USERS) record 2 is short: only 200 of its 400 bytes"},
      {"USERS ends before the caller's record", [](InspectNode& n) { Cut(n, "PCB/USERS", 300); },
       "record 2 lies beyond its end"},
      {"EXTUSER of one byte", [](InspectNode& n) { Cut(n, "PCB/EXTUSER", 1); }, "shorter than its 2-byte header"},
      {"EXTUSER missing", [](InspectNode& n) { std::filesystem::remove(n.node.Path() + "/PCB/EXTUSER"); },
       "EXTUSER (C:\\PCB\\EXTUSER) cannot be read: FILE NOT FOUND"},
      {"USERS.INF of 10 bytes", [](InspectNode& n) { Cut(n, "PCB/USERS.INF", 10); }, "shorter than its 16-byte header"},
      {"USERS.INF with a huge directory and records",
       [](InspectNode& n) {
         std::string inf = n.Read("PCB/USERS.INF");
         // The counts in the header are raised far beyond the file, so the reader has to hold them
         // against the real length before it uses them.
         Put16At(inf, 10, 0xFFFF);
         Put32At(inf, 12, 0xFFFFFFFF);
         n.Write("PCB/USERS.INF", inf);
       },
       "ends inside its application directory"},
      {"USERS.INF sections outside the record",
       [](InspectNode& n) {
         std::string inf = n.Read("PCB/USERS.INF");
         // The 16-byte header is followed by directory entries of 34 bytes, so this is a field of
         // the second entry, MYDOOR's, and it places the section far outside the record.
         Put32At(inf, 16 + 34 + 30, 0xFFFFFF00);
         n.Write("PCB/USERS.INF", inf);
       },
       "MYDOOR section reaches beyond the record"},
      {"PCBOARD.SYS of 90 bytes", [](InspectNode& n) { Cut(n, "PCBOARD.SYS", 90); }, "PCBOARD.SYS is short: 90 of its 144"},
      {"PCBOARD.DAT missing", [](InspectNode& n) { std::filesystem::remove(n.node.Path() + "/PCBOARD.DAT"); },
       "PCBOARD.DAT cannot be opened: FILE NOT FOUND"},
      {"USERS.SYS of 30 bytes", [](InspectNode& n) { Cut(n, "USERS.SYS", 30); }, "USERS.SYS is shorter than its 40-byte header"},
      {"USERS.SYS with huge tables",
       [](InspectNode& n) {
         std::string sys = n.Read("USERS.SYS");
         // The file keeps its 959 bytes, 749 up to the door's section and 210 in it, while its
         // header now asks for much larger tables.
         Put16At(sys, 8, 0xFFFF);
         Put16At(sys, 12, 0xFFFF);
         Put16At(sys, 33, 0xFFFF);
         n.Write("USERS.SYS", sys);
       },
       "USERS.SYS is short: 959 bytes, its header makes it"},
  };
  for (const Damage& damage : damages) {
    InspectNode fresh;
    // zibrel has to run before the damage, as it needs the files whole to write the USERS.SYS that
    // some of the cases then damage.
    ASSERT_EQ(fresh.Zibrel("MYDOOR").exitCode, 0);
    damage.edit(fresh);
    RunResult text = fresh.Inspect({});
    EXPECT_EQ(text.exitCode, 1) << damage.what << "\n" << text.stdoutBytes;
    EXPECT_NE(text.stdoutBytes.find("PROBLEM: "), std::string::npos) << damage.what;
    EXPECT_NE(text.stdoutBytes.find(damage.problem), std::string::npos) << damage.what << "\n" << text.stdoutBytes;
    // The door file's heading must appear in every case, also when USERS.SYS is the damaged file:
    // one problem must not hide the rest of the view.
    EXPECT_NE(text.stdoutBytes.find("\nUSERS.SYS, the door file\n"), std::string::npos) << damage.what;
    int exitCode = -1;
    Json json = fresh.InspectJson({}, &exitCode);
    EXPECT_EQ(exitCode, 1) << damage.what;
    // The JSON output has to stay one document that parses, with the damage told in its problems
    // list.
    ASSERT_FALSE(json.is_discarded()) << damage.what;
    bool reported = false;
    // The JSON may hold more problems than the one looked for, as one damaged file can affect
    // several records, so a single match is enough.
    for (const Json& p : json["problems"]) {
      reported = reported || p["problem"].get<std::string>().find(damage.problem) != std::string::npos;
      EXPECT_TRUE(p["code"].is_string() && !p["code"].empty()) << damage.what << ": " << p.dump();
    }
    EXPECT_TRUE(reported) << damage.what << "\n" << json["problems"].dump();
  }
}

// The write-back journal is no host file: a preview with ZIBREL_JOURNAL set
// makes none and shows the same changes as one without.
TEST_F(Inspect, PreviewWithTheJournalOnWritesNoJournal) {
  BuildUsersSys();
  std::string sys = node.Read("USERS.SYS");
  EditAsDoor(node, sys);
  node.Write("USERS.SYS", sys);
  Json without = node.InspectJson({"--preview"})["preview"];
  // Set after the first preview, so that the two runs differ in this variable alone; InspectJson
  // passes the node's env to the tool.
  node.env["ZIBREL_JOURNAL"] = node.node.Path() + "/JOURNAL";
  int exitCode = -1;
  Json with = node.InspectJson({"--preview"}, &exitCode)["preview"];
  EXPECT_EQ(exitCode, 0);
  EXPECT_EQ(with["outcome"], "writes-back");
  // The whole list of changes is compared, so the journal may neither add an entry nor alter one.
  EXPECT_EQ(with["changes"], without["changes"]);
  EXPECT_FALSE(node.node.Exists("JOURNAL"));
}

}  // namespace
}  // namespace zibrel::test
