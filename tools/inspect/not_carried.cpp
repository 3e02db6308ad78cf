/*
 * Finds the values in a door's USERS.SYS that a write-back loses or alters, by comparing three
 * images: the door's, one built from the host files before the write-back and one built after it.
 * CompareDoorFile gathers header, record and table fields by their offsets in the file, drops
 * those where the door agrees with either built image, and pairs the rest with a reason from Why,
 * or from WhyBit for conference bit sets. BuildUsersSysNow makes a built image by running the
 * driver's own steps; it replaces the door's file, so the door's bytes have to be read before it
 * is called.
 */
#include "tools/inspect/not_carried.h"

#include <algorithm>
#include <map>
#include <optional>

#include "common/run_state.h"
#include "console/console.h"
#include "doorfile/users_sys.h"
#include "driver/zibrel.h"
#include "fileio/dos_layer.h"
#include "hostrecords/users.h"
#include "tools/inspect/node_files.h"

namespace zibrel::inspect {

namespace {

constexpr uint32_t ExtUserFirstConf = BaseConfs;

struct Placed {
  std::string part;
  ShownField field;
};

// The bytes of the field, when the image holds it whole.
std::optional<ConstBytes> WholeField(const ShownField& f, ConstBytes image) {
  if (f.field.End() > image.size()) return std::nullopt;
  return image.subspan(f.field.offset, f.field.width);
}

// Equal bytes are equal values; only fields whose bytes differ are decoded.
bool SameBytes(const ShownField& f, ConstBytes a, ConstBytes b) {
  std::optional<ConstBytes> x = WholeField(f, a), y = WholeField(f, b);
  return x && y && std::equal(x->begin(), x->end(), y->begin(), y->end());
}

// The value as the host can hold it: a door text is the text before its
// NUL, and the host's blank filling makes trailing blanks no part of it.
Json Comparable(const ShownField& f, ConstBytes image) {
  std::optional<ConstBytes> bytes = WholeField(f, image);
  // A cut field gives null, which equals no text, so a field missing from just one image counts as
  // different.
  if (!bytes) return nullptr;
  if (f.kind == Kind::NulText || f.kind == Kind::NulSecret) {
    // For "ANNA", two blanks, a NUL and leftovers, the first loop stops at 6, the second steps
    // back to 4, and ANNA is compared. Without a NUL the full width is taken; an all-blank field
    // ends up empty.
    size_t end = 0;
    while (end < bytes->size() && (*bytes)[end] != 0) ++end;
    while (end > 0 && (*bytes)[end - 1] == ' ') --end;
    return Printable(bytes->first(end));
  }
  return Show(f, image, ShowOptions{true}).json;
}

std::vector<bool> ConferenceBits(const ShownField& f, ConstBytes image) {
  std::vector<bool> bits(f.confLimit, false);
  if (std::optional<ConstBytes> bytes = WholeField(f, image))
    for (uint32_t n : ConferencesSet(*bytes, f.firstConf, f.confLimit)) bits[n] = true;
  return bits;
}

// Where the tables lie; two files with the same layout hold the same tables.
std::vector<std::pair<uint64_t, uint64_t>> TableLayout(ConstBytes image) {
  // Only the header is read, since it decides where the tables lie. Equal lists mean that an
  // offset points into the same table in both files.
  std::vector<std::pair<uint64_t, uint64_t>> layout;
  for (const ShownField& f : UsersSysTableFields(image.first(std::min(image.size(), UsersSysHeaderSize))))
    layout.emplace_back(f.field.offset, f.field.width);
  return layout;
}

std::string Fallback(bool inPart, const WriteBackSummary& run) {
  if (run.stopsPartway) return "zibrel /R stops before it writes this";
  return inPart ? "zibrel /R writes it back in the host's form" : "zibrel /R does not write it back";
}

// Why a field of the user record or a table entry does not stay as the door
// left it; the reasons are those of the write-back's mapping.
std::string Why(const Placed& p, bool inPart, ConstBytes door, const WriteBackSummary& run) {
  // The order matters: a run that wrote nothing explains a field whatever its key, and the header
  // is settled before the keys are looked at.
  if (!run.nothingWritten.empty()) return run.nothingWritten;
  if (p.part == "header") return "zibrel /R writes nothing of the header back";
  const std::string& key = p.field.key;
  static const std::map<std::string, std::string> Kept = {
      {"name", "the name only tells whose records these are: the host's stays"},
      {"lastCallDate", "zibrel /R keeps the host's date of the last call"},
      {"lastCallTime", "zibrel /R keeps the host's time of the last call"},
      {"expertMode", "zibrel /R keeps the host's expert mode"},
      {"lastScanDate", "zibrel /R keeps the host's date of the last scan"},
      {"subscriptionEnd", "zibrel /R keeps the host's subscription end"},
      {"usersInfRecNo", "the host's record numbers stay"},
      {"extUserRecNo", "the host's record numbers stay"},
      {"alwaysZero", "byte 201 is stored nowhere"},
      {"securityLevel", "the host keeps a security level in one byte, the value modulo 256"},
      {"laterSecurityLevel", "the host keeps a security level in one byte, the value modulo 256"},
      {"deleteMark", "the host keeps only whether the record is marked"},
  };
  // The keys must match those of the layouts exactly: one renamed there finds nothing here and
  // silently drops to the more general reasons below.
  if (auto found = Kept.find(key); found != Kept.end()) return found->second;
  if (key == "password") {
    if (door[p.field.field.offset] == 0) return "a password whose first byte is NUL leaves the host's password";
    return "the host keeps 12 characters, up to the first NUL";
  }
  if (p.part == "record" && p.field.kind == Kind::NulText)
    return "the host keeps " + std::to_string(p.field.field.width - 1) + " characters, blank-filled";
  // The number starts after the 9 characters of the prefix, so "lastRead.12" gives 12. stoul
  // throws when no number follows, so keys with this prefix have to carry one.
  if (key.starts_with("lastRead.") && std::stoul(key.substr(9)) < UsersRecordConfs)
    return "the USERS record keeps it as a 4-byte real, which rounds it";
  return Fallback(inPart, run);
}

std::string WhyBit(const ShownField& f, uint32_t conference, const WriteBackSummary& run) {
  if (!run.nothingWritten.empty()) return run.nothingWritten;
  if (f.key == "bitSet7") return "bit set 7 is stored nowhere";
  if (f.key == "bitSet6") {
    if (conference < ExtUserFirstConf) return "bit set 6 is stored for conferences from 40 on only";
    // With 10 entries EXTUSER covers conferences 40 to 49: 50 is the first to get this reason, and
    // the text names 49 as the last.
    if (conference >= ExtUserFirstConf + run.extEntries)
      return "bit set 6 is stored in EXTUSER, whose entries end at conference " +
             std::to_string(ExtUserFirstConf + run.extEntries - 1);
  }
  return Fallback(false, run);
}

// Works bit by bit, since conferences of one set can fail for different reasons. Each reason
// becomes one entry in the comparison, with its conferences in ascending order.
void CompareBits(const Placed& p, ConstBytes door, ConstBytes now, ConstBytes after, const WriteBackSummary& run,
                 const ShowOptions& options, Comparison& out) {
  const ShownField& f = p.field;
  std::vector<bool> d = ConferenceBits(f, door), b = ConferenceBits(f, now), a = ConferenceBits(f, after);
  std::map<std::string, std::vector<uint32_t>> byReason;
  for (uint32_t n = 0; n < f.confLimit; ++n) {
    bool kept = a[n];
    // EXTUSER holds these; a later USERS.SYS starts bit set 6 afresh.
    if (f.key == "bitSet6" && run.extUserWritten && n >= ExtUserFirstConf && n < ExtUserFirstConf + run.extEntries)
      kept = d[n];
    // A bit the door raised from 0 to 1 is passed over when the kept bit is 1 and listed when it
    // is 0.
    if (d[n] == b[n] || d[n] == kept) continue;
    byReason[WhyBit(f, n, run)].push_back(n);
  }
  for (auto& [why, conferences] : byReason)
    out.fields.push_back({p.part, f, Show(f, door, options), Show(f, now, options), Show(f, after, options), false,
                          std::move(conferences), why});
}

}  // namespace

Comparison CompareDoorFile(ConstBytes door, ConstBytes now, ConstBytes after, const WriteBackSummary& run,
                           const ShowOptions& options) {
  Comparison out;
  // The after image is not tested here: Comparable and ConferenceBits go through WholeField, so a
  // short one gives them null or unset bits.
  if (door.size() < UsersSysHeaderSize || now.size() < UsersSysHeaderSize) {
    out.notes.push_back("the door's USERS.SYS is shorter than its header: nothing of it is compared");
    return out;
  }
  std::vector<Placed> placed;
  for (const ShownField& f : UsersSysHeaderFields())
    if (f.kind != Kind::Updated) placed.push_back({"header", f});
  for (const ShownField& f : Shifted(UsersSysRecordFields(), UsersSysHeaderSize)) placed.push_back({"record", f});
  if (TableLayout(door) == TableLayout(now)) {
    // A table is split where the door's bytes differ from the build's.
    for (const ShownField& table : UsersSysTableFields(door.first(UsersSysHeaderSize))) {
      std::vector<uint64_t> differ;
      // A byte past the end of the built image counts as different; testing that first keeps
      // now[at] in range.
      for (uint64_t at = table.field.offset; at < table.field.End() && at < door.size(); ++at)
        if (at >= now.size() || door[at] != now[at]) differ.push_back(at);
      if (differ.empty() && table.field.End() <= door.size()) continue;
      if (differ.empty()) differ.push_back(table.field.offset);  // cut short: compared below
      for (const ShownField& f : ForChangesAt({table}, differ)) placed.push_back({"tables", f});
    }
  } else {
    out.notes.push_back("the door's USERS.SYS is laid out for other tables than the caller's: its tables are "
                        "not compared");
  }
  bool cut = false;
  for (const Placed& p : placed) {
    // Past this test a field lies whole in the door's image, which the password check in Why
    // relies on when it reads door directly.
    if (p.field.field.End() > door.size()) {
      cut = true;
      continue;
    }
    if (SameBytes(p.field, door, now)) continue;
    if (p.field.kind == Kind::ConfBits) {
      CompareBits(p, door, now, after, run, options, out);
      continue;
    }
    Json d = Comparable(p.field, door), b = Comparable(p.field, now), a = Comparable(p.field, after);
    // A field is dropped when the door left it as built or when its value came through. Security
    // level 300 over a host value of 10 comes back as 44 (300 modulo 256): the door's value
    // differs from both, and since 44 is not 10, inPart is true.
    if (d == b || d == a) continue;
    bool inPart = a != b;
    out.fields.push_back({p.part, p.field, Show(p.field, door, options), Show(p.field, now, options),
                          Show(p.field, after, options), inPart, {}, Why(p, inPart, door, run)});
  }
  if (cut)
    out.notes.push_back("the door's USERS.SYS ends after " + std::to_string(door.size()) +
                        " bytes: the fields beyond are not compared");
  return out;
}

// The state is static and outlives the call, so it is reset before use, and two calls must not run
// at once.
std::vector<Byte> BuildUsersSysNow() {
  static RunState state;
  state = RunState{};
  DosLayerInit();
  ResetFatalStops();
  // The door's USERS.SYS names the caller and the TPA, as for the write-back.
  StartUp(state, {"/R"});
  AnnounceAndReadHost(state);
  // A build before a door starts from an empty image.
  std::fill(state.usersSysHeader.begin(), state.usersSysHeader.end(), Byte{0});
  std::fill(state.usersSysRecord.begin(), state.usersSysRecord.end(), Byte{0});
  // Has to follow StartUp and AnnounceAndReadHost: removed sooner, the door's file could no longer
  // tell them the caller and the TPA.
  RemoveOldUsersSys(state);
  BuildDoorFile(state);
  return ReadPart(UsersSysName, 0, PartLimit).bytes;
}

}  // namespace zibrel::inspect
