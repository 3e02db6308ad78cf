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
// With a DOS call failing during the write-back (a write, a short write, a
// seek, a commit, a close, an open, a read, the journal's open or append):
// - every byte of the caller's records holds its value before the run or
//   the value the same run without the failure writes, and nothing else in
//   the host files changes; the exit code is 99, except where only the
//   journal failed after the write-back completed: then every host file is
//   as the run without the failure leaves it, the exit code is 0, and the
//   console warns that the journal may lack the outcome;
// - with the journal on, every line of it is whole, and a run that ended
//   with 99 is never journalled as completed; when any host file changed,
//   its entry names every record with those two values, and a restore from
//   it returns every file to its bytes before the run.
// A failure that hits no call leaves the run as it is without one.
//
// With door permissions (ZIBREL_DOORS): a unit of USERS.SYS that the door's
// section does not let it change is never written: a run before the door
// on the files the run left shows it as a run before the door showed it on
// the files before. A malformed file writes nothing (as every refusal).
//
// Input: options (bit 0: the journal on; bit 1: door permissions), the kind
// of failing call (0: none; see FailureKinds), when it fails (bits 0-3: how
// many calls of that kind in the write-back work first; bit 4: it fails
// every time after, not once), with bit 1 the permissions file as a part
// (behind its 32-bit length), then the USERS.SYS.
#include <algorithm>
#include <string>

#include "common/door_permissions.h"
#include "common/users_sys_record.h"
#include "common/encodings.h"
#include "doorfile/users_sys.h"
#include "driver/zibrel.h"
#include "fuzz_node.h"
#include "hostrecords/extuser.h"
#include "hostrecords/users.h"
#include "hostrecords/users_inf.h"
#include "tools/restore/restore.h"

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

// Where a unit of USERS.SYS lies in a file laid out by its header.
Field UnitPlace(ConstBytes sys, size_t unit) {
  const size_t confCount = ReadU16(sys, H::ConfCount), bitSetSize = ReadU16(sys, H::BitSetSize);
  const size_t lastRead = UsersSysHeaderSize + UsersSysRecordSize;
  const size_t bitmaps = lastRead + 4 * confCount;
  if (unit < UsersSysRecordFieldCount)
    return {UsersSysHeaderSize + UsersSysRecordNames[unit].field.offset, UsersSysRecordNames[unit].field.width};
  if (unit == LastReadUnit) return {lastRead, 4 * confCount};
  if (unit < TpaSectionUnit) return {bitmaps + (unit - FirstBitSetUnit) * bitSetSize, bitSetSize};
  const size_t tpa = bitmaps + BitSetCount * bitSetSize;
  return {tpa, sys.size() - std::min(sys.size(), tpa)};
}

// Every unit the door may not change shows, in a run before the door on the
// written files, as it showed before the run.
void CheckForbiddenUnitsStayed(const ByteVector& door, test::FakeDos& after, const ByteVector& doors) {
  DoorPermissions permissions;
  if (ParseDoorPermissions(std::string(doors.begin(), doors.end()), permissions).Found()) return;
  ConstBytes h(door);
  const bool tpaDoor = !std::string(h.begin() + H::TpaName.offset, h.begin() + H::TpaName.End()).starts_with(NonTpaName);
  const DoorRule* rule =
      DoorRuleFor(permissions, std::string_view(reinterpret_cast<const char*>(door.data()) + H::TpaName.offset,
                                                TpaNameLength), tpaDoor);
  // A section that allows what it does not list carries every change, as
  // no section does.
  if (!rule || rule->otherwise == Otherwise::Allow) return;
  std::string param = ParameterFor(door);
  if (param.empty()) return;
  // The same door's file built before the run, and built on what it wrote.
  test::FakeDos first, again;
  for (const HostFile& f : Node().files) {
    first.AddFile(f.dosName, f.bytes);
    again.AddFile(f.dosName, after.FileBytes(f.dosName));
  }
  for (test::FakeDos* fake : {&first, &again}) {
    fake->SetEnvironment("EXTUSER", ExtUserDosName);
    Require(RunProgram(*fake, param).exitCode == 0, "the node no longer builds USERS.SYS");
  }
  const ByteVector& sys = again.FileBytes(UsersSysDosName);
  const ByteVector& pristine = first.FileBytes(UsersSysDosName);
  Require(sys.size() == pristine.size(), "the written node builds another USERS.SYS");
  for (size_t unit = 0; unit < DoorUnitCount; ++unit) {
    if (rule->mayChange[unit]) continue;
    Field f = UnitPlace(pristine, unit);
    Require(std::equal(sys.begin() + f.offset, sys.begin() + f.End(), pristine.begin() + f.offset),
            DoorUnitName(unit) + ": a unit the door may not change was written");
  }
}

constexpr char DoorsDosName[] = "C:\\PCB\\DOORS.INI";
// The warning of a journal that failed after the write-back completed, and
// how it ends the console.
constexpr char JournalWarning[] = ": the write-back completed; its outcome may be missing from the journal";
constexpr char JournalWarningEnd[] = ": the write-back completed; its outcome may be missing from the journal\r\n";

enum class Failing { None, Write, ShortWrite, Seek, Commit, Close, Open, Read, JournalOpen, Append };
constexpr Failing FailureKinds[] = {Failing::None,  Failing::Write, Failing::ShortWrite,
                                    Failing::Seek,  Failing::Commit, Failing::Close,
                                    Failing::Open,  Failing::Read,  Failing::JournalOpen,
                                    Failing::Append};

// The double with one kind of call failing once the write-back has begun
// (the journal's open, or the open of USERS for writing), and the end of the
// run coming back to the target.
class WriteBackFailures final : public test::ForwardingDos {
 public:
  WriteBackFailures(test::FakeDos& fake, Failing kind, uint8_t when)
      : ForwardingDos(fake), kind_(kind), worksFirst_(when & 15), always_((when & 16) != 0) {
    // An open is tried again, so only an open that keeps failing fails.
    if (kind_ == Failing::Open || kind_ == Failing::JournalOpen) always_ = true;
  }
  bool Hit() const { return hit_; }

  uint16_t OpenFile(std::string_view name, uint8_t accessByte, DosHandle& handle) override {
    if (name == UsersDosName && (accessByte & 7) == AccessReadWrite) armed_ = true;
    if (Fails(Failing::Open)) return dos_error::AccessDenied;
    return inner_.OpenFile(name, accessByte, handle);
  }
  uint16_t OpenAppendFile(std::string_view name, std::string_view model, DosHandle& handle) override {
    armed_ = true;
    if (Fails(Failing::JournalOpen)) return dos_error::AccessDenied;
    return inner_.OpenAppendFile(name, model, handle);
  }
  uint16_t AppendLocked(DosHandle handle, const void* buffer, uint32_t count, uint64_t& offset,
                        bool& flushFailed, AppendFlush flush = AppendFlush::Always) override {
    if (Fails(Failing::Append)) return dos_error::DiskFull;
    uint16_t error = inner_.AppendLocked(handle, buffer, count, offset, flushFailed, flush);
    // The flush of the line, which is the journal's commit.
    if (error == dos_error::None && Fails(Failing::Commit)) {
      flushFailed = true;
      return dos_error::WriteFault;
    }
    return error;
  }
  uint16_t ReadFile(DosHandle handle, void* buffer, uint16_t count, uint16_t& bytesRead) override {
    if (Fails(Failing::Read)) return dos_error::ReadFault;
    return inner_.ReadFile(handle, buffer, count, bytesRead);
  }
  uint16_t WriteFile(DosHandle handle, const void* buffer, uint16_t count, uint16_t& bytesWritten) override {
    if (Fails(Failing::Write)) return dos_error::WriteFault;
    // A disk that fills up: half the bytes go in, and the count says so.
    if (count > 0 && Fails(Failing::ShortWrite)) return inner_.WriteFile(handle, buffer, count / 2, bytesWritten);
    return inner_.WriteFile(handle, buffer, count, bytesWritten);
  }
  uint16_t MoveFilePointer(DosHandle handle, int32_t offset, uint8_t method, uint32_t& newPosition) override {
    if (Fails(Failing::Seek)) return dos_error::SeekError;
    return inner_.MoveFilePointer(handle, offset, method, newPosition);
  }
  uint16_t CommitFile(DosHandle handle) override {
    if (Fails(Failing::Commit)) return dos_error::WriteFault;
    return inner_.CommitFile(handle);
  }
  uint16_t CloseFile(DosHandle handle) override {
    // The handle is gone whatever the close reports.
    uint16_t error = inner_.CloseFile(handle);
    return Fails(Failing::Close) ? dos_error::WriteFault : error;
  }
  [[noreturn]] void Terminate(int exitCode) override { throw RunEnded{exitCode}; }

 private:
  bool Fails(Failing call) {
    if (!armed_ || call != kind_) return false;
    if (calls_++ < worksFirst_ || (failed_ && !always_)) return false;
    failed_ = hit_ = true;
    return true;
  }

  Failing kind_;
  int worksFirst_;
  bool always_;
  bool armed_ = false, failed_ = false, hit_ = false;
  int calls_ = 0;
};

struct FailedRun {
  int exitCode = NoExit;
  bool hit = false;
  std::string console;
};

FailedRun RunReturn(test::FakeDos& fake, Failing kind, uint8_t when) {
  WriteBackFailures dos(fake, kind, when);
  FailedRun run;
  run.exitCode = RunToEnd([&] { RunZibrel(dos, {"/R"}); });
  run.hit = dos.Hit();
  run.console = fake.console;
  UseDosServices(fake);
  return run;
}

// Each byte of the file as before or as the run without a failure left it.
void CheckBeforeOrAfter(const std::string& name, const ByteVector& before, const ByteVector& clean,
                        const ByteVector& now) {
  Require(now.size() == before.size() && clean.size() == before.size(), name + " changed its size");
  for (size_t i = 0; i < now.size(); ++i)
    Require(now[i] == before[i] || now[i] == clean[i], name + ": a byte neither before nor after");
}

void CheckJournalAndRestore(test::FakeDos& fake, const test::FakeDos& clean, const FailedRun& run) {
  const FixedNode& n = Node();
  bool changed = false;
  for (const HostFile& f : n.files) changed |= fake.FileBytes(f.dosName) != f.bytes;
  if (!fake.HasFile(JournalDosName)) {
    Require(!changed, "host files changed with no journal made");
    return;
  }
  const ByteVector& text = fake.FileBytes(JournalDosName);
  restore::Journal journal = restore::ParseJournal(std::string(text.begin(), text.end()));
  Require(journal.problems.empty(), "a journal line is not whole");
  Require(journal.entries.size() <= 1, "more than one entry for one write-back");
  if (journal.entries.empty()) {
    Require(!changed, "host files changed before their entry was journalled");
    return;
  }
  const restore::Entry& entry = journal.entries[0];
  Require(run.exitCode == 0 || !entry.outcome || !entry.outcome->completed,
          "a failed run journalled as completed");
  Require(run.hit || (entry.outcome && entry.outcome->completed), "a run without failure not completed");
  for (const restore::Record& r : entry.records) {
    const ByteVector& before = [&]() -> const ByteVector& {
      for (const HostFile& f : n.files)
        if (f.dosName == r.name) return f.bytes;
      Require(false, "the entry names a file that is none of the node's");
      std::abort();
    }();
    const ByteVector& after = clean.FileBytes(r.name);
    Require(r.offset + r.after.size() <= before.size(), "a record beyond its file");
    auto at = static_cast<std::ptrdiff_t>(r.offset);
    Require(std::equal(r.before.begin(), r.before.end(), before.begin() + at) &&
                r.before.size() == r.after.size(),
            "an entry's before-bytes are not the file's");
    Require(std::equal(r.after.begin(), r.after.end(), after.begin() + at), "an entry's after-bytes are not the run's");
  }
  UseDosServices(fake);
  restore::EntryCheck states = restore::CheckEntry(entry);
  Require(restore::Restorable(states), "the records of a failed write-back cannot be restored");
  restore::RestoreResult result = restore::ApplyEntry(entry, states, JournalDosName);
  Require(result.done, "the restore did not complete: " + result.message);
  for (const HostFile& f : n.files) Require(fake.FileBytes(f.dosName) == f.bytes, "the restore left " + f.dosName + " changed");
}

}  // namespace
}  // namespace zibrel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zibrel;
  using namespace zibrel::fuzz;
  const FixedNode& node = Node();
  InputParts in(data, size);
  const uint8_t options = in.Byte();
  const bool journal = options & 1, permissions = options & 2;
  Failing kind = FailureKinds[in.Byte() % std::size(FailureKinds)];
  uint8_t when = in.Byte();
  const ByteVector doors = permissions ? in.Part() : ByteVector{};
  ByteVector door = in.Rest();
  auto prepare = [&](test::FakeDos& fake) {
    InstallNode(fake, node.files);
    fake.AddFile(UsersSysDosName, door);
    if (journal) fake.SetEnvironment("ZIBREL_JOURNAL", JournalDosName);
    if (permissions) {
      fake.AddFile(DoorsDosName, doors);
      fake.SetEnvironment("ZIBREL_DOORS", DoorsDosName);
    }
  };
  test::FakeDos clean;
  prepare(clean);
  FailedRun cleanRun = RunReturn(clean, Failing::None, 0);
  test::FakeDos fake;
  prepare(fake);
  FailedRun run = kind == Failing::None ? cleanRun : RunReturn(fake, kind, when);
  test::FakeDos& result = kind == Failing::None ? clean : fake;

  Require(run.exitCode == 0 || run.exitCode == 99, "the run ended with an unknown code");
  const bool warned = run.console.find(JournalWarning) != std::string::npos;
  Require(!run.hit || run.exitCode == 99 || warned, "a failed call did not end the run with 99");
  Require(!warned || (journal && run.hit && run.exitCode == 0 && run.console.ends_with(JournalWarningEnd)),
          "a journal warning where the journal did not fail after the write-back");
  Require(result.FileBytes(UsersSysDosName) == door, "the run changed USERS.SYS");
  Require(journal || !result.HasFile(JournalDosName), "a journal with the journal off");
  bool writeBack = run.console.find("Updating: USERS file record") != std::string::npos;
  for (const HostFile& f : node.files) {
    const ByteVector& after = result.FileBytes(f.dosName);
    if (!writeBack) Require(after == f.bytes, "a refused run changed " + f.dosName);
    else CheckCallerRecords(f.dosName, f.bytes, after);
    if (run.hit && run.exitCode == 99) CheckBeforeOrAfter(f.dosName, f.bytes, clean.FileBytes(f.dosName), after);
    else Require(after == clean.FileBytes(f.dosName), "the run wrote otherwise than the run without the failure");
  }
  // Every change comes back only where the door may make every change.
  if (run.exitCode == 0 && writeBack && !permissions) CheckDoorChangesCameBack(door, result);
  if (run.exitCode == 0 && writeBack && permissions) CheckForbiddenUnitsStayed(door, result, doors);
  if (journal) CheckJournalAndRestore(result, clean, run);
  return 0;
}
