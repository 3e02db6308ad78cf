// USERS.INF: a header, a directory of applications (TPAs), then one record
// per user holding a base part, the conference tables beyond the first 40
// conferences and one section per application.
#pragma once

#include <vector>

#include "common/bytes.h"
#include "common/record_image.h"
#include "common/run_state.h"

namespace zibrel {

namespace users_inf_header_field {
inline constexpr Field Version{0, 2};
inline constexpr Field ExtraConfs{2, 2};  // conferences beyond the first 40
inline constexpr Field BaseSize{4, 2};
inline constexpr Field Unused{6, 4};
inline constexpr Field AppCount{10, 2};
inline constexpr Field RecordSize{12, 4};
}  // namespace users_inf_header_field

// One directory entry, 34 bytes; the directory starts right after the header.
namespace users_inf_app_field {
inline constexpr Field Name{0, 15};  // NUL-padded, compared byte for byte
inline constexpr Field Version{15, 2};
inline constexpr Field StaticSize{17, 2};
inline constexpr Field ConfSize{19, 2};
inline constexpr Field Unused{21, 9};
inline constexpr Field Offset{30, 4};  // from the start of the user record
}  // namespace users_inf_app_field

// The two message counters kept in each user's base part.
namespace users_inf_base_field {
inline constexpr Field MessagesRead{25, 4};
inline constexpr Field MessagesLeft{29, 4};
}  // namespace users_inf_base_field
// usersInf.base always holds at least this many bytes (zero beyond BaseSize).
inline constexpr size_t MinBaseBytes = users_inf_base_field::MessagesLeft.End();

// The largest ExtraConfs whose conference count still fits 16 bits.
inline constexpr uint16_t MaxExtraConfs = 65535 - 40;

// Length of an application's section for confCount conferences.
uint64_t TpaSectionSize(ConstBytes appEntry, uint16_t confCount);

void ReadUsersInf(RunState& state);
// RefreshUsersInfBase, then WriteUsersInf.
void UpdateUsersInf(RunState& state);
// The door's two message counters into the base part.
void RefreshUsersInfBase(RunState& state);
// The images of the record as the run holds it.
void WriteUsersInf(RunState& state);
// The images of a write-back's plan: the conference parts, then the TPA's
// section, each after a seek to its place, committed.
void WriteUsersInf(RunState& state, const std::vector<RecordImage>& images);
// What WriteUsersInf writes: the conference parts from the record's start
// (one write for each), and the TPA's section. Its checks passed when the
// record was read.
std::vector<RecordImage> UsersInfImages(RunState& state);

}  // namespace zibrel
