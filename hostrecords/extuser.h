// The EXTUSER file: equal slots, the header in slot 0 and the record of user
// r in slot r. Each record keeps a copy of the user's name and one entry for
// every conference beyond the first 40.
#pragma once

#include <vector>

#include "common/bytes.h"
#include "common/record_image.h"
#include "common/run_state.h"
#include "platform/dos_services.h"

namespace zibrel {

namespace extuser_header_field {
inline constexpr Field CountLow{0, 1};
inline constexpr Field CountHigh{1, 1};  // part of the count only when below 32
}  // namespace extuser_header_field

namespace extuser_field {
inline constexpr Field Name{5, 25};  // as the USERS record's name
inline constexpr Field SecurityLevel{39, 1};
}  // namespace extuser_field
inline constexpr size_t ExtFixedSize = 119;

// One entry: a flag byte and the last message read, for conference 40 + k.
namespace ext_conf_field {
inline constexpr Field Flags{0, 1};
inline constexpr Field LastRead{1, 4};  // MbfSingle
}  // namespace ext_conf_field
inline constexpr size_t ExtConfEntrySize = 5;
inline constexpr Byte ExtFlagBitmap1 = 0x80;
inline constexpr Byte ExtFlagBitmap6 = 0x10;
inline constexpr Byte ExtFlagBitmap3 = 0x01;

// The entry count of the header bytes: the high byte counts only below 32.
uint16_t ExtEntryCountFrom(Byte countLow, Byte countHigh);
constexpr size_t ExtRecordSizeFor(uint16_t entries) { return ExtFixedSize + ExtConfEntrySize * entries; }
// A field of entry k (conference 40 + k), from the start of the entries.
constexpr Field ExtConfEntryField(size_t k, Field field) {
  return Field{ExtConfEntrySize * k + field.offset, field.width};
}

// Opens the file and takes the entry count and record size from its header.
DosHandle OpenExtUser(RunState& state);
void ReadExtUser(RunState& state);
// RefreshExtUser, then WriteExtUser of its images.
void UpdateExtUser(RunState& state);
// The door's conference data and the security level into the image.
void RefreshExtUser(RunState& state);
// The record image of a write-back's plan into the caller's slot, committed.
void WriteExtUser(const RunState& state, const std::vector<RecordImage>& images);
// What WriteExtUser writes: the fixed part and the entries the file holds;
// nothing when it writes nothing.
std::vector<RecordImage> ExtUserImages(const RunState& state);

}  // namespace zibrel
