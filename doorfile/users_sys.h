// USERS.SYS, the door interface file in the node directory: a header, the
// caller's user record, the last-read table, seven conference bit sets and,
// for a TPA door, the TPA's section of USERS.INF.
#pragma once

#include <string>

#include "common/bytes.h"
#include "common/run_state.h"

namespace zibrel {

namespace users_sys_header_field {
inline constexpr Field Version{0, 2};  // ten times the USERS.INF version
inline constexpr Field UserRecNo{2, 4};
inline constexpr Field RecordSize{6, 2};
inline constexpr Field ConfCount{8, 2};
inline constexpr Field BitSetCount{10, 2};
inline constexpr Field BitSetSize{12, 2};
inline constexpr Field TpaName{14, 15};
inline constexpr Field TpaVersion{29, 2};
inline constexpr Field TpaStaticSize{31, 2};
inline constexpr Field TpaConfSize{33, 2};
inline constexpr Field TpaOffset{35, 4};
inline constexpr Field Updated{39, 1};  // the door sets it when it changed the file
}  // namespace users_sys_header_field

inline constexpr std::string_view UsersSysName = "USERS.SYS";

// The stops of a USERS.SYS that cannot be removed without harm: one that is
// a host file under another name ($3$ names it), and a link that the host
// could remove only together with the file it names.
inline constexpr std::string_view UsersSysIsHostFileTemplate =
    "USERS.SYS IS A HOST FILE, NOT REMOVED, FN=$3$";
inline constexpr std::string_view UsersSysIsLinkMessage = "USERS.SYS IS A LINK, NOT REMOVED";

// Modes T and C, before anything is read: a USERS.SYS left from an earlier
// run must never reach the door, so it is removed (or the run stops). Only
// the entry goes: never a host file it is or names.
void RemoveOldUsersSys(const RunState& state);
void BuildUsersSys(RunState& state);
void WriteUsersSys(RunState& state);
void ReadUsersSysHead(RunState& state);
void ReadUsersSys(RunState& state);
// The first 40 conferences of the tables into the USERS record.
void ApplyConfTables(RunState& state);
// True when the door marked USERS.SYS as changed.
bool UsersSysUpdated(const RunState& state);
// Mode R, before anything is written back: USERS.SYS must be whole, fit the
// caller's tables and name the caller's own records; otherwise the run
// stops with nothing written.
void VerifyReturnedUsersSys(const RunState& state);

}  // namespace zibrel
