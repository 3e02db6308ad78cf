// The fields of the 218-byte user record inside USERS.SYS. Kept here, beside
// RunState, because the USERS.INF write-back takes its two message counters
// from it as well as the user record mapping.
#pragma once

#include <array>
#include <string_view>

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

// The fields' names as the sysop's tools print them and as a door
// permissions file names them: one table for zibrel, zibrel-inspect and
// zibrel-restore. Where the host's USERS record has the same field, its
// name is the same.
namespace users_sys_field_name {
inline constexpr std::string_view Name = "Name";
inline constexpr std::string_view City = "City";
inline constexpr std::string_view Password = "Password";
inline constexpr std::string_view BusinessPhone = "Business/data phone";
inline constexpr std::string_view HomePhone = "Home/voice phone";
inline constexpr std::string_view LastCallDate = "Last call date";
inline constexpr std::string_view LastCallTime = "Last call time";
inline constexpr std::string_view ExpertMode = "Expert mode";
inline constexpr std::string_view Protocol = "Default protocol";
inline constexpr std::string_view PackedFlags = "Option flags";
inline constexpr std::string_view LastScanDate = "Last new-files scan";
inline constexpr std::string_view SecurityLevel = "Security level";
inline constexpr std::string_view NumberOfCalls = "Number of calls";
inline constexpr std::string_view PageLength = "Page length";
inline constexpr std::string_view FilesUploaded = "Files uploaded";
inline constexpr std::string_view FilesDownloaded = "Files downloaded";
inline constexpr std::string_view BytesToday = "Bytes downloaded today";
inline constexpr std::string_view Comment1 = "Comment (caller's)";
inline constexpr std::string_view Comment2 = "Comment (sysop's)";
inline constexpr std::string_view MinutesUsed = "Minutes used today";
inline constexpr std::string_view SubscriptionEnd = "Subscription end";
inline constexpr std::string_view LaterSecurityLevel = "Security after expiry";
inline constexpr std::string_view LastConference = "Last conference";
inline constexpr std::string_view TotalDownloaded = "Total bytes downloaded";
inline constexpr std::string_view TotalUploaded = "Total bytes uploaded";
inline constexpr std::string_view DeleteMark = "Marked for deletion";
inline constexpr std::string_view UsersInfRecNo = "USERS.INF record";
inline constexpr std::string_view AlwaysZero = "Byte 201 (always 0)";
inline constexpr std::string_view ExtUserRecNo = "EXTUSER record";
inline constexpr std::string_view Carried4 = "Carried bytes (USERS 392-395)";
inline constexpr std::string_view Carried2 = "Carried bytes (USERS 396-397)";
inline constexpr std::string_view MessagesRead = "Messages read";
inline constexpr std::string_view MessagesLeft = "Messages left";
// The tables after the user record.
inline constexpr std::string_view LastReadTable = "Last message read";
inline constexpr std::string_view BitSetPrefix = "Conference bit set ";  // then 1 to 7
inline constexpr std::string_view TpaSection = "TPA section";
}  // namespace users_sys_field_name

struct NamedField {
  Field field;
  std::string_view name;
};

// Every field of the user record, in record order.
inline constexpr size_t UsersSysRecordFieldCount = 33;
inline constexpr std::array<NamedField, UsersSysRecordFieldCount> UsersSysRecordNames = {{
    {users_sys_field::Name, users_sys_field_name::Name},
    {users_sys_field::City, users_sys_field_name::City},
    {users_sys_field::Password, users_sys_field_name::Password},
    {users_sys_field::BusinessPhone, users_sys_field_name::BusinessPhone},
    {users_sys_field::HomePhone, users_sys_field_name::HomePhone},
    {users_sys_field::LastCallDate, users_sys_field_name::LastCallDate},
    {users_sys_field::LastCallTime, users_sys_field_name::LastCallTime},
    {users_sys_field::ExpertMode, users_sys_field_name::ExpertMode},
    {users_sys_field::Protocol, users_sys_field_name::Protocol},
    {users_sys_field::PackedFlags, users_sys_field_name::PackedFlags},
    {users_sys_field::LastScanDate, users_sys_field_name::LastScanDate},
    {users_sys_field::SecurityLevel, users_sys_field_name::SecurityLevel},
    {users_sys_field::NumberOfCalls, users_sys_field_name::NumberOfCalls},
    {users_sys_field::PageLength, users_sys_field_name::PageLength},
    {users_sys_field::FilesUploaded, users_sys_field_name::FilesUploaded},
    {users_sys_field::FilesDownloaded, users_sys_field_name::FilesDownloaded},
    {users_sys_field::BytesToday, users_sys_field_name::BytesToday},
    {users_sys_field::Comment1, users_sys_field_name::Comment1},
    {users_sys_field::Comment2, users_sys_field_name::Comment2},
    {users_sys_field::MinutesUsed, users_sys_field_name::MinutesUsed},
    {users_sys_field::SubscriptionEnd, users_sys_field_name::SubscriptionEnd},
    {users_sys_field::LaterSecurityLevel, users_sys_field_name::LaterSecurityLevel},
    {users_sys_field::LastConference, users_sys_field_name::LastConference},
    {users_sys_field::TotalDownloaded, users_sys_field_name::TotalDownloaded},
    {users_sys_field::TotalUploaded, users_sys_field_name::TotalUploaded},
    {users_sys_field::DeleteMark, users_sys_field_name::DeleteMark},
    {users_sys_field::UsersInfRecNo, users_sys_field_name::UsersInfRecNo},
    {users_sys_field::AlwaysZero, users_sys_field_name::AlwaysZero},
    {users_sys_field::ExtUserRecNo, users_sys_field_name::ExtUserRecNo},
    {users_sys_field::Carried4, users_sys_field_name::Carried4},
    {users_sys_field::Carried2, users_sys_field_name::Carried2},
    {users_sys_field::MessagesRead, users_sys_field_name::MessagesRead},
    {users_sys_field::MessagesLeft, users_sys_field_name::MessagesLeft},
}};

}  // namespace zibrel
