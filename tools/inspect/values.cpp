#include "tools/inspect/values.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "common/encodings.h"
#include "hostrecords/extuser.h"
#include "hostrecords/users.h"
#include "tools/inspect/code_page.h"
#include "tools/inspect/shown.h"

namespace zibrel::inspect {

namespace {

constexpr size_t DumpWidth = 16;
constexpr size_t DumpHalf = 8;
// 256 bytes, which is 16 dump lines.
constexpr size_t DefaultDumpBytes = 16 * DumpWidth;
constexpr size_t InlineHexLimit = 16;
constexpr size_t TableEntriesPerLine = 6;
// Two 0x20 bytes read as a 16-bit number, 8224 in decimal.
constexpr uint16_t BlankWord = 0x2020;
constexpr int MbfBias = 129;

const char HexDigits[] = "0123456789ABCDEF";

std::string HexByte(Byte b) { return {HexDigits[b >> 4], HexDigits[b & 15]}; }

// The bytes of the field that the region holds; fewer than its width when
// the region ends inside it.
ConstBytes Available(ConstBytes region, Field f) {
  // Keeps the subtraction on the next line from wrapping round when the field starts at or beyond
  // the region's end.
  if (f.offset >= region.size()) return {};
  return region.subspan(f.offset, std::min(f.width, region.size() - f.offset));
}

// Bytes after the fourth are ignored, and fewer than four leave the high part zero. The bytes 40
// 9C give 0x9C40, which is 40000. Signed kinds cast the result themselves.
uint32_t LittleEndian(ConstBytes bytes) {
  uint32_t value = 0;
  for (size_t i = 0; i < bytes.size() && i < 4; ++i) value |= uint32_t{bytes[i]} << (8 * i);
  return value;
}

// Returns a view into the same bytes, empty when all of them are filler. Filler in the middle
// stays, since the scan stops at the first other byte from the end.
ConstBytes TrimTrailing(ConstBytes bytes, Byte filler) {
  size_t n = bytes.size();
  while (n > 0 && bytes[n - 1] == filler) --n;
  return bytes.first(n);
}

// Marks the result as whole. Show clears that mark later if the field turns out to be cut off.
Shown Plain(std::string text, Json json) { return Shown{std::move(text), std::move(json), true}; }

// The value of an MBF real, exactly: long double holds every mantissa bit.
long double MbfValue(ConstBytes b) {
  const size_t n = b.size();
  // The last byte is the exponent, and the byte before it holds the sign in its top bit and the
  // highest seven mantissa bits. The callers pass 4 or 8 bytes; fewer than two would index before
  // the start.
  const int exponent = b[n - 1];
  // A zero exponent means zero whatever the other bytes hold, so this must come before the leading
  // bit is added.
  if (exponent == 0) return 0;
  const bool negative = (b[n - 2] & 0x80) != 0;
  uint64_t mantissa = b[n - 2] & 0x7F;
  // Appends the remaining mantissa bytes from the highest, at n - 3, down to byte 0.
  for (size_t i = n - 2; i-- > 0;) mantissa = mantissa << 8 | b[i];
  const int storedBits = static_cast<int>(8 * (n - 1) - 1);
  // The leading 1 of the mantissa is not stored, because the sign takes its place. It goes just
  // above the stored bits: bit 23 for a single, bit 55 for a double.
  mantissa |= uint64_t{1} << storedBits;
  // For the single 00 00 20 84 the mantissa is 0xA00000 and the exponent 132, so the scale is 132
  // - 129 - 23 = -20 and the value is 10485760 / 1048576 = 10.
  long double value = std::ldexp(static_cast<long double>(mantissa), exponent - MbfBias - storedBits);
  return negative ? -value : value;
}

std::string YesNo(bool on) { return on ? "on" : "off"; }

// The date is rebuilt from the day number and not copied from the digits, so the text shows what
// the conversion makes of the field. The stored characters stand beside it, and JSON has null
// where there is no date.
Shown ShowDateText(ConstBytes bytes) {
  std::string stored(bytes.begin(), bytes.end());
  std::optional<std::string> date = DayNumberDate(DateTextToDayNumber(stored));
  Json json = {{"stored", Printable(bytes)}, {"date", date ? Json(*date) : Json(nullptr)}};
  return Plain(Quoted(bytes) + (date ? " = " + *date : " (no date)"), std::move(json));
}

// Day 34213 shows as "34213 = 1993-09-02", and day 0 as "0 (no date)".
Shown ShowDayNumber(uint16_t day) {
  std::optional<std::string> date = DayNumberDate(day);
  Json json = {{"stored", day}, {"date", date ? Json(*date) : Json(nullptr)}};
  return Plain(std::to_string(day) + (date ? " = " + *date : " (no date)"), std::move(json));
}

std::optional<std::string> DosDateText(uint16_t value) {
  // Seven bits of years since 1980, four of month, five of day. 0x1B22 splits into 13, 9 and 2,
  // which is 1993-09-02.
  unsigned year = 1980 + (value >> 9), month = (value >> 5) & 15, day = value & 31;
  // A zero word is an unset date. The other tests reject months outside 1 to 12 and day 0, which
  // the bit widths allow.
  if (value == 0 || month < 1 || month > 12 || day < 1) return std::nullopt;
  char text[16];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u", year, month, day);
  return std::string(text);
}

Shown ShowDosDate(uint16_t value) {
  std::optional<std::string> date = DosDateText(value);
  char hex[8];
  std::snprintf(hex, sizeof hex, "%04Xh", value);
  Json json = {{"stored", value}, {"date", date ? Json(*date) : Json(nullptr)}};
  return Plain(std::string(hex) + (date ? " = " + *date : " (no date)"), std::move(json));
}

// Lowest bit first, which is the order in which ShowFlags8 lists them.
std::vector<int> BitsSet(Byte value) {
  std::vector<int> bits;
  for (int bit = 0; bit < 8; ++bit)
    if (value >> bit & 1) bits.push_back(bit);
  return bits;
}

// 04h gives "04h: bit 2 set" and 05h gives "05h: bits 0, 2 set". JSON gets the raw byte too, since
// the bits have no names here.
Shown ShowFlags8(Byte value) {
  std::vector<int> bits = BitsSet(value);
  std::string text = HexByte(value) + "h: ";
  if (bits.empty()) text += "no bits set";
  for (size_t i = 0; i < bits.size(); ++i)
    text += (i > 0 ? ", " : bits.size() == 1 ? "bit " : "bits ") + std::to_string(bits[i]);
  if (!bits.empty()) text += " set";
  return Plain(text, {{"stored", value}, {"bitsSet", bits}});
}

// One row per known flag: key names it in JSON, number in the text. The order of the table is the
// order of the text, so 6 comes before 3.
struct ExtFlagMeaning {
  Byte mask;
  const char* key;
  const char* number;
};
constexpr ExtFlagMeaning ExtFlagMeanings[] = {
    {ExtFlagBitmap1, "bitSet1", "1"}, {ExtFlagBitmap6, "bitSet6", "6"}, {ExtFlagBitmap3, "bitSet3", "3"}};

Shown ShowExtFlags(Byte value) {
  Json json = {{"stored", value}};
  std::vector<std::string> in;
  Byte others = value;
  for (const ExtFlagMeaning& m : ExtFlagMeanings) {
    json[m.key] = (value & m.mask) != 0;
    // Clearing each known mask leaves the bits that no row explains. They are reported apart, so
    // no set bit goes unseen.
    others = static_cast<Byte>(others & ~m.mask);
    if (value & m.mask) in.push_back(m.number);
  }
  json["otherBits"] = others;
  std::string text = HexByte(value) + "h: in ";
  if (in.empty()) text += "no bit set";
  for (size_t i = 0; i < in.size(); ++i) text += (i ? ", " : in.size() > 1 ? "bit sets " : "bit set ") + in[i];
  if (others) text += ", other bits " + HexByte(others) + "h";
  return Plain(text, std::move(json));
}

Shown ShowConfBits(ConstBytes set, const ShownField& view) {
  std::vector<uint32_t> conferences = ConferencesSet(set, view.firstConf, view.confLimit);
  // A second pass without the limit finds stray bits. Both lists ascend, so the first is a prefix
  // of this one and the surplus is its tail. With firstConf 0, limit 10 and the bytes 01 06, the
  // lists are 0, 9 and 0, 9, 10, and 10 is named as beyond the last conference.
  std::vector<uint32_t> all = ConferencesSet(set, view.firstConf, UINT32_MAX);
  std::string text = ConferenceList(conferences);
  if (all.size() != conferences.size())
    text += " (and bits beyond the last conference: " +
            ConferenceList({all.begin() + static_cast<std::ptrdiff_t>(conferences.size()), all.end()}) + ")";
  // JSON holds the conferences below the limit only; the stray ones appear in the text alone.
  return Plain(text, Json(conferences));
}

// Tables list the conferences whose value is not zero; JSON holds them all.
template <typename ValueOf>
Shown ShowTable(ConstBytes bytes, uint32_t firstConf, size_t elementSize, ValueOf valueOf) {
  Json json = Json::object();
  std::vector<std::string> nonZero;
  // Stops before an incomplete last element, so a table cut off by the end of the record still
  // shows its whole elements.
  for (size_t i = 0; i + elementSize <= bytes.size(); i += elementSize) {
    long double value = valueOf(bytes.subspan(i, elementSize));
    uint32_t conference = firstConf + static_cast<uint32_t>(i / elementSize);
    json[std::to_string(conference)] = NumberJson(value);
    if (value != 0) nonZero.push_back(std::to_string(conference) + ": " + NumberText(value));
  }
  size_t count = bytes.size() / elementSize;
  // Zero elements and elements that are all zero read differently, so an empty table is not
  // mistaken for one full of zeros.
  std::string text = count == 0 ? "(no conferences)" : nonZero.empty() ? "all 0" : "";
  // Breaks the line before the 7th, 13th and later entries.
  for (size_t i = 0; i < nonZero.size(); ++i)
    text += (i == 0 ? "" : i % TableEntriesPerLine == 0 ? ",\n" : ", ") + nonZero[i];
  if (!nonZero.empty() && nonZero.size() < count) text += "; all others 0";
  return Plain(text, std::move(json));
}

// JSON gets an element for every whole entry, while the text leaves out those that are all zero
// and only counts them. Conference numbers follow from the position, so skipped entries do not
// shift the later ones.
Shown ShowExtEntries(ConstBytes bytes, uint32_t firstConf) {
  Json json = Json::array();
  std::string lines;
  size_t count = bytes.size() / ExtConfEntrySize, empty = 0;
  for (size_t k = 0; k < count; ++k) {
    ConstBytes entry = bytes.subspan(k * ExtConfEntrySize, ExtConfEntrySize);
    uint32_t conference = firstConf + static_cast<uint32_t>(k);
    Shown flags = ShowExtFlags(entry[ext_conf_field::Flags.offset]);
    long double lastRead = MbfValue(FieldBytes(entry, ext_conf_field::LastRead));
    json.push_back({{"conference", conference}, {"flags", flags.json}, {"lastRead", NumberJson(lastRead)}});
    // Tests the raw bytes, not the decoded values: an MBF real with exponent 0 reads as 0 even
    // when its other bytes are not zero, and such an entry should still be listed.
    if (std::all_of(entry.begin(), entry.end(), [](Byte b) { return b == 0; })) {
      ++empty;
      continue;
    }
    lines += "\nconference " + std::to_string(conference) + ": flags " + flags.text +
             ", last read " + NumberText(lastRead);
  }
  std::string text = std::to_string(count) + " entries";
  if (empty > 0) text += ", " + std::to_string(empty) + " of them all zero";
  return Plain(text + lines, std::move(json));
}

// True for an empty range, so ShowHex rules that out before it looks at bytes[0].
bool AllAre(ConstBytes bytes, Byte value) {
  return std::all_of(bytes.begin(), bytes.end(), [value](Byte b) { return b == value; });
}

Shown ShowHex(ConstBytes bytes, bool dumpAlways, const ShowOptions& options, uint64_t fileOffset) {
  if (bytes.size() <= InlineHexLimit && !dumpAlways)
    return Plain(bytes.empty() ? "(none)" : HexBytes(bytes), HexCompact(bytes));
  std::string text = std::to_string(bytes.size()) + " bytes";
  if (!options.all && !bytes.empty() && (AllAre(bytes, 0) || AllAre(bytes, ' ')))
    return Plain(text + (bytes[0] == 0 ? ", all zero" : ", all blank"), HexCompact(bytes));
  // A section's bytes are the door's own business, and one of thousands of
  // conferences would fill screens: the view of a person counts them.
  if (dumpAlways && !options.all) {
    const size_t set = static_cast<size_t>(std::count_if(bytes.begin(), bytes.end(), [](Byte b) { return b != 0; }));
    return Plain(text + ", " + std::to_string(set) + " of them not zero (--all dumps them)", HexCompact(bytes));
  }
  ConstBytes dumped = options.all ? bytes : bytes.first(std::min(bytes.size(), DefaultDumpBytes));
  for (const std::string& line : HexDump(dumped, fileOffset)) text += "\n" + line;
  if (dumped.size() < bytes.size())
    text += "\n(" + std::to_string(bytes.size() - dumped.size()) + " bytes more; --all shows them)";
  return Plain(text, HexCompact(bytes));
}

// A text with its stored bytes beside it for the JSON view.
Shown TextShown(std::string text, ConstBytes shown, ConstBytes stored) {
  // The JSON text is the trimmed part, but hex covers the stored field with its padding, which
  // trimming would otherwise hide.
  Shown s = Plain(std::move(text), Printable(shown));
  s.hex = HexCompact(stored);
  return s;
}

// Show calls this only with a complete field of at least one byte, which the reads of b[0] rely
// on.
Shown ShowScalar(const ShownField& view, ConstBytes b, const ShowOptions& options) {
  switch (view.kind) {
    case Kind::Text: {
      ConstBytes text = TrimTrailing(b, ' ');
      return TextShown(Quoted(text), text, b);
    }
    case Kind::NulText: {
      size_t end = 0;
      while (end < b.size() && b[end] != 0) ++end;
      // Text that fills its field without a NUL is shown whole, with a note.
      std::string note = end == b.size() ? " (no NUL ends it)" : "";
      return TextShown(Quoted(b.first(end)) + note, b.first(end), b);
    }
    case Kind::NulPadded: {
      ConstBytes text = TrimTrailing(b, 0);
      return TextShown(Quoted(text), text, b);
    }
    case Kind::Secret:
    case Kind::NulSecret: {
      // Comes before any decoding. Text, JSON and hex all get the same fixed mask, so not even the
      // length of the password shows.
      if (!options.showPassword) {
        Shown masked = Plain(std::string(Mask) + " (masked)", Mask);
        masked.hex = Mask;
        return masked;
      }
      ConstBytes text = view.kind == Kind::Secret ? TrimTrailing(b, ' ') : TrimTrailing(b, 0);
      return TextShown(Quoted(text), text, b);
    }
    case Kind::Char:
      return TextShown(Quoted(b), b, b);
    case Kind::YesChar: {
      bool on = b[0] == 'Y';
      return Plain(YesNo(on) + " (" + Quoted(b) + ")", {{"stored", Printable(b)}, {"on", on}});
    }
    case Kind::OnOff:
      return Plain(std::to_string(b[0]) + " (" + YesNo(b[0] != 0) + ")",
                   {{"stored", b[0]}, {"on", b[0] != 0}});
    case Kind::Updated:
      return Plain(std::to_string(b[0]) + (b[0] ? " (marked updated by the door)" : " (not updated)"),
                   {{"stored", b[0]}, {"updated", b[0] != 0}});
    case Kind::U8:
    case Kind::U16:
    case Kind::U32: {
      uint32_t value = LittleEndian(b);
      return Plain(std::to_string(value), value);
    }
    case Kind::I32: {
      int32_t value = static_cast<int32_t>(LittleEndian(b));
      return Plain(std::to_string(value), value);
    }
    case Kind::RecNo16: {
      uint16_t value = static_cast<uint16_t>(LittleEndian(b));
      // Two blanks read as 8224, so that number is taken for an unset field and never for a
      // record.
      std::string note = value == 0 ? " (none)" : value == BlankWord ? " (two blanks: none)" : "";
      return Plain(std::to_string(value) + note, value);
    }
    case Kind::PcbRecNo: {
      // Stored as a signed 16-bit number, it addresses the records above
      // 32767 through its unsigned value.
      uint16_t value = static_cast<uint16_t>(LittleEndian(b));
      std::string stored(b.begin(), b.end());
      // Compared as characters before the number is used: "-1" here is the two characters, which
      // would read as record 12589. JSON still gets the number.
      if (stored == "  " || stored == "-1")
        return Plain(Quoted(b) + " (nobody online)", value);
      return Plain(std::to_string(value), value);
    }
    case Kind::UserRecNo32: {
      int32_t stored = static_cast<int32_t>(LittleEndian(b));
      std::optional<uint32_t> record = AddressedUsersRecord(stored);
      if (!record) return Plain(std::to_string(stored) + " (addresses no USERS record)", nullptr);
      // Stored -25536 shows as "40000 (stored as -25536)"; the note is left out when both numbers
      // are the same. JSON holds the record addressed, or null when there is none.
      std::string note = *record != static_cast<uint32_t>(stored) ? " (stored as " + std::to_string(stored) + ")" : "";
      return Plain(std::to_string(*record) + note, *record);
    }
    case Kind::LastConference: {
      std::string note = b[0] == WideLastConference ? " (the number is in the wide field)" : "";
      return Plain(std::to_string(b[0]) + note, b[0]);
    }
    case Kind::DateText:
      return ShowDateText(b);
    case Kind::DayNumber:
      return ShowDayNumber(static_cast<uint16_t>(LittleEndian(b)));
    case Kind::DosDate:
      return ShowDosDate(static_cast<uint16_t>(LittleEndian(b)));
    case Kind::MbfSingle:
    case Kind::MbfDouble: {
      long double value = MbfValue(b);
      return Plain(NumberText(value), NumberJson(value));
    }
    case Kind::Flags8:
      return ShowFlags8(b[0]);
    case Kind::ExtFlags:
      return ShowExtFlags(b[0]);
    // Not reached while every kind that IsScalar accepts has a case above. A new scalar kind
    // without one would show as empty text and null.
    default:
      return Plain("", nullptr);
  }
}

// A new Kind counts as scalar unless it is listed here, and is then refused when cut off instead
// of being shown in part.
bool IsScalar(Kind kind) {
  switch (kind) {
    case Kind::ConfBits:
    case Kind::MbfSingleTable:
    case Kind::I32Table:
    case Kind::ExtEntries:
    case Kind::Section:
    case Kind::Hex:
      return false;
    default:
      return true;
  }
}

}  // namespace

bool IsSecret(Kind kind) { return kind == Kind::Secret || kind == Kind::NulSecret; }

// region is the record's bytes and fileOffset the place of the region in its file; adding the
// field's offset gives the dumps their first offset.
Shown Show(const ShownField& view, ConstBytes region, const ShowOptions& options, uint64_t fileOffset) {
  ConstBytes b = Available(region, view.field);
  const bool whole = b.size() == view.field.width;
  if (IsScalar(view.kind)) {
    // Part of a number or date would decode to a wrong value, so a cut-off scalar shows only how
    // many bytes there are. A field of width 0 also ends here, as missing.
    if (!whole || b.empty())
      return Shown{b.empty() ? "(missing: the record ends before it)"
                             : "(cut off: the record ends " + std::to_string(b.size()) +
                                   " bytes into it)",
                   nullptr, false};
    return ShowScalar(view, b, options);
  }
  Shown shown;
  switch (view.kind) {
    case Kind::ConfBits: shown = ShowConfBits(b, view); break;
    case Kind::MbfSingleTable:
      shown = ShowTable(b, view.firstConf, 4, [](ConstBytes e) { return MbfValue(e); });
      break;
    case Kind::I32Table:
      shown = ShowTable(b, view.firstConf, 4, [](ConstBytes e) {
        return static_cast<long double>(static_cast<int32_t>(LittleEndian(e)));
      });
      break;
    case Kind::ExtEntries: shown = ShowExtEntries(b, view.firstConf); break;
    case Kind::Section: shown = ShowHex(b, true, options, fileOffset + view.field.offset); break;
    default: shown = ShowHex(b, false, options, fileOffset + view.field.offset); break;
  }
  // The kinds above make sense in part, so their value stays and is marked as incomplete. A bit
  // set or table then simply ends early.
  if (!whole) {
    shown.whole = false;
    shown.text += "\n(cut off: only " + std::to_string(b.size()) + " of its " +
                  std::to_string(view.field.width) + " bytes are in the file)";
  }
  return shown;
}

std::string HexBytes(ConstBytes bytes) {
  std::string text;
  for (size_t i = 0; i < bytes.size(); ++i) text += (i ? " " : "") + HexByte(bytes[i]);
  return text;
}

std::string HexCompact(ConstBytes bytes) {
  std::string text;
  for (Byte b : bytes) text += {static_cast<char>(std::tolower(HexDigits[b >> 4])),
                                static_cast<char>(std::tolower(HexDigits[b & 15]))};
  return text;
}

// 48 zero bytes at offset 0 give three lines: the row at 00000000, "*", and the closing offset
// 00000030.
std::vector<std::string> HexDump(ConstBytes bytes, uint64_t firstOffset) {
  auto offsetText = [](uint64_t offset) {
    char text[24];
    std::snprintf(text, sizeof text, "%08llx", static_cast<unsigned long long>(offset));
    return std::string(text);
  };
  std::vector<std::string> lines;
  // Empty until the first row is printed, so that row is never squeezed. It stays the last printed
  // row during a run, as the squeezed rows equal it.
  ConstBytes previous;
  bool squeezed = false;
  for (size_t at = 0; at < bytes.size(); at += DumpWidth) {
    ConstBytes row = bytes.subspan(at, std::min(DumpWidth, bytes.size() - at));
    // A line the same as the one before is left out, and a run of them is
    // marked by one "*".
    if (row.size() == DumpWidth && previous.size() == DumpWidth && std::equal(row.begin(), row.end(), previous.begin())) {
      if (!squeezed) lines.push_back("*");
      squeezed = true;
      continue;
    }
    squeezed = false;
    previous = row;
    std::string text = offsetText(firstOffset + at) + "  ";
    for (size_t i = 0; i < DumpWidth; ++i) {
      // Missing bytes of a short last row become three blanks, which keeps the text column in
      // line.
      text += i < row.size() ? HexCompact(row.subspan(i, 1)) + " " : "   ";
      if (i + 1 == DumpHalf) text += " ";
    }
    text += " |";
    for (Byte b : row) text += b >= 0x20 && b < 0x7F ? static_cast<char>(b) : '.';
    lines.push_back(text + "|");
  }
  // The end offset closes the dump and shows its length even after a squeezed run. For no bytes it
  // is the only line.
  lines.push_back(offsetText(firstOffset + bytes.size()));
  return lines;
}

std::string Printable(ConstBytes bytes) {
  std::string text;
  for (Byte b : bytes) {
    if (b < 0x20 || b == 0x7F) text += "\\x" + HexByte(b);
    else text += Cp437ToUtf8(b);
  }
  return text;
}

std::string Printable(std::string_view text) { return Printable(TextBytes(text)); }

std::optional<uint32_t> AddressedUsersRecord(int64_t recNo) {
  if (recNo < LowestUserRecNo || recNo > HighestUserRecNo) return std::nullopt;
  // Subtracting 1 before the cast and adding it afterwards keeps the result in 1 to 65536, never
  // 0. For -25536 the cast turns -25537 into 39999, and the record is 40000.
  return uint32_t{static_cast<uint16_t>(recNo - 1)} + 1;
}

std::string Quoted(ConstBytes bytes) { return "\"" + Printable(bytes) + "\""; }

// Day 0 is 1 January 1900, and every fourth year is a leap year, 1900
// included, as the day numbers are counted. Day 0 is what a text that is no
// date gives, so it names no date here.
std::optional<std::string> DayNumberDate(uint32_t dayNumber) {
  if (dayNumber == 0) return std::nullopt;
  // The days before year y: (y + 3) / 4 counts the leap years among years 0 to y - 1, with year 0
  // as the first. yearStart(1) is 366.
  auto yearStart = [](uint32_t y) { return 365 * y + (y + 3) / 4; };
  // No year is longer than 366 days, so this guess is never too late and the loop only has to step
  // forward. Day 34213 gives year 93, which starts at 33969, leaving day 244 of the year; the
  // months to August take 243, so it is 2 September.
  uint32_t year = dayNumber / 366;
  while (yearStart(year + 1) <= dayNumber) ++year;
  uint32_t dayOfYear = dayNumber - yearStart(year);
  const uint32_t monthDays[12] = {31, year % 4 == 0 ? 29u : 28u, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  uint32_t month = 0;
  while (month < 11 && dayOfYear >= monthDays[month]) dayOfYear -= monthDays[month++];
  char text[16];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u", 1900 + year, month + 1, dayOfYear + 1);
  return std::string(text);
}

// Bit 0 of the first byte is firstConf, and the result ascends. With firstConf 40, the value 04 in
// the second byte is conference 40 + 8 + 2 = 50.
std::vector<uint32_t> ConferencesSet(ConstBytes set, uint32_t firstConf, uint32_t limit) {
  std::vector<uint32_t> conferences;
  for (size_t byte = 0; byte < set.size(); ++byte)
    for (uint32_t bit = 0; bit < 8; ++bit) {
      // Computed in 64 bits so that a large firstConf cannot wrap round and pass the limit test.
      uint64_t conference = firstConf + 8 * uint64_t{byte} + bit;
      if (conference < limit && (set[byte] >> bit & 1)) conferences.push_back(static_cast<uint32_t>(conference));
    }
  return conferences;
}

std::string ConferenceList(const std::vector<uint32_t>& conferences) {
  if (conferences.empty()) return "none";
  std::string text;
  for (size_t i = 0; i < conferences.size(); ++i) text += (i ? ", " : "") + std::to_string(conferences[i]);
  return text;
}

Json NumberJson(long double value) {
  // Whole numbers go out as JSON integers, which also keeps large ones exact. The bound lies just
  // under 2^63, so the cast cannot overflow.
  if (value == std::floor(value) && std::fabs(value) < 9.2e18L) return static_cast<int64_t>(value);
  // An MBF double has 56 mantissa bits and a double 53, so a fraction may be rounded here.
  return static_cast<double>(value);
}

std::string NumberText(long double value) {
  // The same test as in NumberJson, so both views agree on which values are whole.
  if (value == std::floor(value) && std::fabs(value) < 9.2e18L)
    return std::to_string(static_cast<int64_t>(value));
  char text[48];
  std::snprintf(text, sizeof text, "%.17Lg", value);
  return text;
}

}  // namespace zibrel::inspect
