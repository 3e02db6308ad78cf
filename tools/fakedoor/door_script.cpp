/*
 * Works in two stages: parsing turns each change option into a closure in `script.edits`, and
 * ApplyDoorScript later runs those closures over a USERS.SYS image held in memory. What can be
 * judged from the command line alone, such as form, number ranges and text widths, is refused
 * while parsing; what depends on the file, such as its conference count or its TPA section, is
 * checked inside the closure. Tables of field options drive the parser, the usage text and the
 * report lines, so a field added to a table reaches all three. Problems travel as texts, and an
 * empty text means success.
 */
#include "tools/fakedoor/door_script.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "common/users_sys_record.h"
#include "doorfile/users_sys.h"
#include "tools/cli/options.h"

namespace zibrel::fakedoor {

namespace {

namespace S = users_sys_field;
namespace H = users_sys_header_field;

// How a field's value is written on the command line and stored.
enum class Kind { Text, Char, U8, U16, U32, I32 };

// One row serves parsing, storing, reporting and help. A row does not say whether its field lies
// in the header or in the user record; that follows from the table it stands in, and FieldEdit
// must be told through `inHeader`.
struct FieldOption {
  std::string_view name;
  Field field;
  // Must agree with the width of `field`, since it picks both the accepted range and the read and
  // write calls.
  Kind kind;
  // Empty in the header rows, because the usage text lists those fields by name only.
  std::string_view help;
};

// The user record fields a door may write, each its own option.
constexpr FieldOption RecordOptions[] = {
    {"name", S::Name, Kind::Text, "caller's name (zibrel refuses a write-back naming another)"},
    {"city", S::City, Kind::Text, "city"},
    {"password", S::Password, Kind::Text, "password"},
    {"business-phone", S::BusinessPhone, Kind::Text, "business or data phone"},
    {"home-phone", S::HomePhone, Kind::Text, "home or voice phone"},
    {"last-call-date", S::LastCallDate, Kind::U16, "date of the last call, a day number"},
    {"last-call-time", S::LastCallTime, Kind::Text, "time of the last call, HH:MM"},
    {"expert", S::ExpertMode, Kind::U8, "expert mode, 1 on"},
    {"protocol", S::Protocol, Kind::Char, "file-transfer protocol letter"},
    {"flags", S::PackedFlags, Kind::U8, "packed option flags"},
    {"last-scan-date", S::LastScanDate, Kind::U16, "date of the last file scan, a DOS date"},
    {"security", S::SecurityLevel, Kind::U16, "security level"},
    {"calls", S::NumberOfCalls, Kind::U16, "number of calls"},
    {"page-length", S::PageLength, Kind::U8, "page length"},
    {"files-up", S::FilesUploaded, Kind::U16, "files uploaded"},
    {"files-down", S::FilesDownloaded, Kind::U16, "files downloaded"},
    {"bytes-today", S::BytesToday, Kind::I32, "bytes downloaded today"},
    {"comment1", S::Comment1, Kind::Text, "first comment line"},
    {"comment2", S::Comment2, Kind::Text, "second comment line"},
    {"minutes", S::MinutesUsed, Kind::U16, "minutes used today"},
    {"subscription-end", S::SubscriptionEnd, Kind::U16, "subscription end, a day number"},
    {"later-security", S::LaterSecurityLevel, Kind::U16, "security level after the subscription end"},
    {"last-conf", S::LastConference, Kind::U16, "last conference"},
    {"total-down", S::TotalDownloaded, Kind::I32, "total bytes downloaded"},
    {"total-up", S::TotalUploaded, Kind::I32, "total bytes uploaded"},
    {"delete-mark", S::DeleteMark, Kind::U8, "delete mark, 1 marks the record"},
    {"users-inf-rec", S::UsersInfRecNo, Kind::I32, "USERS.INF record number"},
    {"ext-user-rec", S::ExtUserRecNo, Kind::U16, "EXTUSER record number"},
    {"messages-read", S::MessagesRead, Kind::I32, "messages read"},
    {"messages-left", S::MessagesLeft, Kind::I32, "messages left"},
};

// The header fields `--header NAME=N` may set.
constexpr FieldOption HeaderOptions[] = {
    {"version", H::Version, Kind::U16, ""},
    {"user-rec-no", H::UserRecNo, Kind::I32, ""},
    {"record-size", H::RecordSize, Kind::U16, ""},
    {"conf-count", H::ConfCount, Kind::U16, ""},
    {"bit-set-count", H::BitSetCount, Kind::U16, ""},
    {"bit-set-size", H::BitSetSize, Kind::U16, ""},
    {"tpa-version", H::TpaVersion, Kind::U16, ""},
    {"tpa-static-size", H::TpaStaticSize, Kind::U16, ""},
    {"tpa-conf-size", H::TpaConfSize, Kind::U16, ""},
    {"tpa-offset", H::TpaOffset, Kind::U32, ""},
    {"updated", H::Updated, Kind::U8, ""},
};

constexpr Byte UpdatedMark = 1;

// Both ends are included. 64 bits hold the full unsigned and signed 32-bit ranges alike, so one
// type serves every number kind.
struct Range {
  int64_t low;
  int64_t high;
};

// Meant for the number kinds only. Text and Char fall to the default, but both callers sort those
// out before asking for a range.
Range RangeOf(Kind kind) {
  switch (kind) {
    case Kind::U8: return {0, UINT8_MAX};
    case Kind::U16: return {0, UINT16_MAX};
    case Kind::U32: return {0, UINT32_MAX};
    case Kind::I32: return {INT32_MIN, INT32_MAX};
    default: return {0, 0};
  }
}

// A field's value as the report shows it.
std::string Shown(ConstBytes bytes, const FieldOption& o) {
  switch (o.kind) {
    case Kind::Text: {
      std::string text = ReadText(bytes, o.field);
      // Ends the text at its first NUL, so the padding stays out of the report. When the field has
      // no NUL, find gives npos and substr keeps the whole text.
      return "'" + text.substr(0, text.find('\0')) + "'";
    }
    case Kind::Char: return "'" + std::string(1, static_cast<char>(ReadU8(bytes, o.field))) + "'";
    case Kind::U8: return std::to_string(ReadU8(bytes, o.field));
    case Kind::U16: return std::to_string(ReadU16(bytes, o.field));
    case Kind::U32: return std::to_string(ReadU32(bytes, o.field));
    case Kind::I32: return std::to_string(ReadI32(bytes, o.field));
  }
  // Not reached for the six kinds above; it gives the function a result after a switch that has no
  // default.
  return "";
}

// Writes without checking, so the value must have passed ValueProblem or the parser's own range
// check first. Text and Char use only `text`, the number kinds only `number`; the other argument
// is ignored.
void Store(Bytes bytes, const FieldOption& o, const std::string& text, int64_t number) {
  switch (o.kind) {
    case Kind::Text: {
      // The text, its NUL, and NULs to the end of the field.
      Bytes field = FieldBytes(bytes, o.field);
      // Clearing comes first so that a shorter text leaves nothing of the old one: "Bob" copied
      // straight over "Robert" would read "Bobert".
      std::fill(field.begin(), field.end(), 0);
      // Stays inside the field because ValueProblem refuses texts that fill it completely, which
      // also leaves at least one zero byte at the end.
      std::copy(text.begin(), text.end(), field.begin());
      break;
    }
    // `text[0]` is the whole value here, as ValueProblem accepts exactly one byte for this kind.
    case Kind::Char: WriteU8(bytes, o.field, static_cast<uint8_t>(text[0])); break;
    case Kind::U8: WriteU8(bytes, o.field, static_cast<uint8_t>(number)); break;
    case Kind::U16: WriteU16(bytes, o.field, static_cast<uint16_t>(number)); break;
    case Kind::U32: WriteU32(bytes, o.field, static_cast<uint32_t>(number)); break;
    case Kind::I32: WriteI32(bytes, o.field, static_cast<int32_t>(number)); break;
  }
}

// Checks a value against its field; empty when it fits.
std::string ValueProblem(const FieldOption& o, const std::string& text, int64_t& number) {
  // `number` is left alone for Text and Char, so callers start it at 0 and pass it on unused.
  if (o.kind == Kind::Text) {
    // Shown stops at the first NUL, so anything after one would be stored but missing from the
    // report.
    if (text.find('\0') != std::string::npos) return "a text cannot hold a NUL";
    // One byte of the field is the NUL that ends the text.
    if (text.size() >= o.field.width)
      return "'" + text + "' is longer than " + std::to_string(o.field.width - 1) + " characters";
    return "";
  }
  // Counts bytes, not letters: an accented letter typed as two bytes of UTF-8 is refused.
  if (o.kind == Kind::Char) return text.size() == 1 ? "" : "'" + text + "' is not one character";
  Range r = RangeOf(o.kind);
  return cli::NumberProblem(text, r.low, r.high, number);
}

// A number inside an option's value, such as the SET of SET:CONF=0|1.
std::string PartProblem(std::string_view part, const std::string& text, int64_t low, int64_t high, int64_t& value) {
  // Puts the part's name before the problem, so that a value made of several numbers tells which
  // of them was wrong.
  std::string problem = cli::NumberProblem(text, low, high, value);
  return problem.empty() ? "" : std::string(part) + " " + problem;
}

// Builds the edit for one header or record field. The closure keeps its own copies of the row, the
// text and the number, so it can run after the parser and its callbacks are gone.
DoorEdit FieldEdit(const FieldOption& o, bool inHeader, std::string text, int64_t number) {
  return {[o, inHeader, text, number](UsersSysImage& image, std::string& done) {
    // A view of the image's own bytes, not a copy, so Store changes the image itself.
    Bytes bytes = inHeader ? Bytes(image.header) : Bytes(image.record);
    // Read when the edit runs, not when it is parsed. With `--calls 5 --calls 7` on a record
    // holding 3, the report therefore says 3 -> 5 and then 5 -> 7.
    std::string before = Shown(bytes, o);
    Store(bytes, o, text, number);
    // The new value is read back from the image, so the line shows what was stored rather than
    // what was typed: 0x10 appears as 16.
    done = std::string(inHeader ? "header " : "") + std::string(o.name) + ": " + before + " -> " + Shown(bytes, o);
    return std::string();
  }};
}

// Shared by the edits that take a conference number. Numbers start at 0, so a count of 3 is
// reported as conferences 0 to 2.
std::string NoSuchConference(const UsersSysImage& image, int64_t conference) {
  return "conference " + std::to_string(conference) + " is not in USERS.SYS, which has conferences 0 to " +
         std::to_string(image.confCount - 1);
}

// "A=B" into its two halves.
bool SplitAt(const std::string& text, char separator, std::string& left, std::string& right) {
  // Only the first separator counts, so later ones stay in the right half: "a=b=c" gives "a" and
  // "b=c". Without a separator both outputs keep their old contents.
  size_t at = text.find(separator);
  if (at == std::string::npos) return false;
  left = text.substr(0, at);
  right = text.substr(at + 1);
  return true;
}

// Takes the value apart from the left: "2:5=1" gives set "2" and rest "5=1", then conference "5"
// and bit "1".
std::string ConfBitEdit(const std::string& value, DoorScript& script) {
  std::string setText, rest, confText, bitText;
  if (!SplitAt(value, ':', setText, rest) || !SplitAt(rest, '=', confText, bitText))
    return "'" + value + "' is not SET:CONF=0|1";
  int64_t set = 0, conf = 0, bit = 0;
  // Bit sets are numbered from 1, and the checked number goes to Bitmap unchanged. BitSetCount is
  // fixed, and ParseUsersSys refuses a file with another count, so this check needs no repeat when
  // the edit runs.
  if (std::string problem = PartProblem("bit set", setText, 1, BitSetCount, set); !problem.empty()) return problem;
  // Only the limit of a 16-bit count can be checked here, because the file has not been read yet.
  if (std::string problem = PartProblem("conference", confText, 0, UINT16_MAX, conf); !problem.empty()) return problem;
  if (std::string problem = PartProblem("bit", bitText, 0, 1, bit); !problem.empty()) return problem;
  // The captures convert the checked numbers once. The ranges above make the conversions exact,
  // and the bit becomes a bool for SetConfBit.
  script.edits.push_back({[set = int(set), conf, bit = bit == 1](UsersSysImage& image, std::string& done) {
    // The real limit, checked before either bit call, so a conference outside the file ends the
    // edit with the image untouched.
    if (conf >= image.confCount) return NoSuchConference(image, conf);
    std::vector<Byte>& bits = image.tables.Bitmap(set);
    const uint32_t n = static_cast<uint32_t>(conf);
    // Has to be read before SetConfBit overwrites it, as the report shows both states.
    bool before = GetConfBit(bits, n, image.confCount);
    SetConfBit(bits, n, image.confCount, bit);
    done = "conference bit set " + std::to_string(set) + ", conference " + std::to_string(conf) + ": " +
           std::to_string(before) + " -> " + std::to_string(bit);
    return std::string();
  }});
  return "";
}

// Takes "CONF=VALUE", for example "5=1200". Like ConfBitEdit it leaves the conference's real limit
// to the closure; the value may be negative, since the table holds signed 32-bit numbers.
std::string LastReadEdit(const std::string& value, DoorScript& script) {
  std::string confText, numberText;
  if (!SplitAt(value, '=', confText, numberText)) return "'" + value + "' is not CONF=VALUE";
  int64_t conf = 0, number = 0;
  if (std::string problem = PartProblem("conference", confText, 0, UINT16_MAX, conf); !problem.empty()) return problem;
  if (std::string problem = PartProblem("value", numberText, INT32_MIN, INT32_MAX, number); !problem.empty())
    return problem;
  script.edits.push_back({[conf, number = static_cast<int32_t>(number)](UsersSysImage& image, std::string& done) {
    if (conf >= image.confCount) return NoSuchConference(image, conf);
    // A reference into the table, so the assignment below changes the image. The index is in range
    // because of the check just above.
    int32_t& entry = image.tables.lastRead[static_cast<size_t>(conf)];
    // Built before the assignment: `entry` refers to the live value and would otherwise show the
    // new number on both sides.
    done = "last read, conference " + std::to_string(conf) + ": " + std::to_string(entry) + " -> " +
           std::to_string(number);
    entry = number;
    return std::string();
  }});
  return "";
}

// An empty `tpaData` is how the image says that the file has no section, and both TPA edits answer
// it with this text instead of creating one.
std::string NoSection() { return "USERS.SYS holds no TPA section"; }

// Changes the values in the section but never its length. It also overwrites earlier `--tpa-byte`
// edits, so a single byte meant to stand out has to be named after the fill.
std::string TpaFillEdit(const std::string& value, DoorScript& script) {
  int64_t byte = 0;
  if (std::string problem = cli::NumberProblem(value, 0, UINT8_MAX, byte); !problem.empty()) return problem;
  script.edits.push_back({[byte = static_cast<Byte>(byte)](UsersSysImage& image, std::string& done) {
    std::vector<Byte>& section = image.tables.tpaData;
    if (section.empty()) return NoSection();
    std::fill(section.begin(), section.end(), byte);
    done = "TPA section: all " + std::to_string(section.size()) + " bytes set to " + std::to_string(byte);
    return std::string();
  }});
  return "";
}

// The offset counts from the start of the TPA section, not of the file. Parsing can only bound it
// by INT32_MAX; the section's size is known when the edit runs.
std::string TpaByteEdit(const std::string& value, DoorScript& script) {
  std::string offsetText, byteText;
  if (!SplitAt(value, '=', offsetText, byteText)) return "'" + value + "' is not OFFSET=BYTE";
  int64_t offset = 0, byte = 0;
  if (std::string problem = PartProblem("offset", offsetText, 0, INT32_MAX, offset); !problem.empty()) return problem;
  if (std::string problem = PartProblem("byte", byteText, 0, UINT8_MAX, byte); !problem.empty()) return problem;
  script.edits.push_back({[offset = static_cast<size_t>(offset), byte = static_cast<Byte>(byte)](
                              UsersSysImage& image, std::string& done) {
    std::vector<Byte>& section = image.tables.tpaData;
    if (section.empty()) return NoSection();
    // The last byte of a 16-byte section is at 15, so 16 is already refused.
    if (offset >= section.size())
      return "the TPA section has " + std::to_string(section.size()) + " bytes, none at " + std::to_string(offset);
    done = "TPA section byte " + std::to_string(offset) + ": " + std::to_string(section[offset]) + " -> " +
           std::to_string(byte);
    section[offset] = byte;
    return std::string();
  }});
  return "";
}

// Looks the name up in HeaderOptions and reuses FieldEdit. Such an edit changes header bytes only:
// `image.confCount` and the tables keep what was parsed, so setting conf-count neither moves the
// limit for later edits nor resizes what is written.
std::string HeaderEdit(const std::string& value, DoorScript& script) {
  std::string name, text;
  if (!SplitAt(value, '=', name, text)) return "'" + value + "' is not NAME=N";
  for (const FieldOption& o : HeaderOptions) {
    if (o.name != name) continue;
    int64_t number = 0;
    // The name is put in front because the problem text speaks only of the value.
    if (std::string problem = ValueProblem(o, text, number); !problem.empty()) return name + ": " + problem;
    script.edits.push_back(FieldEdit(o, true, text, number));
    return "";
  }
  return "no header field '" + name + "'";
}

// Sets a length instead of adding an edit, so its place among the options does not matter, and a
// later call replaces the earlier length. Being optional, it tells a cut to 0 bytes from no cut at
// all.
std::string TruncateOption(const std::string& value, DoorScript& script) {
  int64_t size = 0;
  if (std::string problem = cli::NumberProblem(value, 0, INT32_MAX, size); !problem.empty()) return problem;
  script.truncateTo = static_cast<size_t>(size);
  return "";
}

using ValueOption = std::string (*)(const std::string&, DoorScript&);

// For options whose value has a form of its own. Each function checks its value and records the
// change in the script, or returns the problem and records nothing.
struct ScriptOption {
  std::string_view name;
  ValueOption take;
};

constexpr ScriptOption ScriptOptions[] = {
    {"conf-bit", ConfBitEdit}, {"last-read", LastReadEdit}, {"tpa-fill", TpaFillEdit},
    {"tpa-byte", TpaByteEdit}, {"header", HeaderEdit},      {"truncate", TruncateOption},
};

// Queued like the other edits, so order counts: a later `--header updated=0` undoes it.
void MarkUpdated(DoorScript& script) {
  script.edits.push_back({[](UsersSysImage& image, std::string& done) {
    done = "header updated: " + std::to_string(ReadU8(image.header, H::Updated)) + " -> " +
           std::to_string(UpdatedMark);
    WriteU8(image.header, H::Updated, UpdatedMark);
    return std::string();
  }});
}

}  // namespace

std::string DoorScriptUsage() {
  std::string text =
      "Usage: zibrel-fakedoor [OPTION]...\n"
      "A scripted stand-in for a door, for tests and demonstrations: run in a node\n"
      "directory after 'zibrel DOOR' (or 'zibrel /C'), it edits USERS.SYS in place,\n"
      "making the changes its options name in the order given, and reports each.\n"
      "Nothing is written unless every change can be made.\n"
      "\n"
      "  --updated                mark USERS.SYS as changed (header Updated = 1), so\n"
      "                           that 'zibrel /R' writes it back\n"
      "  --conf-bit SET:CONF=0|1  clear or set conference CONF in bit set SET (1 to 7)\n"
      "  --last-read CONF=VALUE   the last message read in conference CONF\n"
      "  --tpa-fill BYTE          every byte of the TPA section\n"
      "  --tpa-byte OFFSET=BYTE   one byte of the TPA section\n"
      "  --header NAME=N          a header field:";
  // HelpWidth is where the list of header names wraps; HelpIndent is the column where descriptions
  // start, in the fixed text above as well as in the lines built below.
  constexpr size_t HelpWidth = 78, HelpIndent = 27;
  size_t column = HelpWidth;  // the first name starts its own line
  for (const FieldOption& o : HeaderOptions) {
    // The 2 stands for the space before the name and the comma after it. "version" starts at
    // column 27 and ends at 35; "user-rec-no" then needs 13 more, which makes 48 and fits.
    if (column + o.name.size() + 2 > HelpWidth) {
      text += "\n" + std::string(HelpIndent, ' ');
      column = HelpIndent;
    } else {
      text += " ";
      ++column;
    }
    // The last name is recognised by its address in the table and gets the line end in place of a
    // comma.
    text += std::string(o.name) + (&o == std::end(HeaderOptions) - 1 ? "\n" : ",");
    column += o.name.size() + 1;
  }
  text +=
      "  --truncate BYTES         afterwards cut the file to BYTES bytes\n"
      "  --file PATH              the file to edit (default USERS.SYS)\n"
      "  -h, --help, --version\n"
      "\n"
      "User record fields, texts without their NUL, numbers in decimal or 0x hex:\n";
  for (const FieldOption& o : RecordOptions) {
    std::string option = "  --" + std::string(o.name) + (o.kind == Kind::Text ? " TEXT" : o.kind == Kind::Char ? " C" : " N");
    // Pads to the description column but always leaves at least one space. "  --city TEXT" has 13
    // characters and gets 14 spaces; a longer option would push its description right rather than
    // touch it.
    option.resize(std::max<size_t>(option.size() + 1, HelpIndent), ' ');
    text += option + std::string(o.help) + "\n";
  }
  text += "\nExit status: 0 when USERS.SYS was edited, 1 when it could not be read, edited\n"
          "or written (then it is left as it was), 2 for a wrong command line.\n";
  return text;
}

// Registers all options first; the callbacks then fill `script` while Parse runs. A value callback
// returns the problem with its value, or an empty text to accept it.
ParseOutcome ParseDoorScript(const std::vector<std::string>& args, DoorScript& script, std::string& message) {
  cli::OptionParser parser("zibrel-fakedoor");
  parser.Flag("updated", 0, [&script] { MarkUpdated(script); });
  parser.Value("file", 0, [&script](const std::string& path) {
    script.file = path;
    return std::string();
  });
  // `take` is copied into the callback as a plain function pointer, so these options need no
  // reference to their table row.
  for (const ScriptOption& o : ScriptOptions)
    parser.Value(std::string(o.name), 0, [&script, take = o.take](const std::string& value) { return take(value, script); });
  for (const FieldOption& o : RecordOptions) {
    // A number field as a number option, so that its completion offers no
    // file names.
    if (o.kind != Kind::Text && o.kind != Kind::Char) {
      const Range r = RangeOf(o.kind);
      // The parser checks the range, so the callback goes straight to FieldEdit. The empty text is
      // never looked at, because Store uses only the number for these kinds.
      parser.Number(std::string(o.name), 0, r.low, r.high,
                    [&script, &o](int64_t number) { script.edits.push_back(FieldEdit(o, false, "", number)); });
      continue;
    }
    // Capturing `o` by reference is sound because it names an element of the constexpr table,
    // which outlives the loop and the parser.
    parser.Value(std::string(o.name), 0, [&script, &o](const std::string& value) {
      int64_t number = 0;
      std::string problem = ValueProblem(o, value, number);
      if (problem.empty()) script.edits.push_back(FieldEdit(o, false, value, number));
      return problem;
    });
  }
  cli::ParseResult result = parser.Parse(args);
  message = result.error;
  switch (result.outcome) {
    case cli::Outcome::Help: return ParseOutcome::Help;
    case cli::Outcome::Version: return ParseOutcome::Version;
    case cli::Outcome::Wrong: return ParseOutcome::Error;
    case cli::Outcome::Run: break;
  }
  return ParseOutcome::Run;
}

// Each edit sees the results of those before it. When one fails, the earlier ones stay in the
// image and in `report`, so the caller has to drop the image rather than write it.
std::string ApplyDoorScript(const DoorScript& script, UsersSysImage& image, std::vector<std::string>& report) {
  for (const DoorEdit& edit : script.edits) {
    std::string done;
    if (std::string problem = edit.apply(image, done); !problem.empty()) return problem;
    report.push_back(done);
  }
  return "";
}

}  // namespace zibrel::fakedoor
