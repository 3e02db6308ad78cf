// zibrel-restore over any journal, on the node that two journalled door
// cycles left: the journal is what a buggy writer, a person with an editor
// or a damaged disk left, so it is read as outside input. Whatever it holds:
// - listing it and showing its entries change no file;
// - an entry is taken only from a whole line: one whose checksum holds,
//   or one of the older format, which has none;
// - an entry the checks refuse writes nothing, neither a host file nor the
//   journal;
// - a restore writes only the places of the entries it restored, in the
//   files those entries recorded, and each byte it writes is a byte one of
//   them held before; every other file (PCBOARD.DAT, PCBOARD.SYS, USERS.SYS,
//   a file beside them that holds what an entry wrote) keeps every byte, and
//   the journal only grows.
//
// Input: options (bit 0: every line that ends in a checksum member gets
// its checksum made anew, as an editor that knows the format would leave
// it; bits 1-2: how the restore runs: 0 --apply of every entry, 1 --apply
// of the write-backs of the TPA MYDOOR since 1970, 2 and 3 each entry on
// its own through the library; bit 3: --field "Security level"), then the
// journal.
#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "common/crc32c.h"
#include "fileio/journal_file.h"
#include "fuzz_node.h"
#include "tools/restore/journal_reader.h"
#include "tools/restore/report.h"
#include "tools/restore/restore.h"

namespace zibrel::fuzz {
namespace {

using Files = std::map<std::string, ByteVector>;

const JournalledNode& Node() {
  static const JournalledNode node = JournalledCycles();
  return node;
}

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
std::string UpperCase(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), Upper);
  return s;
}

Files Snapshot(const test::FakeDos& fake) {
  Files files;
  for (const HostFile& f : Node().files) files[f.dosName] = fake.FileBytes(f.dosName);
  files[JournalDosName] = fake.FileBytes(JournalDosName);
  return files;
}

// The line with the CRC-32C of its bytes before its checksum member.
std::string Resealed(std::string_view line) {
  const size_t at = line.rfind(ChecksumKey);
  if (at == std::string_view::npos) return std::string(line);
  return std::string(line.substr(0, at + ChecksumKey.size())) + Crc32cHex(line.substr(0, at)) + "\"}";
}

std::string EveryLineResealed(const std::string& text) {
  std::string out;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) return out + Resealed(std::string_view(text).substr(at));
    out += Resealed(std::string_view(text).substr(at, end - at)) + "\n";
    at = end + 1;
  }
  return out;
}

// The offsets of the lines an entry may come from: sealed by their own
// checksum, or with no checksum member at all (the older format). Worked
// out here from the line's bytes, not by the reader.
std::set<uint64_t> WholeLines(const std::string& text) {
  std::set<uint64_t> whole;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) break;  // a line being written is never read
    std::string_view line = std::string_view(text).substr(at, end - at);
    const size_t seal = line.rfind(ChecksumKey);
    if (seal == std::string_view::npos || Resealed(line) == line) whole.insert(at);
    at = end + 1;
  }
  return whole;
}

// What the entries that were restored allow a file to hold afterwards, byte
// by byte: what it held, or a before-byte of a place of one of them in a
// file its entry recorded.
struct Allowed {
  std::map<std::string, std::map<uint64_t, std::set<uint8_t>>> bytes;  // by upper-case DOS name
  void Add(const restore::Entry& e) {
    for (const restore::Record& r : e.records) {
      // An entry of the older format records no files: it may write none.
      const bool recorded = std::any_of(e.files.begin(), e.files.end(), [&](const restore::FileId& f) {
        return f.file == r.file && f.name == r.name;
      });
      if (!recorded) continue;
      for (size_t i = 0; i < r.before.size(); ++i) bytes[UpperCase(r.name)][r.offset + i].insert(r.before[i]);
    }
  }
};

void RequireOnlyAllowedChanges(const Files& before, const Files& after, const Allowed& allowed) {
  for (const auto& [name, was] : before) {
    const ByteVector& now = after.at(name);
    if (name == "PCBOARD.DAT" || name == "PCBOARD.SYS" || name == UsersSysDosName)
      Require(now == was, "a restore wrote the node's " + name);
    if (name == JournalDosName) {
      Require(now.size() >= was.size() && std::equal(was.begin(), was.end(), now.begin()),
              "the journal changed other than by appending");
      continue;
    }
    Require(now.size() == was.size(), "a restore changed the size of " + name);
    auto file = allowed.bytes.find(UpperCase(name));
    for (size_t i = 0; i < was.size(); ++i) {
      if (now[i] == was[i]) continue;
      Require(file != allowed.bytes.end(), "a restore wrote " + name + ", which no restored entry recorded");
      auto at = file->second.find(i);
      Require(at != file->second.end() && at->second.count(now[i]),
              "a restore wrote byte " + std::to_string(i) + " of " + name + " outside its entries' places");
    }
  }
}

restore::Host FakeHost(const test::FakeDos& fake) {
  restore::Host host;
  const std::string node = fake.currentDirectory;
  host.enter = [node](const std::string& dir) { return dir == node ? std::string() : "no such directory"; };
  return host;
}

restore::Options BaseOptions() {
  restore::Options o;
  o.journal = JournalDosName;
  o.json = true;
  return o;
}

// Listing and showing every entry write nothing.
void ShowEverything(test::FakeDos& fake, const restore::Journal& journal) {
  const Files before = Snapshot(fake);
  restore::Options list = BaseOptions();
  list.list = true;
  restore::Output out;
  restore::RunRestore(list, FakeHost(fake), out);
  restore::Options show = BaseOptions();
  for (const restore::Entry& e : journal.entries) show.entries.push_back({e.number, ""});
  for (const restore::DamagedEntry& d : journal.damaged) show.entries.push_back({d.number, ""});
  if (!show.entries.empty()) restore::RunRestore(show, FakeHost(fake), out);
  Require(Snapshot(fake) == before, "listing or showing entries wrote a file");
}

// The whole command, as a sysop gives it; the report says which entries it
// restored.
void ApplyByCommand(test::FakeDos& fake, const restore::Journal& journal, bool byFilter, bool field) {
  restore::Options o = BaseOptions();
  o.apply = true;
  if (byFilter) {
    o.filters.tpa = "MYDOOR";
    o.filters.since = 0;  // every entry's time read, however it is written
  } else {
    for (const restore::Entry& e : journal.entries) o.entries.push_back({e.number, ""});
    // A damaged line keeps its number and is given too: it is never applied.
    for (const restore::DamagedEntry& d : journal.damaged) o.entries.push_back({d.number, ""});
  }
  if (field) o.fields.push_back("Security level");
  if (o.entries.empty() && !byFilter) return;
  const Files before = Snapshot(fake);
  restore::Output out;
  restore::RunRestore(o, FakeHost(fake), out);
  const nlohmann::json report = nlohmann::json::parse(out.text, nullptr, false);
  Require(!report.is_discarded(), "the report is no JSON");
  Allowed allowed;
  if (report.contains("entries"))
    for (const auto& e : report["entries"]) {
      const bool restored = e.contains("result") && e["result"].value("outcome", "") != "refused";
      if (!restored) continue;
      const restore::Entry* entry = restore::EntryNumbered(journal, e["number"].get<size_t>());
      Require(entry != nullptr, "a damaged line was restored");
      allowed.Add(*entry);
    }
  RequireOnlyAllowedChanges(before, Snapshot(fake), allowed);
}

// Each entry through the library: a refusal writes nothing at all.
void ApplyOneByOne(test::FakeDos& fake, const restore::Journal& journal, bool field) {
  restore::CheckOptions options;
  if (field) options.fields.push_back("Security level");
  options.journal = &journal;
  options.journalName = JournalDosName;
  for (auto it = journal.entries.rbegin(); it != journal.entries.rend(); ++it) {
    const Files before = Snapshot(fake);
    const restore::EntryCheck check = restore::CheckEntry(*it, options);
    const restore::RestoreResult result = restore::ApplyEntry(*it, check, JournalDosName);
    if (!restore::Restorable(check)) {
      Require(!result.done && !result.wrote, "a refused entry was restored");
      Require(Snapshot(fake) == before, "a refused entry wrote a file");
      continue;
    }
    Allowed allowed;
    allowed.Add(*it);
    RequireOnlyAllowedChanges(before, Snapshot(fake), allowed);
  }
}

}  // namespace
}  // namespace zibrel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zibrel;
  using namespace zibrel::fuzz;
  const JournalledNode& node = Node();
  InputParts in(data, size);
  const uint8_t options = in.Byte();
  const ByteVector rest = in.Rest();
  std::string text(rest.begin(), rest.end());
  if (options & 1) text = EveryLineResealed(text);

  const restore::Journal journal = restore::ParseJournal(text);
  const std::set<uint64_t> whole = WholeLines(text);
  for (const restore::Entry& e : journal.entries)
    Require(whole.count(e.offset) == 1, "an entry was taken from a line that is not whole");

  test::FakeDos fake;
  for (const HostFile& f : node.files) fake.AddFile(f.dosName, f.bytes);
  fake.AddFile(JournalDosName, text);
  fake.SetEnvironment("EXTUSER", ExtUserDosName);
  StartLayers(fake);
  ShowEverything(fake, journal);
  const bool field = options & 8;
  switch ((options >> 1) & 3) {
    case 0: ApplyByCommand(fake, journal, false, field); break;
    case 1: ApplyByCommand(fake, journal, true, field); break;
    default: ApplyOneByOne(fake, journal, field); break;
  }
  return 0;
}
