#include "tools/restore/fields.h"

#include <algorithm>

#include "common/door_permissions.h"
#include "common/run_state.h"
#include "hostrecords/extuser.h"
#include "tools/inspect/layouts.h"
#include "tools/inspect/shown.h"

namespace zibrel::restore {

namespace {

using inspect::Fields;
using inspect::ShownField;

// Where the record that the place belongs to starts in its file, and the
// fields of that record, placed from there.
struct RecordFields {
  uint64_t start = 0;
  int64_t number = 0;
  Fields fields;
};

// Several places of one USERS.INF record can stand in an entry. The "conferences" part begins
// where the record does, so its offset serves the other parts too; without one, the place's own
// offset is taken.
uint64_t UsersInfRecordStartOf(const Entry& e, const Record& r) {
  for (const Record& other : e.records)
    if (other.file == r.file && other.part == "conferences") return other.offset;
  return r.offset;
}

// The record's fields as its layout has them, tables and sections whole.
RecordFields LayoutOf(const Entry& e, const Record& r) {
  if (r.file == "USERS") return {r.offset, int64_t(r.offset / UsersRecordSize) + 1, inspect::UsersFields()};
  if (r.file == "EXTUSER") {
    size_t entries = r.after.size() > ExtFixedSize ? (r.after.size() - ExtFixedSize) / ExtConfEntrySize : 0;
    uint64_t slot = inspect::ExtSlotSize(static_cast<uint16_t>(entries));
    return {r.offset, int64_t(r.offset / slot), inspect::ExtUserRecordFields(static_cast<uint16_t>(entries))};
  }
  if (r.file == "USERS.INF" && e.usersInfHeader.size() == UsersInfHeaderSize) {
    inspect::UsersInfGeometry g = inspect::UsersInfGeometryOf(e.usersInfHeader);
    // The entry keeps the one directory entry of its TPA: the only section
    // a write-back writes.
    g.appCount = e.tpaEntry.empty() ? 0 : 1;
    const uint64_t start = UsersInfRecordStartOf(e, r);
    // A place outside the record that its conferences part begins (an entry
    // damaged or edited) has no fields: it is named byte by byte.
    if (start > r.offset || start < g.directoryEnd || r.offset - start > g.recordSize ||
        r.after.size() > g.recordSize - (r.offset - start))
      return {r.offset, 0, {}};
    int64_t number = g.recordSize ? int64_t((start - g.directoryEnd) / g.recordSize) + 1 : 0;
    return {start, number, inspect::UsersInfRecordFields(g, e.tpaEntry)};
  }
  return {r.offset, 0, {}};
}

// The fields that hold the bytes of the place at `offsets` (from the
// place's start, in order), one a conference where a table or a section
// changed: a write-back of thousands of conferences splits only those.
RecordFields FieldsOf(const Entry& e, const Record& r, const std::vector<uint64_t>& offsets) {
  RecordFields rf = LayoutOf(e, r);
  std::vector<uint64_t> at;
  at.reserve(offsets.size());
  for (uint64_t offset : offsets) at.push_back(r.offset - rf.start + offset);
  rf.fields = inspect::ForChangesAt(rf.fields, at);
  return rf;
}

// Where the bytes of `a` and `b` differ, up to `length`; a byte one of them
// lacks differs.
std::vector<uint64_t> DifferingOffsets(ConstBytes a, ConstBytes b, uint64_t length) {
  std::vector<uint64_t> offsets;
  for (uint64_t i = 0; i < length; ++i)
    if (i >= a.size() || i >= b.size() ? (i < a.size()) != (i < b.size()) : a[i] != b[i]) offsets.push_back(i);
  return offsets;
}

std::string OneLine(const inspect::Shown& shown, ConstBytes bytes) {
  // A value that decodes to nothing or to several lines would not fit a one-line report, so its
  // raw bytes stand in for it.
  if (shown.text.empty() || shown.text.find('\n') != std::string::npos)
    return bytes.empty() ? "(none)" : inspect::HexBytes(bytes);
  return shown.text;
}

ConstBytes Overlap(ConstBytes bytes, uint64_t from, uint64_t to) {
  // A side that ends before the field yields an empty span, which callers show as "(none)".
  if (from >= bytes.size()) return {};
  return bytes.subspan(from, std::min<uint64_t>(to, bytes.size()) - from);
}

// The field alone, at offset 0 of a buffer as wide as it, for the decoders:
// its bytes that the place holds (`lead` bytes into the record), zero where
// the place does not reach. Only as much is laid out as the field is wide,
// however far into its record a place begins.
std::vector<Byte> FieldAlone(const ShownField& f, uint64_t lead, ConstBytes place) {
  std::vector<Byte> bytes(f.field.width, 0);
  for (uint64_t i = std::max<uint64_t>(f.field.offset, lead); i < f.field.End() && i - lead < place.size(); ++i)
    bytes[i - f.field.offset] = place[i - lead];
  return bytes;
}

// Wider fields than this are shown as the bytes that changed, never decoded.
constexpr uint64_t DecodedWidthLimit = 1 << 20;

bool SameLettersAnyCase(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// The bit sets whose bits an EXTUSER conference's flag byte holds
// (ExtFlagBitmap1, ExtFlagBitmap3, ExtFlagBitmap6): the byte is put back
// whole, so any of them names it.
constexpr size_t ExtFlagBitSets[] = {1, 3, 6};

// The USERS.SYS units whose write-back gives the host field of this key
// its bytes: the user record's fields by their shared keys, the last-read
// pointers of USERS, EXTUSER and USERS.INF, the bit sets of USERS and
// USERS.INF and the EXTUSER flags, the door's own section.
DoorUnits UnitsOfKey(std::string_view key) {
  static const std::vector<std::string> recordKeys = [] {
    std::vector<std::string> keys;
    for (const ShownField& f : inspect::UsersSysRecordFields()) keys.push_back(f.key);
    return keys;
  }();
  DoorUnits units;
  for (size_t unit = 0; unit < recordKeys.size() && unit < UsersSysRecordFieldCount; ++unit)
    if (key == recordKeys[unit]) return units.set(unit);
  const bool conference = key.starts_with("conference.");
  if (key == "lastConferenceWide") return UnitsOfKey("lastConference");
  if (key.starts_with("lastRead.") || (conference && key.ends_with(".lastRead"))) return units.set(LastReadUnit);
  if (conference && key.ends_with(".flags")) {
    for (size_t set : ExtFlagBitSets) units.set(FirstBitSetUnit + set - 1);
    return units;
  }
  constexpr std::string_view BitSetKey = "bitSet";
  if (key.starts_with(BitSetKey) && key.size() > BitSetKey.size()) {
    const char n = key[BitSetKey.size()];
    if (n >= '1' && n < static_cast<char>('1' + BitSetCount)) return units.set(FirstBitSetUnit + size_t(n - '1'));
  }
  if (key.starts_with("section.")) return units.set(TpaSectionUnit);
  return units;
}

}  // namespace

bool FieldIsNamed(const FieldRange& field, std::string_view name) {
  if (SameLettersAnyCase(name, field.label) || (!field.key.empty() && SameLettersAnyCase(name, field.key)))
    return true;
  const std::optional<DoorUnits> units = DoorUnitsNamed(name);
  return units && (UnitsOfKey(field.key) & *units).any();
}

std::string PlaceName(const Entry& e, const Record& r) {
  RecordFields f = LayoutOf(e, r);
  std::string name = r.file + (f.number > 0 ? " record " + std::to_string(f.number) : " at byte " + std::to_string(r.offset));
  if (r.part == "section") name += ", section of " + e.tpa;
  return name;
}

std::vector<FieldChange> ChangedFields(const Entry& e, const Record& r, ConstBytes from, ConstBytes to) {
  RecordFields rf = FieldsOf(e, r, DifferingOffsets(from, to, r.after.size()));
  const uint64_t lead = r.offset - rf.start, length = r.after.size();
  std::vector<FieldChange> changes;
  std::vector<bool> named(length, false);
  for (const ShownField& f : rf.fields) {
    uint64_t begin = std::max<uint64_t>(f.field.offset, lead), end = std::min<uint64_t>(f.field.End(), lead + length);
    if (begin >= end) continue;
    ConstBytes a = Overlap(from, begin - lead, end - lead), b = Overlap(to, begin - lead, end - lead);
    for (uint64_t i = begin; i < end; ++i) named[i - lead] = true;
    if (std::equal(a.begin(), a.end(), b.begin(), b.end())) continue;
    FieldChange c{f.label, "", "", inspect::IsSecret(f.kind)};
    if (c.masked) {
      c.from = c.to = inspect::Mask;
    } else if (f.kind == inspect::Kind::Hex || f.field.width > DecodedWidthLimit) {
      c.from = a.empty() ? "(none)" : inspect::HexBytes(a), c.to = b.empty() ? "(none)" : inspect::HexBytes(b);
    } else {
      ShownField alone = f;
      alone.field.offset = 0;
      c.from = OneLine(inspect::Show(alone, FieldAlone(f, lead, from), {}), a);
      c.to = OneLine(inspect::Show(alone, FieldAlone(f, lead, to), {}), b);
    }
    changes.push_back(std::move(c));
  }
  // Bytes no field covers (a record without its layout): by offset.
  for (uint64_t i = 0; i < length; ++i) {
    if (named[i]) continue;
    ConstBytes a = Overlap(from, i, i + 1), b = Overlap(to, i, i + 1);
    if (std::equal(a.begin(), a.end(), b.begin(), b.end())) continue;
    changes.push_back({"Byte " + std::to_string(r.offset + i), a.empty() ? "(none)" : inspect::HexBytes(a),
                       b.empty() ? "(none)" : inspect::HexBytes(b), false});
  }
  return changes;
}

std::vector<FieldRange> ChangedRanges(const Entry& e, const Record& r) {
  RecordFields rf = FieldsOf(e, r, DifferingOffsets(r.before, r.after, r.before.size()));
  // Only bytes that were there before can be put back.
  const uint64_t lead = r.offset - rf.start, length = r.before.size();
  auto differs = [&r](uint64_t from, uint64_t to) {
    return !std::equal(r.before.begin() + static_cast<std::ptrdiff_t>(from),
                       r.before.begin() + static_cast<std::ptrdiff_t>(to),
                       r.after.begin() + static_cast<std::ptrdiff_t>(from));
  };
  std::vector<FieldRange> ranges;
  std::vector<bool> named(length, false);
  for (const ShownField& f : rf.fields) {
    uint64_t begin = std::max<uint64_t>(f.field.offset, lead), end = std::min<uint64_t>(f.field.End(), lead + length);
    if (begin >= end) continue;
    for (uint64_t i = begin; i < end; ++i) named[i - lead] = true;
    const auto from = static_cast<size_t>(begin - lead), to = static_cast<size_t>(end - lead);
    if (differs(from, to)) ranges.push_back({f.key, f.label, from, to});
  }
  for (uint64_t i = 0; i < length; ++i)
    if (!named[i] && differs(i, i + 1))
      ranges.push_back({"", "Byte " + std::to_string(r.offset + i), static_cast<size_t>(i), static_cast<size_t>(i + 1)});
  std::sort(ranges.begin(), ranges.end(), [](const FieldRange& a, const FieldRange& b) { return a.begin < b.begin; });
  return ranges;
}

}  // namespace zibrel::restore
