// The USERS record on arbitrary bytes: which record a number reads or stops
// at, the door record built from it, and a door's record applied and written
// back, which may change only the caller's 400 bytes and never the fields a
// door cannot change. A door that changes nothing leaves every number as the
// host had it.
//
// Input: record number (32 bits), door choice (odd: the door's record is the
// rest of the input; even: the door leaves the record as built), the USERS
// file as a part, then the door's record.
#include <algorithm>

#include "common/users_sys_record.h"
#include "common/encodings.h"
#include "doorfile/user_mapping.h"
#include "doorfile/users_sys.h"
#include "fuzz_support.h"
#include "hostrecords/users.h"
#include "hostrecords/users_inf.h"

namespace zibrel::fuzz {
namespace {

namespace U = users_field;
namespace S = users_sys_field;

constexpr char UsersName[] = "C:\\PCB\\USERS";
constexpr int32_t LowestRecNo = -32768, HighestRecNo = 65536;

// Fields a door cannot change, whatever it writes.
constexpr Field KeptFields[] = {U::Name,         U::LastCallDate,    U::LastCallTime,
                                U::ExpertMode,   U::LastScanDate,    U::SubscriptionEnd,
                                U::UsersInfRecNo, U::Reserved,       U::ExtUserRecNo};
// Texts a door's record fills; no NUL reaches them from the door.
constexpr Field DoorTexts[] = {U::City, U::BusinessPhone, U::HomePhone, U::Comment1, U::Comment2};
// Numbers of the door record that a door that changes nothing gets back.
constexpr Field Numbers[] = {S::Protocol,      S::PackedFlags,     S::SecurityLevel,
                             S::NumberOfCalls, S::PageLength,      S::FilesUploaded,
                             S::FilesDownloaded, S::BytesToday,    S::MinutesUsed,
                             S::LaterSecurityLevel, S::LastConference, S::TotalDownloaded,
                             S::TotalUploaded, S::DeleteMark,      S::Carried4,
                             S::Carried2,      S::LastCallDate,    S::LastScanDate,
                             S::SubscriptionEnd, S::ExpertMode,    S::ExtUserRecNo};
// Door texts and where their terminating NUL must be.
constexpr Field Terminated[] = {S::Name, S::City, S::BusinessPhone, S::HomePhone,
                                S::LastCallTime, S::Comment1, S::Comment2};

ByteVector Image(const UsersRecord& record) { return ByteVector(record.begin(), record.end()); }

void CheckBuiltTexts(const UsersSysRecord& built) {
  for (Field f : Terminated) Require(built[f.End() - 1] == 0, "a door text without its NUL");
}

void CheckAppliedRecord(const ByteVector& read, const RunState& state) {
  ByteVector applied = Image(state.usersRecord);
  for (Field f : KeptFields) Require(SameField(read, applied, 0, f), "a door changed a kept field");
  for (Field f : DoorTexts) {
    ConstBytes text = FieldBytes(ConstBytes(state.usersRecord), f);
    Require(std::find(text.begin(), text.end(), 0) == text.end(), "a NUL reached a host text");
  }
  const Field counters[][2] = {{U::BytesToday, S::BytesToday},
                               {U::TotalDownloaded, S::TotalDownloaded},
                               {U::TotalUploaded, S::TotalUploaded}};
  for (const auto& [host, door] : counters)
    Require(MbfDoubleToInt32(ReadArray<8>(state.usersRecord, host)) ==
                ReadI32(state.usersSysRecord, door),
            "a byte counter did not come back as the door left it");
}

// The door record and tables as built now, against those built before.
void CheckRebuilt(RunState& state, const UsersSysRecord& built, const ConfTables& tables) {
  BuildUsersSysRecord(state);
  BuildUsersSys(state);
  for (Field f : Numbers)
    Require(SameField(ByteVector(built.begin(), built.end()),
                      ByteVector(state.usersSysRecord.begin(), state.usersSysRecord.end()), 0, f),
            "a number changed although the door changed nothing");
  Require(std::equal(tables.lastRead.begin(), tables.lastRead.begin() + BaseConfs,
                     state.confTables.lastRead.begin()),
          "a last-read value changed although the door changed nothing");
  for (int n = 1; n <= 3; ++n)
    Require(std::equal(tables.Bitmap(n).begin(), tables.Bitmap(n).begin() + MinBitSetSize,
                       state.confTables.Bitmap(n).begin()),
            "a conference bit changed although the door changed nothing");
}

}  // namespace
}  // namespace zibrel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zibrel;
  using namespace zibrel::fuzz;
  InputParts in(data, size);
  int32_t recNo = static_cast<int32_t>(in.U32());
  bool doorWrites = in.Byte() & 1;
  ByteVector file = in.Part(), doorRecord = in.Rest();
  doorRecord.resize(UsersSysRecordSize);

  test::FakeDos fake;
  fake.AddFile(UsersName, file);
  FuzzDos dos(fake);
  StartLayers(dos);
  RunState state;
  state.usersPath = UsersName;
  state.userRecNo = recNo;
  state.usersInf.base.assign(MinBaseBytes, 0);
  state.confCount = BaseConfs;
  state.bitSetSize = MinBitSetSize;

  const bool blank = recNo == BlankRecNo;
  const bool inRange = recNo >= LowestRecNo && recNo <= HighestRecNo;
  const size_t index = static_cast<uint16_t>(int64_t{recNo} - 1), at = index * UsersRecordSize;
  const bool readable = blank || (inRange && index < file.size() / UsersRecordSize);
  int code = RunToEnd([&] { ReadUsersRecord(state); });
  Require(code == (readable ? NoExit : 99), "a record read or stopped against the file's records");
  Require(fake.FileBytes(UsersName) == file, "reading changed the USERS file");
  if (code != NoExit) return 0;
  ByteVector read = Image(state.usersRecord);
  Require(blank ? std::all_of(read.begin(), read.end(), [](uint8_t b) { return b == 0; })
                : std::equal(read.begin(), read.end(), file.begin() + at),
          "the image is not the record's bytes");
  Require(state.usersInfRecNo == ReadI32(read, U::UsersInfRecNo), "USERS.INF record number misread");

  BuildUsersSys(state);
  BuildUsersSysRecord(state);
  const UsersSysRecord built = state.usersSysRecord;
  const ConfTables tables = state.confTables;
  CheckBuiltTexts(built);
  if (doorWrites) std::copy(doorRecord.begin(), doorRecord.end(), state.usersSysRecord.begin());
  ApplyUsersSysRecord(state);
  Require(RunToEnd([&] { WriteUsersRecord(state); }) == NoExit, "writing the record back stopped");
  const ByteVector& after = fake.FileBytes(UsersName);
  if (blank) {
    Require(after == file, "a caller with no record changed the USERS file");
  } else {
    Require(ChangedOnlyWithin(file, after, at, at + UsersRecordSize),
            "the write-back reached outside the caller's record");
    Require(std::equal(state.usersRecord.begin(), state.usersRecord.end(), after.begin() + at),
            "the record written is not the image");
  }
  CheckAppliedRecord(read, state);
  if (!doorWrites) CheckRebuilt(state, built, tables);
  return 0;
}
