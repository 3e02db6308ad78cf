// The fields of the 218-byte user record inside USERS.SYS. Kept here, beside
// RunState, because the USERS.INF write-back takes its two message counters
// from it as well as the user record mapping.
#pragma once

#include "common/bytes.h"

namespace zibrel {

// The 218-byte user record of USERS.SYS. Texts end with a NUL inside their
// field; integers are little-endian.
namespace users_sys_field {
inline constexpr Field Name{0, 26};
inline constexpr Field City{26, 25};
inline constexpr Field Password{51, 13};         // 12 characters, then a NUL
inline constexpr Field BusinessPhone{64, 14};
inline constexpr Field HomePhone{78, 14};
inline constexpr Field LastCallDate{92, 2};      // DayNumber
inline constexpr Field LastCallTime{94, 6};
inline constexpr Field ExpertMode{100, 1};       // 1 is on
inline constexpr Field Protocol{101, 1};
inline constexpr Field PackedFlags{102, 1};
inline constexpr Field LastScanDate{103, 2};     // DOS file date
inline constexpr Field SecurityLevel{105, 2};
inline constexpr Field NumberOfCalls{107, 2};
inline constexpr Field PageLength{109, 1};
inline constexpr Field FilesUploaded{110, 2};
inline constexpr Field FilesDownloaded{112, 2};
inline constexpr Field BytesToday{114, 4};
inline constexpr Field Comment1{118, 31};
inline constexpr Field Comment2{149, 31};
inline constexpr Field MinutesUsed{180, 2};
inline constexpr Field SubscriptionEnd{182, 2};  // DayNumber
inline constexpr Field LaterSecurityLevel{184, 2};
inline constexpr Field LastConference{186, 2};
inline constexpr Field TotalDownloaded{188, 4};
inline constexpr Field TotalUploaded{192, 4};
inline constexpr Field DeleteMark{196, 1};       // 1 marks for deletion
inline constexpr Field UsersInfRecNo{197, 4};
inline constexpr Field AlwaysZero{201, 1};
inline constexpr Field ExtUserRecNo{202, 2};
inline constexpr Field Carried4{204, 4};         // USERS bytes 392..395
inline constexpr Field Carried2{208, 2};         // USERS bytes 396..397
inline constexpr Field MessagesRead{210, 4};     // from and to the USERS.INF base part
inline constexpr Field MessagesLeft{214, 4};     // from and to the USERS.INF base part
}  // namespace users_sys_field

}  // namespace zibrel
