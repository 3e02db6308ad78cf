// The USERS file: one 400-byte record per user, numbered from 1, no header.
#pragma once

#include <vector>

#include "common/bytes.h"
#include "common/record_image.h"
#include "common/run_state.h"

namespace zibrel {

// One caller's USERS record. Texts are blank-padded with no terminator;
// dates are YYMMDD texts; reals are MBF (8-byte double, 4-byte single).
namespace users_field {
inline constexpr Field Name{0, 25};
inline constexpr Field City{25, 24};
inline constexpr Field Password{49, 12};
inline constexpr Field BusinessPhone{61, 13};
inline constexpr Field HomePhone{74, 13};
inline constexpr Field LastCallDate{87, 6};
inline constexpr Field LastCallTime{93, 5};
inline constexpr Field ExpertMode{98, 1};        // "Y" is on
inline constexpr Field Protocol{99, 1};
inline constexpr Field PackedFlags{100, 1};
inline constexpr Field LastScanDate{101, 6};
inline constexpr Field SecurityLevel{107, 1};
inline constexpr Field NumberOfCalls{108, 2};
inline constexpr Field PageLength{110, 1};
inline constexpr Field FilesUploaded{111, 2};
inline constexpr Field FilesDownloaded{113, 2};
inline constexpr Field BytesToday{115, 8};       // MbfDouble
inline constexpr Field Comment1{123, 30};
inline constexpr Field Comment2{153, 30};
inline constexpr Field MinutesUsed{183, 2};
inline constexpr Field SubscriptionEnd{185, 6};
inline constexpr Field LaterSecurityLevel{191, 1};
inline constexpr Field LastConference{192, 1};   // 255: the number is at LastConferenceWide
inline constexpr Field ConfBits1{193, 5};
inline constexpr Field ConfBits2{198, 5};
inline constexpr Field ConfBits3{203, 5};
inline constexpr Field TotalDownloaded{208, 8};  // MbfDouble
inline constexpr Field TotalUploaded{216, 8};    // MbfDouble
inline constexpr Field DeleteMark{224, 1};       // "Y" marks for deletion
inline constexpr Field LastReadSingles{225, 160};  // 40 x MbfSingle, conferences 0..39
inline constexpr Field UsersInfRecNo{385, 4};
inline constexpr Field Reserved{389, 1};
inline constexpr Field ExtUserRecNo{390, 2};     // 0 and 8224 mean none
inline constexpr Field Carried4{392, 4};         // moved to and from USERS.SYS as is
inline constexpr Field Carried2{396, 2};         // moved to and from USERS.SYS as is
inline constexpr Field LastConferenceWide{398, 2};
}  // namespace users_field

inline constexpr size_t ConfBitsBytes = 5;
inline constexpr size_t UsersRecordConfs = 40;
inline constexpr size_t MbfSingleSize = 4;
// The last-read value of conference n (0..39) in LastReadSingles.
constexpr Field LastReadSingle(size_t n) {
  return Field{users_field::LastReadSingles.offset + MbfSingleSize * n, MbfSingleSize};
}

// A last conference byte of 255: the number is in LastConferenceWide.
inline constexpr uint8_t WideLastConference = 255;

// USERS record numbers as PCBOARD.SYS gives them: a 16-bit word, sign-
// extended, so -32768..-1 stand for 32768..65535. Anything outside cannot be
// addressed with the file's 16-bit record index.
inline constexpr int32_t LowestUserRecNo = -32768;
inline constexpr int32_t HighestUserRecNo = 65536;

// The record number that two blanks make; such a caller has no record.
inline constexpr int32_t BlankRecNo = 8224;

void ReadUsersRecord(RunState& state);
// The record as the run holds it.
void WriteUsersRecord(const RunState& state);
// The record image of a write-back's plan into the caller's place.
void WriteUsersRecord(const RunState& state, const std::vector<RecordImage>& images);
// What WriteUsersRecord writes: the record, 400 bytes; nothing for a caller
// without a record.
std::vector<RecordImage> UsersRecordImages(const RunState& state);

}  // namespace zibrel
