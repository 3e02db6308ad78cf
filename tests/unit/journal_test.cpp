// The journal of a write-back over the scripted double: the entry names
// every place the write-back writes with its bytes before and after, the
// outcome tells how it ended, and a journal that cannot be written stops the
// run before any host file is touched.
#include "driver/journal.h"

#include <gtest/gtest.h>

#include "common/crc32c.h"
#include "common/json_line.h"
#include "fileio/journal_file.h"
#include "driver/zibrel.h"
#include "support/fake_dos.h"
#include "support/forwarding_dos.h"
#include "support/host_files.h"
#include "support/in_process.h"
#include "support/journal_lines.h"

namespace zibrel::test {
namespace {

using namespace std::string_literals;

constexpr char Journal[] = "C:\\PCB\\JOURNAL";
const std::vector<std::string> HostNames = {"C:\\PCB\\USERS", "C:\\PCB\\EXTUSER",
                                            "C:\\PCB\\USERS.INF"};

std::string Text(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

class JournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto& [relative, bytes] : NodeFiles(shape))
      node.emplace_back(relative.starts_with("PCB/") ? "C:\\PCB\\" + relative.substr(4) : relative,
                        bytes);
    FakeDos door;
    Install(door);
    ASSERT_EQ(RunInProcess(door, "MYDOOR"), 0) << door.console;
    usersSys = DoorEdit(Text(door.FileBytes("USERS.SYS")));
  }

  // The caller's city and password, a conference beyond 40 and the TPA's
  // section, marked updated.
  static std::string DoorEdit(std::string sys) {
    size_t confCount = uint8_t(sys[8]) | uint8_t(sys[9]) << 8;
    size_t bitSetSize = uint8_t(sys[12]) | uint8_t(sys[13]) << 8;
    size_t bitmaps = 40 + 218 + 4 * confCount, tpa = bitmaps + 7 * bitSetSize;
    sys.replace(40 + 26, 9, "NEW CITY\0"s);
    sys.replace(40 + 51, 7, "SECRET\0"s);
    sys[bitmaps + 45 / 8] ^= char(1 << (45 % 8));
    sys.replace(tpa, sys.size() - tpa, std::string(sys.size() - tpa, 'Z'));
    sys[39] = 1;
    return sys;
  }

  void Install(FakeDos& fake) const {
    for (const auto& [name, bytes] : node) fake.AddFile(name, bytes);
    fake.SetEnvironment("EXTUSER", "C:\\PCB\\EXTUSER");
  }

  // A node after the door, with the journal on unless `journal` is empty.
  void Prepare(FakeDos& fake, const std::string& journal = Journal) const {
    Install(fake);
    fake.AddFile("USERS.SYS", usersSys);
    if (!journal.empty()) fake.SetEnvironment("ZIBREL_JOURNAL", journal);
  }

  std::map<std::string, std::string> HostFiles(const FakeDos& fake) const {
    std::map<std::string, std::string> files;
    for (const std::string& name : HostNames) files[name] = Text(fake.FileBytes(name));
    return files;
  }
  std::map<std::string, std::string> Before() const {
    std::map<std::string, std::string> files;
    for (const auto& [name, bytes] : node)
      if (std::find(HostNames.begin(), HostNames.end(), name) != HostNames.end())
        files[name] = Text(bytes);
    return files;
  }

  NodeShape shape;
  std::vector<std::pair<std::string, ByteVector>> node;
  std::string usersSys;
};

TEST_F(JournalTest, EntryNamesExactlyTheBytesTheWriteBackChanges) {
  FakeDos fake;
  Prepare(fake);
  ASSERT_EQ(RunInProcess(fake, "/R"), 0) << fake.console;
  std::vector<JournalLine> lines = JournalLines(Text(fake.FileBytes(Journal)));
  ASSERT_EQ(lines.size(), 2u);
  const nlohmann::json& entry = lines[0].json;
  EXPECT_EQ(entry["journal"], 2);
  EXPECT_EQ(entry["type"], "write-back");
  // The test double's random bytes count up from 0.
  EXPECT_EQ(entry["id"], "000102030405060708090a0b0c0d0e0f");
  EXPECT_EQ(entry["time"], "1993-09-02T07:05:03+00:00");
  EXPECT_EQ(entry["node"], fake.currentDirectory);
  EXPECT_EQ(entry["tpa"], "MYDOOR");
  EXPECT_EQ(entry["userRecNo"], shape.caller);
  EXPECT_EQ(entry["userName"], "USER 2");
  EXPECT_EQ(fake.appendModels, std::vector<std::string>{"C:\\PCB\\USERS"});

  // Each file the entry writes, by its host path and identity.
  ASSERT_EQ(entry["files"].size(), 3u);
  for (const nlohmann::json& f : entry["files"]) {
    SCOPED_TRACE(f.dump());
    DosHandle h = NoHandle;
    FileIdentity id;
    ASSERT_EQ(fake.OpenFile(f["name"].get<std::string>(), AccessReadOnly, h), 0);
    ASSERT_EQ(fake.IdentifyFile(h, id), 0);
    fake.CloseFile(h);
    EXPECT_EQ(f["device"], id.device);
    EXPECT_EQ(f["index"], id.index);
    EXPECT_EQ(f["path"], fake.HostPathOf(f["name"].get<std::string>()));
  }
  EXPECT_EQ(entry["files"][0]["file"], "USERS");
  EXPECT_EQ(entry["files"][2]["path"], "/drive-c/PCB/USERS.INF");

  // Every line ends with the checksum of what comes before it.
  const std::string text = Text(fake.FileBytes(Journal));
  for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = text.substr(at, end - at);
    const size_t seal = line.rfind(",\"crc32c\":\"");
    ASSERT_NE(seal, std::string::npos) << line;
    EXPECT_EQ(line.substr(seal), ",\"crc32c\":\"" + Crc32cHex(line.substr(0, seal)) + "\"}");
  }

  // Each record's before and after are the file's bytes there before and
  // after the run, and every byte that changed lies in some record.
  std::map<std::string, std::string> before = Before(), after = HostFiles(fake);
  std::map<std::string, std::vector<bool>> covered;
  std::vector<std::string> parts;
  for (const auto& [name, bytes] : before) covered[name].assign(bytes.size(), false);
  for (const nlohmann::json& r : entry["records"]) {
    std::string name = r["name"];
    parts.push_back(r["file"].get<std::string>() + " " + r["part"].get<std::string>());
    size_t offset = r["offset"];
    std::string was = FromHex(r["before"]), now = FromHex(r["after"]);
    ASSERT_EQ(was.size(), now.size()) << name;
    EXPECT_EQ(before[name].substr(offset, was.size()), was) << name;
    EXPECT_EQ(after[name].substr(offset, now.size()), now) << name;
    for (size_t i = 0; i < now.size(); ++i) covered[name][offset + i] = true;
  }
  EXPECT_EQ(parts, (std::vector<std::string>{"USERS record", "EXTUSER record",
                                             "USERS.INF conferences", "USERS.INF section"}));
  for (const auto& [name, bytes] : before) {
    ASSERT_EQ(after[name].size(), bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i)
      if (bytes[i] != after[name][i]) {
        EXPECT_TRUE(covered[name][i]) << name << " byte " << i;
      }
  }

  const nlohmann::json& outcome = lines[1].json;
  EXPECT_EQ(outcome["type"], "outcome");
  EXPECT_EQ(outcome["entry"], lines[0].offset);
  EXPECT_EQ(outcome["entryId"], entry["id"]);
  EXPECT_EQ(outcome["outcome"], "completed");
  EXPECT_EQ(outcome["written"], nlohmann::json({"USERS", "EXTUSER", "USERS.INF"}));
}

TEST_F(JournalTest, WithoutTheVariableNothingChanges) {
  FakeDos off, empty, on;
  Prepare(off, "");
  Prepare(empty, "");
  empty.SetEnvironment("ZIBREL_JOURNAL", "");
  Prepare(on);
  ASSERT_EQ(RunInProcess(off, "/R"), 0);
  ASSERT_EQ(RunInProcess(empty, "/R"), 0);
  ASSERT_EQ(RunInProcess(on, "/R"), 0);
  EXPECT_EQ(off.calls[Call::OpenAppend] + empty.calls[Call::OpenAppend], 0);
  EXPECT_EQ(empty.console, off.console);
  EXPECT_EQ(on.console, off.console);
  EXPECT_EQ(HostFiles(empty), HostFiles(off));
  EXPECT_EQ(HostFiles(on), HostFiles(off));
  EXPECT_NE(HostFiles(off), Before());
}

struct JournalFailure {
  const char* what;
  std::function<void(FakeDos&)> script;
  std::string message;
};

TEST_F(JournalTest, AJournalThatFailsStopsTheRunWithNothingWritten) {
  const JournalFailure failures[] = {
      {"open refused", [](FakeDos& f) { f.Fail(Call::OpenAppend, dos_error::AccessDenied); },
       "JOURNAL OPEN FAILURE, FN=C:\\PCB\\JOURNAL DOS ERROR=5"},
      {"disk full", [](FakeDos& f) { f.LimitFreeSpace(100); },
       "JOURNAL WRITE FAILURE, FN=C:\\PCB\\JOURNAL DOS ERROR=39"},
      {"flush fails", [](FakeDos& f) { f.Fail(Call::Commit, dos_error::WriteFault, 1, Journal); },
       "JOURNAL FLUSH FAILURE, FN=C:\\PCB\\JOURNAL DOS ERROR=29"},
      {"the journal is USERS", [](FakeDos& f) { f.SetEnvironment("ZIBREL_JOURNAL", "c:\\pcb\\users "); },
       "JOURNAL NAMES A FILE OF THE NODE, FN=c:\\pcb\\users "},
      // Another name that reaches the same file, as a link or another path
      // does on the host.
      {"the journal is EXTUSER by another name",
       [](FakeDos& f) {
         f.SetEnvironment("ZIBREL_JOURNAL", "D:\\LOGS\\JOURNAL");
         f.AddFile("D:\\LOGS\\JOURNAL", "earlier\n");
         f.SameFileAs("D:\\LOGS\\JOURNAL", "C:\\PCB\\EXTUSER");
       },
       "JOURNAL NAMES A FILE OF THE NODE, FN=D:\\LOGS\\JOURNAL"},
      {"the journal is PCBOARD.DAT by another name",
       [](FakeDos& f) {
         f.SetEnvironment("ZIBREL_JOURNAL", "D:\\JOURNAL");
         f.SameFileAs("D:\\JOURNAL", "PCBOARD.DAT");
       },
       "JOURNAL NAMES A FILE OF THE NODE, FN=D:\\JOURNAL"},
      // Where the DOS code misleads, the host's own reason comes with it.
      {"the journal is a directory",
       [](FakeDos& f) {
         f.Fail(Call::OpenAppend, dos_error::AccessDenied);
         f.hostErrorText = "Is a directory";
       },
       "JOURNAL OPEN FAILURE, FN=C:\\PCB\\JOURNAL DOS ERROR=5 (Is a directory)"},
      {"a record's bytes before cannot be read",
       [](FakeDos& f) {
         f.Fail(Call::Read, dos_error::None, 1, "C:\\PCB\\USERS");
         f.Fail(Call::Read, dos_error::ReadFault, 1, "C:\\PCB\\USERS");
       },
       "JOURNAL READ FAILURE, FN=C:\\PCB\\USERS DOS ERROR=30"},
  };
  for (const JournalFailure& failure : failures) {
    SCOPED_TRACE(failure.what);
    FakeDos fake;
    Prepare(fake);
    failure.script(fake);
    EXPECT_EQ(RunInProcess(fake, "/R"), 99);
    EXPECT_TRUE(fake.console.ends_with("\a\a\r\n" + failure.message + "\r\n")) << fake.console;
    EXPECT_EQ(fake.console.find("Updating"), std::string::npos);
    EXPECT_EQ(HostFiles(fake), Before());
    EXPECT_EQ(fake.calls[Call::Write], 0);
    if (failure.message.find("NAMES") != std::string::npos) {
      EXPECT_EQ(fake.calls[Call::Append], 0) << "a line appended to a file of the node";
    }
    // An entry whose flush failed may be there, but no outcome follows it.
    if (fake.HasFile(Journal)) {
      EXPECT_TRUE(LinesOfType(JournalLines(Text(fake.FileBytes(Journal))), "outcome").empty());
    }
    if (fake.HasFile("D:\\LOGS\\JOURNAL")) {
      EXPECT_EQ(Text(fake.FileBytes("D:\\LOGS\\JOURNAL")), "earlier\n");
    }
  }
}

TEST_F(JournalTest, HowTheWriteBackEndedFollowsItsEntry) {
  // A write of EXTUSER fails: USERS is written, EXTUSER was being written.
  FakeDos stopped;
  Prepare(stopped);
  stopped.Fail(Call::Write, dos_error::DiskFull, -1, "C:\\PCB\\EXTUSER");
  stopped.hostErrorText = "No space left on device";
  EXPECT_EQ(RunInProcess(stopped, "/R"), 99);
  std::vector<JournalLine> lines = JournalLines(Text(stopped.FileBytes(Journal)));
  ASSERT_EQ(lines.size(), 2u);
  const nlohmann::json& outcome = lines[1].json;
  EXPECT_EQ(outcome["entry"], lines[0].offset);
  EXPECT_EQ(outcome["outcome"], "stopped");
  EXPECT_EQ(outcome["message"], "WRITE FAILURE, FN=C:\\PCB\\EXTUSER AX=65535 CX=119");
  EXPECT_EQ(outcome["written"], nlohmann::json({"USERS"}));
  EXPECT_EQ(outcome["writing"], "EXTUSER");

  // A host file's own failure keeps its message as it is, whatever the
  // host said.
  EXPECT_TRUE(stopped.console.ends_with("\a\a\r\nWRITE FAILURE, FN=C:\\PCB\\EXTUSER AX=65535 CX=119\r\n"))
      << stopped.console;
}

// The journal fails after the write-back completed: the host's files are
// written whole, so the run ends as a success, with one warning line after
// the last status line, and the journal holds the entry (flushed before any
// host write) and the outcome as far as it got.
TEST_F(JournalTest, AJournalThatFailsAfterACompleteWriteBackOnlyWarns) {
  FakeDos off;
  Prepare(off, "");
  ASSERT_EQ(RunInProcess(off, "/R"), 0);
  const JournalFailure failures[] = {
      {"the outcome cannot be appended",
       [](FakeDos& f) {
         f.Fail(Call::Append, dos_error::None, 1);
         f.Fail(Call::Append, dos_error::DiskFull, 1);
       },
       "JOURNAL WRITE FAILURE, FN=C:\\PCB\\JOURNAL DOS ERROR=39"},
      {"the outcome's flush fails",
       [](FakeDos& f) {
         f.Fail(Call::Commit, dos_error::None, 1, Journal);
         f.Fail(Call::Commit, dos_error::WriteFault, 1, Journal);
         f.hostErrorText = "Input/output error";
       },
       "JOURNAL FLUSH FAILURE, FN=C:\\PCB\\JOURNAL DOS ERROR=29 (Input/output error)"},
      {"the close fails", [](FakeDos& f) { f.Fail(Call::Close, dos_error::WriteFault, 1, Journal); },
       "JOURNAL CLOSE FAILURE, FN=C:\\PCB\\JOURNAL DOS ERROR=29"},
  };
  for (const JournalFailure& failure : failures) {
    SCOPED_TRACE(failure.what);
    FakeDos fake;
    Prepare(fake);
    failure.script(fake);
    EXPECT_EQ(RunInProcess(fake, "/R"), 0);
    EXPECT_EQ(fake.console, off.console + failure.message +
                                ": the write-back completed; its outcome may be missing from the journal\r\n");
    EXPECT_EQ(HostFiles(fake), HostFiles(off));
    std::vector<JournalLine> lines = JournalLines(Text(fake.FileBytes(Journal)));
    ASSERT_GE(lines.size(), 1u);
    EXPECT_EQ(lines[0].json["type"], "write-back");
    EXPECT_EQ(lines.size(), failure.message.find("WRITE") == std::string::npos ? 2u : 1u);
  }
}

// The entry is flushed before the first host write wherever the journal
// lies; the outcome only where other machines may append to it as well.
TEST_F(JournalTest, OnAVolumeOfThisMachineAloneOnlyTheEntryIsFlushed) {
  for (bool local : {false, true}) {
    SCOPED_TRACE(local ? "local volume" : "shared volume");
    FakeDos fake;
    Prepare(fake);
    fake.localVolume = local;
    // A flush that fails after the entry's: the outcome's, where it has one.
    fake.Fail(Call::Commit, dos_error::None, 1, Journal);
    fake.Fail(Call::Commit, dos_error::WriteFault, 1, Journal);
    ASSERT_EQ(RunInProcess(fake, "/R"), 0) << fake.console;
    EXPECT_EQ(fake.flushes, local ? 1 : 2);
    EXPECT_EQ(fake.console.find("JOURNAL FLUSH FAILURE") == std::string::npos, local) << fake.console;
    std::vector<JournalLine> lines = JournalLines(Text(fake.FileBytes(Journal)));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].json["outcome"], "completed");
  }
  FakeDos entryFails;
  Prepare(entryFails);
  entryFails.localVolume = true;
  entryFails.Fail(Call::Commit, dos_error::WriteFault, 1, Journal);
  EXPECT_EQ(RunInProcess(entryFails, "/R"), 99);
  EXPECT_EQ(HostFiles(entryFails), Before());
}

// Another file takes a host file's name once the entry is made, as when a
// file is put in its place: the write-back stops before writing it, the
// files before it are whole and it and those after it untouched, and the
// outcome names the stop.
class ReplacedAfterTheEntry final : public ForwardingDos {
 public:
  ReplacedAfterTheEntry(FakeDos& fake, std::string victim) : ForwardingDos(fake), fake_(fake), victim_(std::move(victim)) {}
  uint16_t AppendLocked(DosHandle handle, const void* buffer, uint32_t count, uint64_t& offset,
                        bool& flushFailed, AppendFlush flush = AppendFlush::Always) override {
    uint16_t error = inner_.AppendLocked(handle, buffer, count, offset, flushFailed, flush);
    fake_.SameFileAs(victim_, "C:\\PCB\\PUT-IN-ITS-PLACE");
    return error;
  }
  [[noreturn]] void Terminate(int exitCode) override { throw exitCode; }

 private:
  FakeDos& fake_;
  std::string victim_;
};

TEST_F(JournalTest, AHostFileReplacedAfterTheEntryIsNotWritten) {
  FakeDos completed;
  Prepare(completed);
  ASSERT_EQ(RunInProcess(completed, "/R"), 0);
  for (size_t replaced = 0; replaced < HostNames.size(); ++replaced) {
    const std::string& victim = HostNames[replaced];
    SCOPED_TRACE(victim);
    FakeDos fake;
    Prepare(fake);
    ReplacedAfterTheEntry dos(fake, victim);
    int exitCode = -1;
    try {
      RunZibrel(dos, {"/R"});
    } catch (int code) {
      exitCode = code;
    }
    UseDosServices(fake);
    EXPECT_EQ(exitCode, 99);
    const std::string message = "HOST FILE REPLACED SINCE THE JOURNAL'S ENTRY, NOT WRITTEN, FN=" + victim;
    EXPECT_TRUE(fake.console.ends_with(message + "\r\n")) << fake.console;
    const char* const files[] = {"USERS", "EXTUSER", "USERS.INF"};
    nlohmann::json written = nlohmann::json::array();
    for (size_t i = 0; i < HostNames.size(); ++i) {
      const std::map<std::string, std::string> want = i < replaced ? HostFiles(completed) : Before();
      EXPECT_EQ(Text(fake.FileBytes(HostNames[i])), want.at(HostNames[i])) << HostNames[i];
      if (i < replaced) written.push_back(files[i]);
    }
    std::vector<JournalLine> lines = JournalLines(Text(fake.FileBytes(Journal)));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].json["outcome"], "stopped");
    EXPECT_EQ(lines[1].json["message"], message);
    EXPECT_EQ(lines[1].json["written"], written);
  }
}

// The journal's times say how local time stands to UTC.
TEST(JournalTimeTest, CarriesTheOffsetFromUtc) {
  const std::pair<int16_t, std::string> offsets[] = {
      {0, "+00:00"}, {60, "+01:00"}, {-330, "-05:30"}, {-600, "-10:00"}, {825, "+13:45"}};
  for (const auto& [minutes, text] : offsets) {
    DosDateTime t{2026, 12, 24, 4, 23, 19, 18, minutes};
    EXPECT_EQ(JournalTime(t), "2026-12-24T23:19:18" + text);
  }
}

TEST(JsonLineTest, TextsKeepEveryByteAndBytesGoAsHex) {
  const std::pair<std::string, std::string> texts[] = {
      {"plain", "\"plain\""},
      {"a \"quoted\" \\ back", R"("a \"quoted\" \\ back")"},
      {"nul\0tab\t"s, R"("nul\u0000tab\u0009")"},
      {"D\x84R\x94MZ\x7F", R"("D\u0084R\u0094MZ\u007f")"},
  };
  for (const auto& [bytes, json] : texts) {
    EXPECT_EQ(JsonString(bytes), json);
    // A reader gets the bytes back as code points of the same numbers.
    std::string utf8 = nlohmann::json::parse(JsonLine().Text("t", bytes).Object())["t"];
    std::string back;
    for (size_t i = 0; i < utf8.size(); ++i) {
      unsigned char c = utf8[i];
      back += c < 0x80 ? char(c) : char((c & 0x1F) << 6 | (utf8[++i] & 0x3F));
    }
    EXPECT_EQ(back, bytes);
  }
  const Byte raw[] = {0x00, 0x7F, 0xA5, 0xFF};
  EXPECT_EQ(JsonLine().Hex("h", raw).Number("n", -3).Unsigned("u", 4294967296u).TextList("l", {"a", "b"}).Line(),
            "{\"h\":\"007fa5ff\",\"n\":-3,\"u\":4294967296,\"l\":[\"a\",\"b\"]}\n");
  // Arrays and objects written in place, and the checksum summed as the
  // line was written.
  JsonLine nested;
  nested.OpenArray("a").OpenObject().Number("x", 1).Close().OpenObject().Close().Close();
  nested.OpenObject("o").Text("t", "v").Close().Number("n", 2);
  const std::string body = R"({"a":[{"x":1},{}],"o":{"t":"v"},"n":2)";
  EXPECT_EQ(nested.Object(), body + "}");
  EXPECT_EQ(std::move(nested).Sealed(",\"c\":\""), body + ",\"c\":\"" + Crc32cHex(body) + "\"}\n");
}

}  // namespace
}  // namespace zibrel::test
