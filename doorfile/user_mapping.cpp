#include "doorfile/user_mapping.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <tuple>

#include "common/encodings.h"
#include "doorfile/users_sys.h"
#include "hostrecords/users.h"
#include "hostrecords/users_inf.h"

namespace zibrel {

namespace {

namespace U = users_field;
namespace S = users_sys_field;
namespace base = users_inf_base_field;

constexpr size_t MbfDoubleSize = std::tuple_size_v<MbfDouble>;
constexpr Byte Blank = ' ';
constexpr Byte Yes = 'Y';
constexpr Byte No = 'N';

// The bytes of one field into another, as they are (the shorter width counts).
void CopyField(ConstBytes from, Field fromField, Bytes to, Field toField) {
  std::copy_n(from.begin() + static_cast<std::ptrdiff_t>(fromField.offset),
              std::min(fromField.width, toField.width),
              to.begin() + static_cast<std::ptrdiff_t>(toField.offset));
}

// A door text back into its blank-filled host field: the bytes before the
// first NUL, at most the host field's width, then blanks to the end. No NUL
// reaches the host field, and a text the door shortened leaves no old tail.
void TakeNulText(ConstBytes source, Bytes destination) {
  size_t length = 0;
  while (length < destination.size() && length < source.size() && source[length] != 0) ++length;
  std::copy_n(source.begin(), length, destination.begin());
  std::fill(destination.begin() + static_cast<std::ptrdiff_t>(length), destination.end(), Blank);
}

void TakeNulText(ConstBytes sys, Field sysField, Bytes users, Field usersField) {
  TakeNulText(FieldBytes(sys, sysField), FieldBytes(users, usersField));
}

int32_t ReadCounter(ConstBytes users, Field usersField) {
  return MbfDoubleToInt32(ReadArray<MbfDoubleSize>(users, usersField));
}

// A byte counter back into its real. The build holds a total beyond the
// signed 32-bit range at the range's limit; when the door left that limit
// as it was, the host's own total is kept whole instead of being cut to it.
void TakeCounter(ConstBytes sys, Field sysField, Bytes users, Field usersField) {
  const int32_t value = ReadI32(sys, sysField);
  const bool atLimit = value == std::numeric_limits<int32_t>::max() ||
                       value == std::numeric_limits<int32_t>::min();
  if (atLimit && ReadCounter(users, usersField) == value) return;
  WriteArray(users, usersField, Int32ToMbfDouble(value));
}

uint16_t DayNumberOf(ConstBytes users, Field dateField) {
  return DateTextToDayNumber(ReadText(users, dateField));
}

}  // namespace

void CopyToNulText(ConstBytes source, Bytes destination) {
  if (destination.empty()) return;
  const size_t n = std::min(source.size(), destination.size() - 1);
  std::copy_n(source.begin(), n, destination.begin());
  destination[n] = 0;
}

void TrimToNulText(ConstBytes source, Bytes destination) {
  CopyToNulText(source, destination);
  if (destination.empty()) return;
  const size_t n = std::min(source.size(), destination.size() - 1);
  // Only the blank is filler: control characters count as text.
  size_t end = n;
  while (end > 0 && source[end - 1] == Blank) --end;
  if (end < n) destination[end] = 0;
}

void BuildUsersSysRecord(RunState& state) {
  ConstBytes u(state.usersRecord);
  Bytes s(state.usersSysRecord);

  TrimToNulText(FieldBytes(u, U::Name), FieldBytes(s, S::Name));
  TrimToNulText(FieldBytes(u, U::City), FieldBytes(s, S::City));
  // The password goes over as its 12 bytes, blanks included; the byte after
  // them is left as it is (0 in every image the program writes).
  CopyField(u, U::Password, s, S::Password);
  CopyToNulText(FieldBytes(u, U::BusinessPhone), FieldBytes(s, S::BusinessPhone));
  CopyToNulText(FieldBytes(u, U::HomePhone), FieldBytes(s, S::HomePhone));
  WriteU16(s, S::LastCallDate, DayNumberOf(u, U::LastCallDate));
  CopyToNulText(FieldBytes(u, U::LastCallTime), FieldBytes(s, S::LastCallTime));
  WriteU8(s, S::ExpertMode, ReadU8(u, U::ExpertMode) == Yes ? 1 : 0);
  WriteU8(s, S::Protocol, ReadU8(u, U::Protocol));
  WriteU8(s, S::PackedFlags, ReadU8(u, U::PackedFlags));
  WriteU16(s, S::LastScanDate, DateTextToDosDate(ReadText(u, U::LastScanDate)));
  WriteU16(s, S::SecurityLevel, ReadU8(u, U::SecurityLevel));
  WriteU16(s, S::NumberOfCalls, ReadU16(u, U::NumberOfCalls));
  WriteU8(s, S::PageLength, ReadU8(u, U::PageLength));
  WriteU16(s, S::FilesUploaded, ReadU16(u, U::FilesUploaded));
  WriteU16(s, S::FilesDownloaded, ReadU16(u, U::FilesDownloaded));
  WriteI32(s, S::BytesToday, ReadCounter(u, U::BytesToday));
  CopyToNulText(FieldBytes(u, U::Comment1), FieldBytes(s, S::Comment1));
  CopyToNulText(FieldBytes(u, U::Comment2), FieldBytes(s, S::Comment2));
  WriteU16(s, S::MinutesUsed, ReadU16(u, U::MinutesUsed));
  WriteU16(s, S::SubscriptionEnd, DayNumberOf(u, U::SubscriptionEnd));
  WriteU16(s, S::LaterSecurityLevel, ReadU8(u, U::LaterSecurityLevel));
  const uint8_t lastConference = ReadU8(u, U::LastConference);
  WriteU16(s, S::LastConference,
           lastConference == WideLastConference ? ReadU16(u, U::LastConferenceWide) : lastConference);
  WriteI32(s, S::TotalDownloaded, ReadCounter(u, U::TotalDownloaded));
  WriteI32(s, S::TotalUploaded, ReadCounter(u, U::TotalUploaded));
  WriteU8(s, S::DeleteMark, ReadU8(u, U::DeleteMark) == Yes ? 1 : 0);
  WriteI32(s, S::UsersInfRecNo, state.usersInfRecNo);
  // AlwaysZero is not written.
  WriteU16(s, S::ExtUserRecNo, ReadU16(u, U::ExtUserRecNo));
  CopyField(u, U::Carried4, s, S::Carried4);
  CopyField(u, U::Carried2, s, S::Carried2);
  ConstBytes infBase(state.usersInf.base);
  WriteI32(s, S::MessagesRead, ReadI32(infBase, base::MessagesRead));
  WriteI32(s, S::MessagesLeft, ReadI32(infBase, base::MessagesLeft));
}

// Only the fields a door may change go back. The name, the date and time of
// the last call, expert mode, the last scan date, the subscription end, the
// record numbers and byte 201 keep the host's values whatever the door wrote;
// the two message counters go to USERS.INF, not here.
void ApplyUsersSysRecord(RunState& state) {
  ConstBytes s(state.usersSysRecord);
  Bytes u(state.usersRecord);

  TakeNulText(s, S::City, u, U::City);
  // A door that clears the password's first byte leaves the host's password.
  if (ReadU8(s, S::Password) != 0) TakeNulText(s, S::Password, u, U::Password);
  TakeNulText(s, S::BusinessPhone, u, U::BusinessPhone);
  TakeNulText(s, S::HomePhone, u, U::HomePhone);
  WriteU8(u, U::Protocol, ReadU8(s, S::Protocol));
  WriteU8(u, U::PackedFlags, ReadU8(s, S::PackedFlags));
  // The host keeps security levels in one byte: the low byte of the door's.
  WriteU8(u, U::SecurityLevel, static_cast<uint8_t>(ReadU16(s, S::SecurityLevel)));
  WriteU16(u, U::NumberOfCalls, ReadU16(s, S::NumberOfCalls));
  WriteU8(u, U::PageLength, ReadU8(s, S::PageLength));
  WriteU16(u, U::FilesUploaded, ReadU16(s, S::FilesUploaded));
  WriteU16(u, U::FilesDownloaded, ReadU16(s, S::FilesDownloaded));
  TakeCounter(s, S::BytesToday, u, U::BytesToday);
  TakeNulText(s, S::Comment1, u, U::Comment1);
  TakeNulText(s, S::Comment2, u, U::Comment2);
  WriteU16(u, U::MinutesUsed, ReadU16(s, S::MinutesUsed));
  WriteU8(u, U::LaterSecurityLevel, static_cast<uint8_t>(ReadU16(s, S::LaterSecurityLevel)));
  const uint16_t lastConference = ReadU16(s, S::LastConference);
  if (lastConference >= WideLastConference) {
    WriteU8(u, U::LastConference, WideLastConference);
    WriteU16(u, U::LastConferenceWide, lastConference);
  } else {
    WriteU8(u, U::LastConference, static_cast<uint8_t>(lastConference));
    WriteU16(u, U::LastConferenceWide, 0);
  }
  TakeCounter(s, S::TotalDownloaded, u, U::TotalDownloaded);
  TakeCounter(s, S::TotalUploaded, u, U::TotalUploaded);
  WriteU8(u, U::DeleteMark, ReadU8(s, S::DeleteMark) != 0 ? Yes : No);
  CopyField(s, S::Carried4, u, U::Carried4);
  CopyField(s, S::Carried2, u, U::Carried2);

  ApplyConfTables(state);
}

}  // namespace zibrel
