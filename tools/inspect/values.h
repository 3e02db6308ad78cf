// How a field of a record is shown: its name for a sysop, its key in the
// JSON view, where it lies (a Field of the core's tables) and how its bytes
// are decoded. Every decoding takes the bytes that are there and never reads
// past them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/bytes.h"

namespace zibrel::inspect {

enum class Kind {
  Text,            // blank-padded host text
  NulText,         // door text, ended by a NUL inside its field
  NulPadded,       // NUL-padded name (TPA names)
  Secret,          // a password, blank-padded
  NulSecret,       // a door password, NUL-ended
  Char,            // one character
  YesChar,         // "Y" is on, any other character off
  OnOff,           // a byte, non-zero is on
  Updated,         // the door's "updated" byte
  U8,
  U16,
  U32,
  I32,
  RecNo16,         // a record number where 0 and two blanks mean none
  PcbRecNo,        // PCBOARD.SYS record number; two blanks or "-1": nobody
  UserRecNo32,     // USERS.SYS record number, as the program addresses USERS with it
  LastConference,  // a byte; 255 sends the number to the wide field
  DateText,        // YYMMDD
  DayNumber,       // days since 1 January 1900
  DosDate,         // DOS directory date
  MbfSingle,
  MbfDouble,
  Flags8,          // bit flags whose meaning is the host's
  ExtFlags,        // EXTUSER entry flags: bits of bit sets 1, 6 and 3
  ConfBits,        // a conference bit set
  MbfSingleTable,  // one MbfSingle per conference
  I32Table,        // one 32-bit integer per conference
  ExtEntries,      // EXTUSER entries: flags and last read per conference
  Section,         // an application's section: static part, then per conference
  Hex,             // bytes nothing interprets
};

struct ShownField {
  std::string key;
  std::string label;
  Field field;
  Kind kind;
  uint32_t firstConf = 0;  // tables and bit sets: conference of the first element or bit
  uint32_t confLimit = 0;  // bit sets and sections: the number of conferences
  uint16_t staticSize = 0;  // sections
  uint16_t confSize = 0;    // sections
};

struct ShowOptions {
  bool showPassword = false;
  // Bytes nothing interprets, and hex dumps of fields that are all blank or
  // all zero, are shown only when all is asked for.
  bool all = false;
};

inline constexpr const char* Mask = "********";

bool IsSecret(Kind kind);

// Pieces used by the views too.
std::string HexBytes(ConstBytes bytes);         // "4A 4F 48"
std::string HexCompact(ConstBytes bytes);       // "4a4f48"
// The lines of `hexdump -C` for bytes that start at firstOffset in their file.
std::vector<std::string> HexDump(ConstBytes bytes, uint64_t firstOffset);
std::string Quoted(ConstBytes bytes);           // code page 437 text as UTF-8, control bytes as \xNN
std::string Printable(ConstBytes bytes);        // the same, without quotes
std::string Printable(std::string_view text);   // a text's bytes, the same way
// The USERS record that a record number addresses: the program takes it as
// a 16-bit index from 1 (so -25536 addresses record 40000); nothing when it
// is out of the program's range.
std::optional<uint32_t> AddressedUsersRecord(int64_t recNo);
std::optional<std::string> DayNumberDate(uint32_t dayNumber);  // "1993-09-02"
std::vector<uint32_t> ConferencesSet(ConstBytes set, uint32_t firstConf, uint32_t limit);
std::string ConferenceList(const std::vector<uint32_t>& conferences);
std::string NumberText(long double value);

}  // namespace zibrel::inspect
