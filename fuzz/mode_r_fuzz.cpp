// The whole run after a door (/R) on a fixed, valid node, with whatever
// USERS.SYS the door left. However the run ends:
// - PCBOARD.DAT, PCBOARD.SYS and USERS.SYS are never changed;
// - when the program refused (no write-back began), no host file changed;
// - otherwise USERS, EXTUSER and USERS.INF changed only inside the caller's
//   own records, and never in the fields a door cannot change.
// When the write-back completed, a run before the door on the written files
// must give the door its own changes back: every value it may change as it
// left it (as far as the host's encodings hold it), every other as before.
//
// Input: the USERS.SYS.
#include <algorithm>
#include <string>

#include "common/users_sys_record.h"
#include "common/encodings.h"
#include "doorfile/users_sys.h"
#include "driver/zibrel.h"
#include "fuzz_node.h"
#include "hostrecords/extuser.h"
#include "hostrecords/users.h"
#include "hostrecords/users_inf.h"

namespace zibrel::fuzz {
namespace {

namespace U = users_field;
namespace S = users_sys_field;
namespace H = users_sys_header_field;

// Where the caller's records lie in the node's files.
struct Region {
  size_t begin, end;
};

struct FixedNode {
  test::NodeShape shape;
  std::vector<HostFile> files;
  ByteVector pristineSys;  // what a run before the door gives on the node
  Region users, extUser, usersInf;
};

const FixedNode& Node() {
  static const FixedNode node = [] {
    FixedNode n;
    n.files = NodeHostFiles(n.shape);
    test::FakeDos fake;
    InstallNode(fake, n.files);
    Require(RunProgram(fake, "MYDOOR").exitCode == 0, "the fixed node does not build USERS.SYS");
    n.pristineSys = fake.FileBytes(UsersSysDosName);
    size_t caller = static_cast<size_t>(n.shape.caller);
    n.users = {(caller - 1) * UsersRecordSize, caller * UsersRecordSize};
    size_t extSize = test::ExtUserRecordSize(n.shape.usersInf.extraConfs);
    n.extUser = {caller * extSize, (caller + 1) * extSize};
    size_t infAt = test::UsersInfRecordStart(n.shape.usersInf, n.shape.caller);
    n.usersInf = {infAt, infAt + *n.shape.usersInf.recordSize};
    return n;
  }();
  return node;
}

constexpr Field KeptUsersFields[] = {U::Name,         U::LastCallDate, U::LastCallTime,
                                     U::ExpertMode,   U::LastScanDate, U::SubscriptionEnd,
                                     U::UsersInfRecNo, U::Reserved,    U::ExtUserRecNo};

void CheckCallerRecords(const std::string& name, const ByteVector& before, const ByteVector& after) {
  const FixedNode& n = Node();
  if (name == UsersDosName) {
    Require(ChangedOnlyWithin(before, after, n.users.begin, n.users.end),
            "USERS changed outside the caller's record");
    for (Field f : KeptUsersFields)
      Require(SameField(before, after, n.users.begin, f), "a door changed a kept USERS field");
  } else if (name == ExtUserDosName) {
    Require(ChangedOnlyWithin(before, after, n.extUser.begin, n.extUser.end),
            "EXTUSER changed outside the caller's record");
    for (size_t i = n.extUser.begin; i < n.extUser.begin + ExtFixedSize; ++i)
      if (i != n.extUser.begin + extuser_field::SecurityLevel.offset)
        Require(before[i] == after[i], "a door changed the fixed part of the EXTUSER record");
  } else if (name == UsersInfDosName) {
    Require(ChangedOnlyWithin(before, after, n.usersInf.begin, n.usersInf.end),
            "USERS.INF changed outside the caller's record");
    for (size_t i = 0; i < users_inf_base_field::MessagesRead.offset; ++i)
      Require(before[n.usersInf.begin + i] == after[n.usersInf.begin + i],
              "a door changed the USERS.INF base part");
  } else {
    Require(after == before, "the run changed " + name);
  }
}

// The parameter of a run before the door that the door's TPA name stands
// for; empty when no command line gives exactly that name.
std::string ParameterFor(const ByteVector& sys) {
  std::string name(sys.begin() + H::TpaName.offset, sys.begin() + H::TpaName.End());
  if (name.starts_with("Non-TPA Door")) return "/C";
  std::string param = name.substr(0, name.find('\0'));
  bool nulPadded = name.find_first_not_of('\0', param.size()) == std::string::npos;
  if (param.empty() || !nulPadded || UpperCaseAscii(param) != param || param[0] == '/' ||
      param[0] == '-')
    return "";
  return param;
}

// A door text as it comes back into a host field of `width` bytes: the bytes
// before its first NUL, at most `width` of them.
std::string ReturnedText(const ByteVector& sys, size_t at, Field field, size_t width) {
  std::string text(sys.begin() + at + field.offset, sys.begin() + at + field.End());
  return text.substr(0, std::min(text.find('\0'), width));
}

std::string NulText(const ByteVector& sys, size_t at, Field field) {
  std::string text(sys.begin() + at + field.offset, sys.begin() + at + field.End());
  return text.substr(0, text.find('\0'));
}

std::string Padded(std::string text, size_t width) {
  text.resize(width, ' ');
  return text;
}

std::string WithoutTrailingBlanks(std::string text) {
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

void CheckRecordCameBack(const ByteVector& door, const ByteVector& again, const ByteVector& pristine) {
  const size_t r = UsersSysHeaderSize;
  for (Field f : {S::Name, S::LastCallDate, S::LastCallTime, S::ExpertMode, S::LastScanDate,
                  S::SubscriptionEnd, S::UsersInfRecNo, S::AlwaysZero, S::ExtUserRecNo})
    Require(SameField(pristine, again, r, f), "a field a door cannot change came back changed");
  for (Field f : {S::Protocol, S::PackedFlags, S::NumberOfCalls, S::PageLength, S::FilesUploaded,
                  S::FilesDownloaded, S::BytesToday, S::MinutesUsed, S::LastConference,
                  S::TotalDownloaded, S::TotalUploaded, S::Carried4, S::Carried2, S::MessagesRead,
                  S::MessagesLeft})
    Require(SameField(door, again, r, f), "a number the door left did not come back");
  for (Field f : {S::SecurityLevel, S::LaterSecurityLevel})
    Require(ReadU16(ConstBytes(again).subspan(r), f) == ReadU8(ConstBytes(door).subspan(r), f),
            "a security level did not come back as its low byte");
  Require(again[r + S::DeleteMark.offset] == (door[r + S::DeleteMark.offset] != 0 ? 1 : 0),
          "the delete mark did not come back");
  Require(NulText(again, r, S::City) ==
              WithoutTrailingBlanks(ReturnedText(door, r, S::City, U::City.width)),
          "the city did not come back");
  bool newPassword = door[r + S::Password.offset] != 0;
  Require(newPassword ? Padded(ReturnedText(door, r, S::Password, U::Password.width), U::Password.width) ==
                            ReadText(again, Field{r + S::Password.offset, U::Password.width})
                      : SameField(pristine, again, r, S::Password),
          "the password did not come back");
  const Field texts[][2] = {{S::BusinessPhone, U::BusinessPhone},
                            {S::HomePhone, U::HomePhone},
                            {S::Comment1, U::Comment1},
                            {S::Comment2, U::Comment2}};
  for (const auto& [sysField, usersField] : texts)
    Require(Padded(ReturnedText(door, r, sysField, usersField.width), usersField.width) ==
                    NulText(again, r, sysField),
            "a phone number or comment did not come back");
}

void CheckTablesCameBack(const ByteVector& door, const ByteVector& again) {
  ConstBytes h(door);
  size_t confCount = ReadU16(h, H::ConfCount), bitSetSize = ReadU16(h, H::BitSetSize);
  size_t lastRead = UsersSysHeaderSize + UsersSysRecordSize;
  for (size_t n = 0; n < confCount; ++n) {
    Field f{lastRead + 4 * n, 4};
    int32_t left = ReadI32(h, f);
    int32_t expected = n < BaseConfs ? MbfSingleToInt32(Int32ToMbfSingle(left)) : left;
    Require(ReadI32(again, f) == expected, "a last-read value did not come back");
  }
  size_t bitmaps = lastRead + 4 * confCount;
  Require(std::equal(door.begin() + bitmaps, door.begin() + bitmaps + 5 * bitSetSize,
                     again.begin() + bitmaps),
          "a bit set 1 to 5 did not come back");
  size_t tpa = bitmaps + BitSetCount * bitSetSize;
  // Bytes a door leaves behind the last part are not part of the file.
  Require(door.size() >= again.size() &&
              std::equal(again.begin() + tpa, again.end(), door.begin() + tpa),
          "the TPA's section did not come back");
}

// A run before the door on the files the write-back left.
void CheckDoorChangesCameBack(const ByteVector& door, test::FakeDos& after) {
  std::string param = ParameterFor(door);
  if (param.empty()) return;
  test::FakeDos again;
  for (const HostFile& f : Node().files) again.AddFile(f.dosName, after.FileBytes(f.dosName));
  again.SetEnvironment("EXTUSER", ExtUserDosName);
  Require(RunProgram(again, param).exitCode == 0, "the written node no longer builds USERS.SYS");
  const ByteVector& sys = again.FileBytes(UsersSysDosName);
  CheckRecordCameBack(door, sys, Node().pristineSys);
  CheckTablesCameBack(door, sys);
}

}  // namespace
}  // namespace zibrel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zibrel;
  using namespace zibrel::fuzz;
  const FixedNode& node = Node();
  ByteVector door(data, data + size);
  test::FakeDos fake;
  InstallNode(fake, node.files);
  fake.AddFile(UsersSysDosName, door);
  RunOutcome run = RunProgram(fake, "/R");
  Require(run.exitCode == 0 || run.exitCode == 99, "the run ended with an unknown code");
  Require(fake.FileBytes(UsersSysDosName) == door, "the run changed USERS.SYS");
  bool writeBack = run.console.find("Updating: USERS file record") != std::string::npos;
  for (const HostFile& f : node.files) {
    const ByteVector& after = fake.FileBytes(f.dosName);
    if (!writeBack) Require(after == f.bytes, "a refused run changed " + f.dosName);
    else CheckCallerRecords(f.dosName, f.bytes, after);
  }
  if (writeBack && run.exitCode == 0) CheckDoorChangesCameBack(door, fake);
  return 0;
}
