// PCBOARD.SYS, the host's drop file in the node directory: which caller is
// online. Only read, never written.
#pragma once

#include "common/bytes.h"
#include "common/run_state.h"

namespace zibrel {

// The two interpreted fields of the first 144 bytes.
namespace pcbsys_field {
inline constexpr Field UserRecNo{23, 2};  // from 1; "  " or "-1": nobody online
inline constexpr Field UserName{84, 25};  // blank-padded; blank or below first: nobody
}  // namespace pcbsys_field

inline constexpr std::string_view PcbSysName = "PCBOARD.SYS";

// The file into pcbSys: the first 144 bytes cleared, then up to 144 and up
// to 1000 more bytes read.
void LoadPcbSysImage(RunState& state);
// Identifies the caller online, or sets noCallerOnline.
void ReadPcbSys(RunState& state);

}  // namespace zibrel
