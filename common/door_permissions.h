// Door permissions: what each door may change of the caller's USERS.SYS,
// and what becomes of a change it may not make. The sysop writes them in a
// small text file:
//
//   ; a TPA by name; [/C] for doors run with /C; [*] for any other door
//   [MYDOOR]
//   may-change = City, Last-read pointers, TPA section
//   otherwise = keep-host
//
// A change is judged in units: each field of the user record, the last-read
// table, each conference bit set, the TPA section. Names are those of the
// shared field table, in any letter case, and a few groups.
#pragma once

#include <bitset>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/conf_tables.h"
#include "common/users_sys_record.h"

namespace zibrel {

// Units 0..32 are the user record's fields in the order of
// UsersSysRecordNames; then the last-read table, bit sets 1 to 7, the TPA
// section.
inline constexpr size_t LastReadUnit = UsersSysRecordFieldCount;
inline constexpr size_t FirstBitSetUnit = LastReadUnit + 1;
inline constexpr size_t TpaSectionUnit = FirstBitSetUnit + BitSetCount;
inline constexpr size_t DoorUnitCount = TpaSectionUnit + 1;
using DoorUnits = std::bitset<DoorUnitCount>;

// The groups a sysop may name beside the units' own names.
inline constexpr std::string_view LastReadGroupName = "Last-read pointers";
inline constexpr std::string_view ConferenceFlagsGroupName = "Conference flags";

// The section names that are not TPA names.
inline constexpr std::string_view NonTpaSection = "/C";
inline constexpr std::string_view AnyDoorSection = "*";

// Bounds on a file from outside.
inline constexpr size_t PermissionsFileLimit = 65536;
inline constexpr size_t PermissionsLineLimit = 255;
inline constexpr size_t PermissionsSectionLimit = 1024;

// The unit's name as the tools print it: "Security level", "Conference bit
// set 6", "TPA section".
std::string DoorUnitName(size_t unit);
// The units a name stands for, in any letter case; none for an unknown name.
std::optional<DoorUnits> DoorUnitsNamed(std::string_view name);
// Every name DoorUnitsNamed takes: the groups, then each unit's own name.
std::vector<std::string> DoorUnitNames();

// What becomes of a change the section does not list: refused (nothing is
// written back), kept as the host has it, or allowed: carried all the same
// and noted as one a stricter file would have stopped, so that a sysop can
// learn a door's habits before holding it to them.
enum class Otherwise { Refuse, KeepHost, Allow };
std::string_view OtherwiseName(Otherwise otherwise);

struct DoorRule {
  std::string door;  // the section's name, upper-cased
  size_t line = 0;   // where the section begins
  DoorUnits mayChange;
  Otherwise otherwise = Otherwise::KeepHost;
};

struct DoorPermissions {
  std::vector<DoorRule> rules;
};

// What is wrong with a file, at which line (from 1); empty when nothing is.
struct PermissionsProblem {
  size_t line = 0;
  std::string what;
  bool Found() const { return !what.empty(); }
};

// The whole file's bytes; `out` holds its rules when no problem is found.
PermissionsProblem ParseDoorPermissions(std::string_view text, DoorPermissions& out);

// The rule for the door: its own section by TPA name (the name up to its
// first NUL, without trailing blanks, in any letter case), [/C] for a door
// run with /C, else [*]; none when the file has neither: the door may
// change everything.
const DoorRule* DoorRuleFor(const DoorPermissions& permissions, std::string_view tpaName, bool tpaDoor);

// The door's name as a message names it: the TPA name up to its first NUL
// without trailing blanks.
std::string DoorNameOf(std::string_view tpaName);

}  // namespace zibrel
