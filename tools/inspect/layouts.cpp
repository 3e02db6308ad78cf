/*
 * Builds the field lists that put keys, labels and kinds on the bytes of the host records and
 * USERS.SYS. Records of a fixed shape get constant lists; for USERS.INF and EXTUSER records and
 * the USERS.SYS tables, offsets and widths are worked out from counts and sizes in a header.
 * WithGaps covers the bytes left over in some of these lists, so that a change there still has a
 * name. ForChanges and ForChangesAt then cut tables, entries and sections into parts per
 * conference, using the firstConf, staticSize, confSize and confLimit that the builders set.
 */
#include "tools/inspect/layouts.h"

#include <algorithm>
#include <optional>

#include "common/conf_tables.h"
#include "common/run_state.h"
#include "common/users_sys_record.h"
#include "doorfile/users_sys.h"
#include "hostrecords/extuser.h"
#include "hostrecords/pcbsys.h"
#include "hostrecords/users.h"
#include "hostrecords/users_inf.h"

namespace zibrel::inspect {

namespace {

namespace nm = users_sys_field_name;

// The width of one last-read value, in the single-precision tables and the integer ones alike, so
// one step size serves both.
constexpr size_t LastReadBytes = 4;
constexpr std::string_view UninterpretedLabel = "Uninterpreted bytes ";

ShownField View(std::string key, std::string label, Field field, Kind kind) {
  return ShownField{std::move(key), std::move(label), field, kind};
}

// firstConf is the conference at which the field's bits begin: 0 for a whole set, BaseConfs for a
// tail that carries on a set from there.
ShownField Bits(std::string key, std::string label, Field field, uint32_t firstConf, uint32_t limit) {
  ShownField view = View(std::move(key), std::move(label), field, Kind::ConfBits);
  view.firstConf = firstConf;
  view.confLimit = limit;
  return view;
}

ShownField Table(std::string key, std::string label, Field field, Kind kind, uint32_t firstConf) {
  ShownField view = View(std::move(key), std::move(label), field, kind);
  view.firstConf = firstConf;
  return view;
}

// Takes a half-open range and writes it with its last byte included: 6 and 10 give "6-9", 6 and 7
// give "6".
std::string Range(uint64_t from, uint64_t to) {
  return from + 1 == to ? std::to_string(from) : std::to_string(from) + "-" + std::to_string(to - 1);
}

// The conference number is the position in the table plus firstConf: with firstConf 40, the value
// at byte 8 belongs to conference 42. A last value cut short by the table's width is left out.
void SplitTable(const ShownField& table, Kind element, const std::string& label, Fields& out) {
  for (size_t i = 0; i + LastReadBytes <= table.field.width; i += LastReadBytes) {
    std::string conference = std::to_string(table.firstConf + i / LastReadBytes);
    out.push_back(View(table.key + "." + conference, label + ", conference " + conference,
                       Field{table.field.offset + i, LastReadBytes}, element));
  }
}

// Each entry gives two fields, placed by adding the offsets within an entry to the entry's own
// start. Numbers count on from entries.firstConf, so a single entry cut out with its firstConf
// moved along gets the same keys as in the whole table.
void SplitEntries(const ShownField& entries, Fields& out) {
  for (size_t k = 0; k + ExtConfEntrySize <= entries.field.width; k += ExtConfEntrySize) {
    std::string conference = std::to_string(entries.firstConf + k / ExtConfEntrySize);
    size_t at = entries.field.offset + k;
    out.push_back(View("conference." + conference + ".flags", "Conference " + conference + " flags",
                       Field{at + ext_conf_field::Flags.offset, ext_conf_field::Flags.width},
                       Kind::ExtFlags));
    out.push_back(View("conference." + conference + ".lastRead",
                       "Conference " + conference + " last message read",
                       Field{at + ext_conf_field::LastRead.offset, ext_conf_field::LastRead.width},
                       Kind::MbfSingle));
  }
}

// withStatic: the static part is wanted; from..to: the conferences whose
// parts are.
void SplitSection(const ShownField& section, Fields& out, bool withStatic = true, uint32_t from = 0,
                  uint32_t to = UINT32_MAX) {
  // A section narrower than its static size has static bytes only: the first conference part would
  // then start at its end.
  size_t staticSize = std::min<size_t>(section.staticSize, section.field.width);
  if (staticSize > 0 && withStatic)
    out.push_back(View(section.key + ".static", section.label + ", static data",
                       Field{section.field.offset, staticSize}, Kind::Hex));
  // With no bytes per conference there is no part to list, and the loop would otherwise add empty
  // fields.
  if (section.confSize == 0) return;
  for (uint32_t c = from; c < section.confLimit && c < to; ++c) {
    // With 10 static bytes and 4 per conference, conference 3 starts at 10 + 4 * 3 = 22. The loop
    // ends at the section's width even when the limit is higher, and the last part is cut to the
    // bytes that remain.
    size_t at = staticSize + size_t{section.confSize} * c;
    if (at >= section.field.width) break;
    std::string conference = std::to_string(c);
    out.push_back(View(section.key + ".conference." + conference,
                       section.label + ", conference " + conference + " data",
                       Field{section.field.offset + at, std::min<size_t>(section.confSize, section.field.width - at)},
                       Kind::Hex));
  }
}

}  // namespace

// Keyed "byte30" for one byte, "bytes0To4" for a run.
ShownField Uninterpreted(uint64_t from, uint64_t to) {
  // IsUninterpreted recognizes these fields by this key form, so the two must change together.
  std::string key = from + 1 == to ? "byte" + std::to_string(from)
                                   : "bytes" + std::to_string(from) + "To" + std::to_string(to - 1);
  return View(std::move(key), std::string(UninterpretedLabel) + Range(from, to), Field{from, to - from}, Kind::Hex);
}

// The digit after the prefix tells a gap from a named field: "bytesToday" leaves "Today" and is
// refused, "bytes0To4" leaves "0To4" and passes. "bytes" is tried before "byte", which would match
// it too and leave an "s" in front. The label plays no part, so a gap may be given another label.
bool IsUninterpreted(const ShownField& field) {
  std::string_view key = field.key;
  if (key.starts_with("bytes")) key.remove_prefix(5);
  else if (key.starts_with("byte")) key.remove_prefix(4);
  else return false;
  return field.kind == Kind::Hex && !key.empty() && key[0] >= '0' && key[0] <= '9';
}

Fields PcbSysFields() {
  namespace f = pcbsys_field;
  // Only two fields are named here; the rest of the image, up to PcbSysImageSize, shows as
  // uninterpreted bytes.
  return WithGaps({View("userRecNo", "User record number", f::UserRecNo, Kind::PcbRecNo),
                   View("userName", "User name", f::UserName, Kind::Text)},
                  PcbSysImageSize);
}

Fields UsersFields() {
  namespace f = users_field;
  // Returned without WithGaps, so a byte no entry here covers would have no field. The reserved
  // and carried bytes are therefore entries of their own.
  return {
      View("name", std::string(nm::Name), f::Name, Kind::Text),
      View("city", std::string(nm::City), f::City, Kind::Text),
      View("password", std::string(nm::Password), f::Password, Kind::Secret),
      View("businessPhone", std::string(nm::BusinessPhone), f::BusinessPhone, Kind::Text),
      View("homePhone", std::string(nm::HomePhone), f::HomePhone, Kind::Text),
      View("lastCallDate", std::string(nm::LastCallDate), f::LastCallDate, Kind::DateText),
      View("lastCallTime", std::string(nm::LastCallTime), f::LastCallTime, Kind::Text),
      View("expertMode", std::string(nm::ExpertMode), f::ExpertMode, Kind::YesChar),
      View("protocol", std::string(nm::Protocol), f::Protocol, Kind::Char),
      View("optionFlags", std::string(nm::PackedFlags), f::PackedFlags, Kind::Flags8),
      View("lastScanDate", std::string(nm::LastScanDate), f::LastScanDate, Kind::DateText),
      View("securityLevel", std::string(nm::SecurityLevel), f::SecurityLevel, Kind::U8),
      View("numberOfCalls", std::string(nm::NumberOfCalls), f::NumberOfCalls, Kind::U16),
      View("pageLength", std::string(nm::PageLength), f::PageLength, Kind::U8),
      View("filesUploaded", std::string(nm::FilesUploaded), f::FilesUploaded, Kind::U16),
      View("filesDownloaded", std::string(nm::FilesDownloaded), f::FilesDownloaded, Kind::U16),
      View("bytesToday", std::string(nm::BytesToday), f::BytesToday, Kind::MbfDouble),
      View("comment1", std::string(nm::Comment1), f::Comment1, Kind::Text),
      View("comment2", std::string(nm::Comment2), f::Comment2, Kind::Text),
      View("minutesUsed", std::string(nm::MinutesUsed), f::MinutesUsed, Kind::U16),
      View("subscriptionEnd", std::string(nm::SubscriptionEnd), f::SubscriptionEnd, Kind::DateText),
      View("laterSecurityLevel", std::string(nm::LaterSecurityLevel), f::LaterSecurityLevel, Kind::U8),
      View("lastConference", std::string(nm::LastConference), f::LastConference, Kind::LastConference),
      Bits("bitSet1", "Conference bit set 1", f::ConfBits1, 0, UsersRecordConfs),
      Bits("bitSet2", "Conference bit set 2", f::ConfBits2, 0, UsersRecordConfs),
      Bits("bitSet3", "Conference bit set 3", f::ConfBits3, 0, UsersRecordConfs),
      View("totalDownloaded", std::string(nm::TotalDownloaded), f::TotalDownloaded, Kind::MbfDouble),
      View("totalUploaded", std::string(nm::TotalUploaded), f::TotalUploaded, Kind::MbfDouble),
      View("deleteMark", std::string(nm::DeleteMark), f::DeleteMark, Kind::YesChar),
      Table("lastRead", std::string(nm::LastReadTable), f::LastReadSingles, Kind::MbfSingleTable, 0),
      View("usersInfRecNo", std::string(nm::UsersInfRecNo), f::UsersInfRecNo, Kind::I32),
      View("reserved", "Reserved byte", f::Reserved, Kind::Hex),
      View("extUserRecNo", std::string(nm::ExtUserRecNo), f::ExtUserRecNo, Kind::RecNo16),
      View("carried4", "Carried bytes 392-395", f::Carried4, Kind::Hex),
      View("carried2", "Carried bytes 396-397", f::Carried2, Kind::Hex),
      View("lastConferenceWide", "Last conference (wide)", f::LastConferenceWide, Kind::U16),
  };
}

uint16_t ExtEntryCountOf(ConstBytes header) {
  // A missing byte counts as 0, so an empty or one-byte header is never read past its end.
  Byte low = header.size() > 0 ? header[0] : 0;
  Byte high = header.size() > 1 ? header[1] : 0;
  return ExtEntryCountFrom(low, high);
}

size_t ExtSlotSize(uint16_t entryCount) { return ExtFixedSize + ExtConfEntrySize * size_t{entryCount}; }

Fields ExtUserHeaderFields() {
  namespace h = extuser_header_field;
  return {View("countLow", "Entry count, low byte", h::CountLow, Kind::U8),
          View("countHigh", "Entry count, high byte", h::CountHigh, Kind::U8)};
}

Fields ExtUserRecordFields(uint16_t entryCount) {
  namespace f = extuser_field;
  Fields fields = WithGaps({View("name", "Name", f::Name, Kind::Text),
                            View("securityLevel", "Security level", f::SecurityLevel, Kind::U8)},
                           ExtFixedSize);
  // The entries follow the fixed part directly and begin at conference BaseConfs. The width
  // matches ExtSlotSize, which adds the same product to ExtFixedSize; added after WithGaps, the
  // table lies outside the size that the gaps are measured against.
  fields.push_back(Table("entries", "Conference entries", Field{ExtFixedSize, ExtConfEntrySize * size_t{entryCount}},
                         Kind::ExtEntries, BaseConfs));
  return fields;
}

UsersInfGeometry UsersInfGeometryOf(ConstBytes header) {
  namespace h = users_inf_header_field;
  std::array<Byte, UsersInfHeaderSize> whole{};  // a short header reads as zero beyond its end
  std::copy_n(header.begin(), std::min(header.size(), whole.size()), whole.begin());
  UsersInfGeometry g;
  g.extraConfs = ReadU16(whole, h::ExtraConfs);
  g.baseSize = ReadU16(whole, h::BaseSize);
  g.appCount = ReadU16(whole, h::AppCount);
  g.recordSize = ReadU32(whole, h::RecordSize);
  // Widened to 32 bits before adding: 65535 extra conferences and 40 base ones make 65575, which
  // 16 bits cannot hold.
  g.confCount = uint32_t{g.extraConfs} + BaseConfs;
  // A count beyond 16 bits is a damaged header that the program refuses;
  // its sizes are still worked out so that its record can be shown.
  g.bitSetSize = g.confCount <= 0xFFFF ? BitSetSizeFor(static_cast<uint16_t>(g.confCount))
                                       : (g.confCount + 7) / 8;
  g.directoryEnd = UsersInfHeaderSize + uint64_t{UsersInfAppEntrySize} * g.appCount;
  // Adds up the parts in front of the application sections: the base, bit sets 5 and 4 whole, the
  // tails of sets 1 to 3, and one last-read value for each extra conference. UsersInfRecordFields
  // lays out the same parts one by one, so a change to either must be made in both. The
  // subtraction is unsigned and needs a bitSetSize of at least MinBitSetSize.
  g.confPartsEnd = g.baseSize + 2 * uint64_t{g.bitSetSize} + 3 * uint64_t(g.bitSetSize - MinBitSetSize) +
                   LastReadBytes * uint64_t{g.extraConfs};
  return g;
}

// Records are numbered from 1 and start right after the application directory: with a record size
// of 200, record 3 starts 400 bytes past directoryEnd. A recNo below 1 would wrap around in the
// unsigned product, so it must be ruled out before the call.
uint64_t UsersInfRecordStart(const UsersInfGeometry& g, int64_t recNo) {
  return g.directoryEnd + uint64_t(recNo - 1) * g.recordSize;
}

Fields UsersInfHeaderFields() {
  namespace h = users_inf_header_field;
  return {View("version", "Version", h::Version, Kind::U16),
          View("extraConfs", "Conferences beyond 40", h::ExtraConfs, Kind::U16),
          View("baseSize", "Base part size", h::BaseSize, Kind::U16),
          View("unused", "Uninterpreted bytes 6-9", h::Unused, Kind::Hex),
          View("appCount", "Applications", h::AppCount, Kind::U16),
          View("recordSize", "Record size", h::RecordSize, Kind::U32)};
}

Fields UsersInfAppFields() {
  namespace a = users_inf_app_field;
  return {View("name", "Name", a::Name, Kind::NulPadded),
          View("version", "Version", a::Version, Kind::U16),
          View("staticSize", "Static data size", a::StaticSize, Kind::U16),
          View("confSize", "Data size per conference", a::ConfSize, Kind::U16),
          View("unused", "Uninterpreted bytes 21-29", a::Unused, Kind::Hex),
          View("offset", "Section offset", a::Offset, Kind::U32)};
}

// An entry that does not lie wholly within the directory gives an empty name. The name ends at its
// first zero byte, or fills the whole field when there is none.
std::string AppName(ConstBytes directory, size_t i) {
  Field name = users_inf_app_field::Name;
  size_t at = i * UsersInfAppEntrySize + name.offset;
  if (at + name.width > directory.size()) return "";
  ConstBytes bytes = directory.subspan(at, name.width);
  size_t end = 0;
  while (end < bytes.size() && bytes[end] != 0) ++end;
  return Printable(bytes.first(end));
}

Fields UsersInfRecordFields(const UsersInfGeometry& g, ConstBytes directory) {
  namespace b = users_inf_base_field;
  Fields fields;
  // A base part may be too short for these counters. One that does not fit whole is left out, and
  // its bytes inside the base become a gap.
  auto inBase = [&](Field f) { return f.End() <= g.baseSize; };
  if (inBase(b::MessagesRead)) fields.push_back(View("messagesRead", "Messages read", b::MessagesRead, Kind::I32));
  if (inBase(b::MessagesLeft)) fields.push_back(View("messagesLeft", "Messages left", b::MessagesLeft, Kind::I32));
  fields = WithGaps(fields, g.baseSize);
  // At this point the only Hex fields are the gaps of the base. Dropping the capital turns
  // "Uninterpreted bytes 8-15" into "Base, uninterpreted bytes 8-15"; the key stays, so
  // IsUninterpreted still knows them.
  for (ShownField& f : fields)
    if (f.kind == Kind::Hex) f.label = "Base, u" + f.label.substr(1);
  size_t at = g.baseSize, tail = g.bitSetSize - MinBitSetSize;
  // Hands out the next width bytes and moves on, so the order of the calls below is the layout of
  // the record: set 5 comes before set 4, then the tails, then the last-read values. Moving or
  // skipping a call shifts every part after it.
  auto next = [&](size_t width) {
    Field f{at, width};
    at += width;
    return f;
  };
  fields.push_back(Bits("bitSet5", "Conference bit set 5", next(g.bitSetSize), 0, g.confCount));
  fields.push_back(Bits("bitSet4", "Conference bit set 4", next(g.bitSetSize), 0, g.confCount));
  // Sets 1 to 3 have only their part from conference BaseConfs on in this record; the USERS record
  // holds their beginning. When a set is no longer than MinBitSetSize there is no tail to place.
  if (tail > 0)
    for (int n = 1; n <= 3; ++n)
      fields.push_back(Bits("bitSet" + std::to_string(n) + "Tail",
                            "Conference bit set " + std::to_string(n) + " from 40", next(tail), BaseConfs,
                            g.confCount));
  if (g.extraConfs > 0)
    fields.push_back(Table("lastRead", "Last message read", next(LastReadBytes * g.extraConfs),
                           Kind::I32Table, BaseConfs));
  // appCount comes from the header and may promise more entries than the directory bytes hold, so
  // the loop also stops at the first entry that is not there whole.
  for (size_t i = 0; i < g.appCount && (i + 1) * UsersInfAppEntrySize <= directory.size(); ++i) {
    ConstBytes entry = directory.subspan(i * UsersInfAppEntrySize, UsersInfAppEntrySize);
    namespace a = users_inf_app_field;
    std::string name = AppName(directory, i);
    // The offset in the directory entry is used as it stands, counted from the start of the user
    // record like the parts above. It does not come from next(), so sections may lie in any order
    // or leave room between them.
    ShownField section = View("section." + name, "Section of " + name,
                             Field{ReadU32(entry, a::Offset), TpaSectionSize(entry, static_cast<uint16_t>(g.confCount))},
                             Kind::Section);
    // SplitSection needs these three to cut the section into static data and conference parts.
    section.staticSize = ReadU16(entry, a::StaticSize);
    section.confSize = ReadU16(entry, a::ConfSize);
    section.confLimit = g.confCount;
    fields.push_back(section);
  }
  // The second pass sorts the sections in by offset and covers what is left between the parts and
  // up to the record size. The base gaps already in the list count as covered and are not added
  // twice.
  return WithGaps(fields, g.recordSize);
}

Fields UsersSysHeaderFields() {
  namespace h = users_sys_header_field;
  return {View("version", "Version", h::Version, Kind::U16),
          View("userRecNo", "User record number", h::UserRecNo, Kind::UserRecNo32),
          View("recordSize", "User record size", h::RecordSize, Kind::U16),
          View("confCount", "Conferences", h::ConfCount, Kind::U16),
          View("bitSetCount", "Bit sets", h::BitSetCount, Kind::U16),
          View("bitSetSize", "Bit set size", h::BitSetSize, Kind::U16),
          View("tpaName", "TPA name", h::TpaName, Kind::NulPadded),
          View("tpaVersion", "TPA version", h::TpaVersion, Kind::U16),
          View("tpaStaticSize", "TPA static data size", h::TpaStaticSize, Kind::U16),
          View("tpaConfSize", "TPA data size per conference", h::TpaConfSize, Kind::U16),
          View("tpaOffset", "TPA section offset in USERS.INF", h::TpaOffset, Kind::U32),
          View("updated", "Updated", h::Updated, Kind::Updated)};
}

Fields UsersSysRecordFields() {
  namespace f = users_sys_field;
  // A value that the USERS record has too keeps the key it has in UsersFields, while its kind
  // follows the encoding here: bytesToday is MbfDouble there and I32 here, lastCallDate DateText
  // there and DayNumber here.
  return {
      View("name", std::string(nm::Name), f::Name, Kind::NulText),
      View("city", std::string(nm::City), f::City, Kind::NulText),
      View("password", std::string(nm::Password), f::Password, Kind::NulSecret),
      View("businessPhone", std::string(nm::BusinessPhone), f::BusinessPhone, Kind::NulText),
      View("homePhone", std::string(nm::HomePhone), f::HomePhone, Kind::NulText),
      View("lastCallDate", std::string(nm::LastCallDate), f::LastCallDate, Kind::DayNumber),
      View("lastCallTime", std::string(nm::LastCallTime), f::LastCallTime, Kind::NulText),
      View("expertMode", std::string(nm::ExpertMode), f::ExpertMode, Kind::OnOff),
      View("protocol", std::string(nm::Protocol), f::Protocol, Kind::Char),
      View("optionFlags", std::string(nm::PackedFlags), f::PackedFlags, Kind::Flags8),
      View("lastScanDate", std::string(nm::LastScanDate), f::LastScanDate, Kind::DosDate),
      View("securityLevel", std::string(nm::SecurityLevel), f::SecurityLevel, Kind::U16),
      View("numberOfCalls", std::string(nm::NumberOfCalls), f::NumberOfCalls, Kind::U16),
      View("pageLength", std::string(nm::PageLength), f::PageLength, Kind::U8),
      View("filesUploaded", std::string(nm::FilesUploaded), f::FilesUploaded, Kind::U16),
      View("filesDownloaded", std::string(nm::FilesDownloaded), f::FilesDownloaded, Kind::U16),
      View("bytesToday", std::string(nm::BytesToday), f::BytesToday, Kind::I32),
      View("comment1", std::string(nm::Comment1), f::Comment1, Kind::NulText),
      View("comment2", std::string(nm::Comment2), f::Comment2, Kind::NulText),
      View("minutesUsed", std::string(nm::MinutesUsed), f::MinutesUsed, Kind::U16),
      View("subscriptionEnd", std::string(nm::SubscriptionEnd), f::SubscriptionEnd, Kind::DayNumber),
      View("laterSecurityLevel", std::string(nm::LaterSecurityLevel), f::LaterSecurityLevel, Kind::U16),
      View("lastConference", std::string(nm::LastConference), f::LastConference, Kind::U16),
      View("totalDownloaded", std::string(nm::TotalDownloaded), f::TotalDownloaded, Kind::I32),
      View("totalUploaded", std::string(nm::TotalUploaded), f::TotalUploaded, Kind::I32),
      View("deleteMark", std::string(nm::DeleteMark), f::DeleteMark, Kind::OnOff),
      View("usersInfRecNo", std::string(nm::UsersInfRecNo), f::UsersInfRecNo, Kind::I32),
      View("alwaysZero", std::string(nm::AlwaysZero), f::AlwaysZero, Kind::Hex),
      View("extUserRecNo", std::string(nm::ExtUserRecNo), f::ExtUserRecNo, Kind::RecNo16),
      View("carried4", std::string(nm::Carried4), f::Carried4, Kind::Hex),
      View("carried2", std::string(nm::Carried2), f::Carried2, Kind::Hex),
      View("messagesRead", std::string(nm::MessagesRead), f::MessagesRead, Kind::I32),
      View("messagesLeft", std::string(nm::MessagesLeft), f::MessagesLeft, Kind::I32),
  };
}

// Compares only as many bytes as NonTpaName has, so whatever follows in the name field is ignored.
// A shorter name is no match.
bool NamesNonTpaDoor(ConstBytes tpaName) {
  return tpaName.size() >= NonTpaName.size() &&
         std::ranges::equal(tpaName.first(NonTpaName.size()), TextBytes(NonTpaName));
}

namespace {

// Held in 64 bits although the header's numbers have 16, because they are multiplied and added:
// 65535 bytes for each of 65535 conferences no longer fits in 32 bits.
struct UsersSysGeometry {
  uint64_t recordSize, confCount, bitSetSize, tpaSize;
  bool tpaDoor;
};

UsersSysGeometry UsersSysGeometryOf(ConstBytes header) {
  namespace h = users_sys_header_field;
  // A header shorter than its full size reads as zero beyond its end, which keeps the field reads
  // below within the array.
  std::array<Byte, UsersSysHeaderSize> whole{};
  std::copy_n(header.begin(), std::min(header.size(), whole.size()), whole.begin());
  UsersSysGeometry g;
  g.recordSize = ReadU16(whole, h::RecordSize);
  g.confCount = ReadU16(whole, h::ConfCount);
  g.bitSetSize = ReadU16(whole, h::BitSetSize);
  g.tpaDoor = !NamesNonTpaDoor(FieldBytes(ConstBytes(whole), h::TpaName));
  // The static data is stored once and the conference data once per conference: 10 static bytes
  // and 4 for each of 100 conferences make 410. For a non-TPA door the size fields are not looked
  // at.
  g.tpaSize = g.tpaDoor ? ReadU16(whole, h::TpaStaticSize) + ReadU16(whole, h::TpaConfSize) * g.confCount : 0;
  return g;
}

}  // namespace

Fields UsersSysTableFields(ConstBytes header) {
  UsersSysGeometry g = UsersSysGeometryOf(header);
  Fields fields;
  // The tables start where the user record ends. Its size is taken from the header, not from the
  // list in UsersSysRecordFields.
  uint64_t at = UsersSysHeaderSize + g.recordSize;
  fields.push_back(Table("lastRead", std::string(nm::LastReadTable), Field{at, LastReadBytes * g.confCount},
                         Kind::I32Table, 0));
  at += LastReadBytes * g.confCount;
  // Each round moves at past one bit set, so after the loop it stands at the start of the TPA
  // section. The number of sets is the constant BitSetCount; the header supplies only their size.
  for (size_t n = 1; n <= BitSetCount; ++n, at += g.bitSetSize)
    fields.push_back(Bits("bitSet" + std::to_string(n), std::string(nm::BitSetPrefix) + std::to_string(n),
                          Field{at, g.bitSetSize}, 0, static_cast<uint32_t>(g.confCount)));
  if (g.tpaDoor) fields.push_back(View("tpaData", std::string(nm::TpaSection), Field{at, g.tpaSize}, Kind::Section));
  return fields;
}

// The sum of the same parts that UsersSysTableFields places, so it is the offset at which the last
// of them ends. A table added there must be added here.
uint64_t UsersSysExpectedSize(ConstBytes header) {
  UsersSysGeometry g = UsersSysGeometryOf(header);
  return UsersSysHeaderSize + g.recordSize + LastReadBytes * g.confCount + BitSetCount * g.bitSetSize +
         g.tpaSize;
}

Fields WithGaps(Fields fields, uint64_t size) {
  // The sweep below relies on offset order: a field out of order would leave a false gap in front
  // of a later one.
  std::sort(fields.begin(), fields.end(),
            [](const ShownField& a, const ShownField& b) { return a.field.offset < b.field.offset; });
  Fields out;
  // Everything below covered is accounted for. With fields at 4-7 and 10-11 and a size of 16, the
  // gaps are 0-3, 8-9 and 12-15.
  uint64_t covered = 0;
  for (ShownField& f : fields) {
    uint64_t from = f.field.offset;
    // A gap ends at size even when the next field starts beyond it. The fields themselves are
    // kept, also those that lie past size.
    if (from > covered && covered < size) out.push_back(Uninterpreted(covered, std::min(from, size)));
    // The maximum matters where fields overlap: a short one inside a longer one must not move the
    // mark back and open a gap over covered bytes.
    covered = std::max<uint64_t>(covered, f.field.End());
    out.push_back(std::move(f));
  }
  if (covered < size) out.push_back(Uninterpreted(covered, size));
  return out;
}

Fields Shifted(Fields fields, uint64_t by) {
  // Only the place changes. The key and label of an uninterpreted run keep the byte numbers they
  // were made with, so "byte30" still counts from the start of its record.
  for (ShownField& f : fields) f.field.offset += by;
  return fields;
}

Fields ForChangesAt(const Fields& fields, std::span<const uint64_t> offsets) {
  // Finds the first changed offset in [from, to), or nothing. The binary search needs offsets in
  // ascending order, and it lets the loops below jump from one change to the next without visiting
  // the elements between.
  auto firstIn = [&](uint64_t from, uint64_t to) -> std::optional<uint64_t> {
    auto it = std::lower_bound(offsets.begin(), offsets.end(), from);
    if (it == offsets.end() || *it >= to) return std::nullopt;
    return *it;
  };
  Fields out;
  for (const ShownField& f : fields) {
    const uint64_t end = f.field.End();
    if (!firstIn(f.field.offset, end)) continue;
    // An element size of 0 marks a kind that is not cut into equal elements. A new table kind
    // needs its size here as well as a case in ForChanges, or this function would give the table
    // whole.
    size_t element = f.kind == Kind::ExtEntries ? ExtConfEntrySize
                     : f.kind == Kind::MbfSingleTable || f.kind == Kind::I32Table ? LastReadBytes
                                                                                   : 0;
    if (element > 0) {
      // One element at a time: the one that holds the next changed offset.
      for (std::optional<uint64_t> at = firstIn(f.field.offset, end); at;) {
        // For a table at 100 with 4-byte values, a change at 109 gives element (109 - 100) / 4 =
        // 2. Its field starts at 108, its conference is firstConf + 2, and the next search starts
        // at 112.
        uint64_t i = (*at - f.field.offset) / element;
        // A change in an incomplete last element gets no field, just as SplitTable and
        // SplitEntries leave such an element out.
        if ((i + 1) * element > f.field.width) break;
        ShownField one = f;
        one.field = Field{f.field.offset + i * element, element};
        one.firstConf = f.firstConf + static_cast<uint32_t>(i);
        // The copy is a table of one element, so ForChanges names it exactly as it would within
        // the whole table. An extended entry comes back as flags and last-read value, and only the
        // one that holds a change is kept.
        for (ShownField& unit : ForChanges({one}))
          if (firstIn(unit.field.offset, unit.field.End())) out.push_back(std::move(unit));
        at = firstIn(one.field.End(), end);
      }
    } else if (f.kind == Kind::Section) {
      size_t staticSize = std::min<size_t>(f.staticSize, f.field.width);
      // The empty conference range 0 to 0 asks for the static part alone, which is added once
      // however many of its bytes changed.
      if (firstIn(f.field.offset, f.field.offset + staticSize)) SplitSection(f, out, true, 0, 0);
      // The test of confSize comes before the division in the body. With a section at 200, 10
      // static bytes and 4 per conference, a change at 219 gives conference (219 - 200 - 10) / 4 =
      // 2, and the search goes on at 222.
      for (std::optional<uint64_t> at = firstIn(f.field.offset + staticSize, end); at && f.confSize > 0;) {
        uint32_t c = static_cast<uint32_t>((*at - f.field.offset - staticSize) / f.confSize);
        // SplitSection still applies confLimit, so a change in section bytes beyond the last
        // conference adds no field.
        SplitSection(f, out, false, c, c + 1);
        at = firstIn(f.field.offset + staticSize + uint64_t{f.confSize} * (c + 1), end);
      }
    } else {
      // Any other kind is named as a whole and appears once, even with several changes inside.
      // This includes the conference bit sets.
      out.push_back(f);
    }
  }
  return out;
}

Fields ForChanges(const Fields& fields) {
  Fields out;
  for (const ShownField& f : fields) {
    // Fields keep their order and each split one is replaced in place by its parts. Kinds without
    // a case pass through unchanged, uninterpreted runs among them.
    switch (f.kind) {
      case Kind::MbfSingleTable: SplitTable(f, Kind::MbfSingle, f.label, out); break;
      case Kind::I32Table: SplitTable(f, Kind::I32, f.label, out); break;
      case Kind::ExtEntries: SplitEntries(f, out); break;
      case Kind::Section: SplitSection(f, out); break;
      default: out.push_back(f);
    }
  }
  return out;
}

}  // namespace zibrel::inspect
