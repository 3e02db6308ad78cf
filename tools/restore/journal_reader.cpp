/*
 * Turns the text of a write-back journal into entries, damaged entries, problems and notes.
 * ParseJournal walks the lines once, judges each by its format number and checksum, and hands
 * sound ones to helpers that fill the structs from JSON. Outcomes and restore links wait until the
 * walk ends, because they are matched against the finished entry list. Whole and damaged entry
 * lines draw their numbers from one counter, lastNumber, so both lists stay sorted for the binary
 * search behind EntryNumbered and DamagedNumbered. ReadJournal puts the file reading, through the
 * DOS services, in front of the same parse.
 */
#include "tools/restore/journal_reader.h"

#include <algorithm>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "common/crc32c.h"
#include "fileio/direct_io.h"
#include "fileio/journal_file.h"
#include "platform/dos_services.h"

namespace zibrel::restore {

namespace {

using Json = nlohmann::json;

// The journal writes each byte of a text as the code point of its number.
std::string BytesOfText(const std::string& utf8) {
  std::string bytes;
  for (size_t i = 0; i < utf8.size(); ++i) {
    auto c = static_cast<unsigned char>(utf8[i]);
    // A two-byte UTF-8 sequence folds back into one byte: C2 82 gives (02 << 6) | 02 = 82 hex. The
    // ++i consumes the second byte, and the length test keeps a lead byte at the very end from
    // reading past the text.
    if (c >= 0xC0 && c < 0xE0 && i + 1 < utf8.size()) {
      bytes += static_cast<char>((c & 0x1F) << 6 | (static_cast<unsigned char>(utf8[++i]) & 0x3F));
    } else {
      bytes += static_cast<char>(c);
    }
  }
  return bytes;
}

// Takes lower-case digits only, two to a byte: "0a1f" gives 0A 1F, while "0A" fails. An empty
// string is a valid empty list. On a bad digit `bytes` keeps what was decoded so far, so callers
// must drop it when this returns false.
bool FromHex(const Json& value, std::vector<Byte>& bytes) {
  if (!value.is_string()) return false;
  const std::string& hex = value.get_ref<const std::string&>();
  if (hex.size() % 2) return false;
  bytes.clear();
  auto digit = [](char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
  };
  for (size_t i = 0; i < hex.size(); i += 2) {
    int high = digit(hex[i]), low = digit(hex[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes.push_back(static_cast<Byte>(high << 4 | low));
  }
  return true;
}

std::string TextOf(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? BytesOfText(it->get<std::string>()) : std::string();
}

// A place lies within what a DOS file can hold: its offset and its end are
// file positions, so no sum or product of them later can overflow.
bool PlaceInRange(const Record& r) {
  // The size is compared first so that the unsigned subtraction cannot wrap below zero. A place
  // may end exactly at the limit.
  return r.after.size() <= DosPositionLimit && r.offset <= DosPositionLimit - r.after.size();
}

bool TakeRecord(const Json& r, Record& out) {
  if (!r.is_object() || !r.contains("offset") || !r["offset"].is_number_unsigned()) return false;
  out.file = TextOf(r, "file");
  out.name = TextOf(r, "name");
  out.part = TextOf(r, "part");
  out.offset = r["offset"].get<uint64_t>();
  // A missing "before" or "after" becomes a JSON null, which FromHex refuses. `before` may be
  // shorter than `after`, where the file ended inside the place, but not longer; the range check
  // therefore needs only `after`, and runs once both are decoded.
  return !out.name.empty() && FromHex(r.value("before", Json()), out.before) &&
         FromHex(r.value("after", Json()), out.after) && out.before.size() <= out.after.size() &&
         PlaceInRange(out);
}

// The record number as the writer keeps it: a signed 32-bit number.
bool TakeUserRecNo(const Json& j, int64_t& recNo) {
  // A missing or non-integer number leaves recNo as it was and is no error; only an integer
  // outside 32 bits makes the entry unreadable.
  if (!j.contains("userRecNo")) return true;
  const Json& n = j["userRecNo"];
  if (!n.is_number_integer()) return true;
  // Unsigned values are tested as unsigned: 18446744073709551615 read as int64_t would turn into
  // -1 and pass for a record number in range.
  if (n.is_number_unsigned() ? n.get<uint64_t>() > uint64_t{INT32_MAX}
                             : n.get<int64_t>() < INT32_MIN || n.get<int64_t>() > INT32_MAX)
    return false;
  recNo = n.get<int64_t>();
  return true;
}

bool TakeFile(const Json& f, FileId& out) {
  if (!f.is_object() || !f.contains("device") || !f["device"].is_number_unsigned() ||
      !f.contains("index") || !f["index"].is_number_unsigned())
    return false;
  out.file = TextOf(f, "file");
  out.name = TextOf(f, "name");
  out.path = TextOf(f, "path");
  out.identity = {f["device"].get<uint64_t>(), f["index"].get<uint64_t>()};
  return !out.file.empty() && !out.name.empty();
}

bool TakeRestoredFields(const Json& list, Entry& e) {
  if (!list.is_array()) return false;
  // Built aside and assigned only when the whole list is good, so e.restoredFields stays unset
  // unless the line carries a valid list. An empty list is set, and so differs from none.
  std::vector<RestoredPlace> places;
  for (const Json& p : list) {
    if (!p.is_object() || !p.contains("offset") || !p["offset"].is_number_unsigned() || !p.contains("fields") ||
        !p["fields"].is_array())
      return false;
    RestoredPlace place{TextOf(p, "file"), p["offset"].get<uint64_t>(), {}};
    for (const Json& f : p["fields"]) {
      if (!f.is_string()) return false;
      place.fields.push_back(BytesOfText(f.get<std::string>()));
    }
    places.push_back(std::move(place));
  }
  e.restoredFields = std::move(places);
  return true;
}

// Fills `e` as it goes and may return false half way, so the caller has to discard the entry then.
// Only "records" is required; other members may be missing, but one that is present with the wrong
// shape mostly fails the entry, since a partly understood entry must not pass for a whole one.
bool TakeEntry(const Json& j, Entry& e) {
  e.type = TextOf(j, "type");
  e.time = TextOf(j, "time");
  e.node = TextOf(j, "node");
  e.tpa = TextOf(j, "tpa");
  e.userName = TextOf(j, "userName");
  if (!TakeUserRecNo(j, e.userRecNo)) return false;
  e.id = TextOf(j, "id");
  // This offset is provisional: when the line also has a "restoresId", ParseJournal replaces it
  // once all entries are known.
  if (j.contains("restores") && j["restores"].is_number_unsigned()) e.restores = j["restores"].get<uint64_t>();
  if (j.contains("mapTree")) {
    if (!j["mapTree"].is_array()) return false;
    for (const Json& tree : j["mapTree"]) {
      if (!tree.is_object()) return false;
      e.mappedTrees.emplace_back(TextOf(tree, "from"), TextOf(tree, "to"));
    }
  }
  if (j.contains("usersInfHeader") && !FromHex(j["usersInfHeader"], e.usersInfHeader)) return false;
  if (j.contains("tpaEntry") && !FromHex(j["tpaEntry"], e.tpaEntry)) return false;
  if (j.contains("files")) {
    if (!j["files"].is_array()) return false;
    for (const Json& f : j["files"]) {
      FileId id;
      if (!TakeFile(f, id)) return false;
      e.files.push_back(std::move(id));
    }
  }
  if (j.contains("restoredFields") && !TakeRestoredFields(j["restoredFields"], e)) return false;
  if (!j.contains("records") || !j["records"].is_array()) return false;
  for (const Json& r : j["records"]) {
    Record record;
    if (!TakeRecord(r, record)) return false;
    e.records.push_back(std::move(record));
  }
  return true;
}

Outcome TakeOutcome(const Json& j) {
  Outcome o;
  o.time = TextOf(j, "time");
  // Any other word, or none, counts as not completed.
  o.completed = TextOf(j, "outcome") == "completed";
  o.message = TextOf(j, "message");
  o.writing = TextOf(j, "writing");
  if (j.contains("written") && j["written"].is_array())
    for (const Json& f : j["written"])
      if (f.is_string()) o.written.push_back(f.get<std::string>());
  return o;
}

// A line of format 2 on ends with its checksum; one of format 1 has none.
// A line cut short ends inside its checksum member, or before it.
enum class Seal { None, Good, Broken, Cut };
Seal SealOf(std::string_view line) {
  // Searches from the end, because the checksum is the last member and the same characters could
  // occur earlier in the line.
  const size_t at = line.rfind(ChecksumKey);
  if (at == std::string_view::npos) return Seal::None;
  const std::string_view rest = line.substr(at + ChecksumKey.size());
  // Cut means that what is left could be the beginning of a proper ending: up to 8 hexadecimal
  // digits, then perhaps the quote. `3fa` is Cut, and so is nothing at all; `3fx` is Broken, as
  // its first wrong character stands at 2, before the end at 3.
  if (rest.size() < 10 && rest.find_first_not_of("0123456789abcdef") >= std::min<size_t>(rest.size(), 8) &&
      (rest.size() <= 8 || rest[8] == '"'))
    return Seal::Cut;
  // A whole ending is exactly 8 digits, a quote and a brace, 10 characters; one more character
  // after the brace already makes it Broken. The checksum covers the text before ChecksumKey, not
  // the key itself.
  if (rest.size() != 10 || rest.substr(8) != "\"}") return Seal::Broken;
  return Crc32cHex(line.substr(0, at)) == rest.substr(0, 8) ? Seal::Good : Seal::Broken;
}

// The start of a journal line that was never finished: it does not parse,
// and it holds no whole checksum member.
bool IsTorn(const Json& j, Seal seal, std::string_view line) {
  return j.is_discarded() && (seal == Seal::None || seal == Seal::Cut) && line.starts_with("{");
}

// Whether a line that cannot be read held an entry: any line but a blank
// one and one whose type says it is an outcome. An entry line keeps its
// place in the numbering whatever became of its bytes.
bool IsEntryLine(std::string_view line) {
  if (line.find_first_not_of(" \t\r") == std::string_view::npos) return false;
  constexpr std::string_view TypeKey = "\"type\":\"";
  const size_t type = line.find(TypeKey);
  // A line whose type cannot be found counts as an entry, so damage to the type itself does not
  // shift the numbers after it.
  return type == std::string_view::npos || !line.substr(type + TypeKey.size()).starts_with("outcome\"");
}

// The id a line shows, read from its text alone: a damaged line may not parse.
std::string IdShownIn(std::string_view line) {
  constexpr std::string_view IdKey = ",\"id\":\"";
  const size_t at = line.find(IdKey);
  if (at == std::string_view::npos) return "";
  std::string_view rest = line.substr(at + IdKey.size());
  return std::string(rest.substr(0, std::min(rest.find_first_not_of("0123456789abcdef"), rest.size())));
}

}  // namespace

// Each line meets the tests in a fixed order: unfinished, torn, failed checksum, unknown form,
// then outcome or entry. The order matters, as a torn line would also fail the later tests and be
// counted as damage. Unfinished and torn lines take no number.
Journal ParseJournal(std::string_view text) {
  Journal journal;
  struct Named {
    uint64_t offset;
    std::string entryId;  // where the outcome has one, it names the entry
    Outcome outcome;
  };
  std::vector<Named> outcomes;
  std::vector<std::pair<size_t, std::string>> restoresIds;  // entry index, id it restores
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    bool ended = end != std::string_view::npos;
    if (!ended) end = text.size();
    std::string_view line = text.substr(at, end - at);
    std::string where = "line at byte " + std::to_string(at);
    auto damaged = [&journal, at, line](Problem problem) {
      // Only lines that may have held an entry take a number; a blank line or a damaged outcome is
      // reported as a problem alone. The text is copied here before `problem` is moved from below.
      if (IsEntryLine(line))
        journal.damaged.push_back({++journal.lastNumber, at, IdShownIn(line), problem.text});
      journal.problems.push_back(std::move(problem));
    };
    // Parses without exceptions: a bad line gives a discarded value, which is no object, so its
    // version becomes 0 and it cannot count as known.
    Json j = Json::parse(line, nullptr, false);
    const int64_t version = j.is_object() && j.contains("journal") && j["journal"].is_number_integer()
                                ? j["journal"].get<int64_t>()
                                : 0;
    const Seal seal = SealOf(line);
    bool known = (version == 1 && seal == Seal::None) || (version == 2 && seal == Seal::Good);
    if (!ended) {
      journal.notes.push_back({"line-being-written", where + " has no line end yet: a write-back is "
                                                             "still appending it, so it is not read"});
    } else if (IsTorn(j, seal, line)) {
      journal.notes.push_back({"line-torn", where + " is torn: its writer died while appending it, "
                                                    "before any host write; it is never applied"});
    } else if (version == 2 && seal != Seal::Good) {
      damaged({"line-checksum-fails", where + " is not the line that was written: its checksum fails"});
    } else if (!known) {
      damaged({"line-not-whole", where + " is not a whole journal line"});
    } else if (TextOf(j, "type") == "outcome") {
      if (j.contains("entry") && j["entry"].is_number_unsigned())
        outcomes.push_back({j["entry"].get<uint64_t>(), TextOf(j, "entryId"), TakeOutcome(j)});
      else
        journal.problems.push_back({"outcome-names-no-entry", where + " is an outcome that names no entry"});
    } else {
      Entry e;
      e.offset = at;
      if (TakeEntry(j, e) && (e.type == "write-back" || e.type == "restore")) {
        e.number = ++journal.lastNumber;
        // Keeps the index the entry is about to get, not a pointer, because `entries` may
        // reallocate as it grows.
        if (std::string id = TextOf(j, "restoresId"); !id.empty()) restoresIds.emplace_back(journal.entries.size(), id);
        journal.entries.push_back(std::move(e));
      } else {
        damaged({"entry-not-whole", where + " is not a whole entry"});
      }
    }
    // For a last line without a line end this steps past the end of the text, which stops the
    // loop.
    at = end + 1;
  }
  // An id names its entry wherever a stale size or a rotation put the line;
  // a line without one names it by the offset it was written at.
  auto entryNamed = [&journal](const std::string& id, uint64_t offset) {
    return std::find_if(journal.entries.begin(), journal.entries.end(), [&](const Entry& e) {
      return id.empty() ? e.offset == offset : e.id == id;
    });
  };
  for (auto& [index, id] : restoresIds) {
    auto it = entryNamed(id, 0);
    // An id that matches no whole entry clears the link, even if the line also gave an offset,
    // rather than leave it pointing at some other entry.
    journal.entries[index].restores =
        it != journal.entries.end() ? std::optional<uint64_t>(it->offset) : std::nullopt;
  }
  for (Named& named : outcomes) {
    auto it = entryNamed(named.entryId, named.offset);
    const std::string which = named.entryId.empty() ? "at byte " + std::to_string(named.offset) : named.entryId;
    // An outcome whose entry line was damaged ends up here too, since only whole entries are
    // searched. When two outcomes name one entry, the first in the journal stays.
    if (it == journal.entries.end())
      journal.problems.push_back({"outcome-names-no-entry", "an outcome names no entry " + which});
    else if (it->outcome)
      journal.problems.push_back({"outcome-names-an-entry-twice",
                                  "two outcomes name entry " + std::to_string(it->number) + " (" + which + ")"});
    else
      it->outcome = std::move(named.outcome);
  }
  return journal;
}

uint16_t ReadJournalText(std::string_view name, std::string& text) {
  DosHandle handle = NoHandle;
  // Denies nothing to other openers, so that a node can go on appending while the journal is read;
  // the line it may be writing is what ParseJournal notes as unfinished.
  uint16_t error = Dos().OpenFile(name, AccessReadOnly | ShareDenyNone, handle);
  if (error != dos_error::None) return error;
  std::vector<Byte> chunk(1 << 20);
  for (;;) {
    Transfer t = DirectRead(handle, chunk);
    text.append(reinterpret_cast<const char*>(chunk.data()), t.done);
    if (t.error != dos_error::None) error = t.error;
    // A short read marks the end of the file. A file of exactly 1 MiB fills the first chunk and
    // takes a second, empty read to finish. Bytes that arrived along with an error are still
    // appended.
    if (t.error != dos_error::None || t.done < chunk.size()) break;
  }
  Dos().CloseFile(handle);
  return error;
}

uint16_t ReadJournal(std::string_view name, Journal& journal) {
  std::string text;
  uint16_t error = ReadJournalText(name, text);
  // On an error the caller's journal is left untouched.
  if (error == dos_error::None) journal = ParseJournal(text);
  return error;
}

namespace {

// Needs ascending numbers, which ParseJournal gives both lists. A number is no index: if the
// second of three entry lines is damaged, `entries` holds 1 and 3 and `damaged` holds 2. The
// pointer returned lasts only as long as the vector is unchanged.
template <typename Numbered>
const Numbered* FindNumbered(const std::vector<Numbered>& all, size_t number) {
  auto it = std::lower_bound(all.begin(), all.end(), number,
                             [](const Numbered& n, size_t wanted) { return n.number < wanted; });
  return it != all.end() && it->number == number ? &*it : nullptr;
}

}  // namespace

const Entry* EntryNumbered(const Journal& journal, size_t number) { return FindNumbered(journal.entries, number); }

const DamagedEntry* DamagedNumbered(const Journal& journal, size_t number) {
  return FindNumbered(journal.damaged, number);
}

// An empty prefix matches nothing, not everything. More than one number in the result means the
// prefix is ambiguous. The sort merges the two lists back into journal order.
std::vector<size_t> NumbersWithIdPrefix(const Journal& journal, std::string_view prefix) {
  std::vector<size_t> numbers;
  for (const Entry& e : journal.entries)
    if (!prefix.empty() && e.id.starts_with(prefix)) numbers.push_back(e.number);
  for (const DamagedEntry& d : journal.damaged)
    if (!prefix.empty() && d.id.starts_with(prefix)) numbers.push_back(d.number);
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

// Finds whole entries only; an offset where a damaged line begins gives nullptr.
const Entry* EntryAt(const Journal& journal, uint64_t offset) {
  for (const Entry& e : journal.entries)
    if (e.offset == offset) return &e;
  return nullptr;
}

}  // namespace zibrel::restore
