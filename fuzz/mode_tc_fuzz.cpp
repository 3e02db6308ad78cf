// The whole run before a door (a TPA name, or /C) on arbitrary host files.
// However the run ends, no host file is changed; USERS.SYS is left exactly
// when the run got through to writing it, and then it is whole: as long as
// its own header says, for the caller PCBOARD.SYS names, with the conference
// count of USERS.INF and the door's TPA name. A PCBOARD.SYS that names
// nobody (or none at all) never gets the run as far as the USERS read, and
// with no DOS call failing it ends in the no-caller stop.
//
// Input: choice (bit 0: /C; bits 1-2: the TPA parameter; bit 3: PCBOARD.DAT
// is the rest of the input, else it names C:\PCB\USERS and C:\PCB\USERS.INF;
// bits 4-7: PCBOARD.SYS, USERS, EXTUSER, USERS.INF missing), a failing DOS
// call (0: none; bits 5-7 the kind of call, bits 0-3 how many of that kind
// work first, bit 4: it fails every time after, not once), then PCBOARD.SYS,
// USERS, EXTUSER and USERS.INF as parts, then PCBOARD.DAT.
#include <array>
#include <optional>
#include <string>

#include "common/conf_tables.h"
#include "doorfile/users_sys.h"
#include "driver/zibrel.h"
#include "fuzz_node.h"
#include "hostrecords/pcbsys.h"
#include "hostrecords/users_inf.h"

namespace zibrel::fuzz {
namespace {

namespace H = users_sys_header_field;

constexpr std::array<const char*, 4> TpaParameters = {"MYDOOR", "OTHER", "mydoor", "NOSUCHDOOR"};
constexpr char NonTpaDoorName[] = "Non-TPA Door";
const std::string WritingLine = "Writing  USERS.SYS file.................\r\n";
const std::string UsersReadLine = "Reading: USERS file record..............\r\n";
const std::string NoCallerStop = "\a\a\r\nNO CALLER ONLINE IN PCBOARD.SYS\r\n";

void ScriptFailure(test::FakeDos& fake, uint8_t failure) {
  using test::Call;
  struct Kind {
    Call call;
    uint16_t error;
  };
  constexpr Kind Kinds[] = {{Call::Open, dos_error::AccessDenied},   {Call::Read, dos_error::ReadFault},
                            {Call::Seek, dos_error::SeekError},      {Call::Write, dos_error::DiskFull},
                            {Call::Close, dos_error::WriteFault},    {Call::CreateNew, dos_error::AccessDenied},
                            {Call::Delete, dos_error::AccessDenied}, {Call::FindFirst, dos_error::PathNotFound}};
  if (failure == 0) return;
  const Kind& kind = Kinds[failure >> 5];
  fake.Fail(kind.call, dos_error::None, failure & 15);
  fake.Fail(kind.call, kind.error, failure & 16 ? -1 : 1);
}

uint16_t Le16(const ByteVector& file, size_t at) {
  uint8_t low = at < file.size() ? file[at] : 0, high = at + 1 < file.size() ? file[at + 1] : 0;
  return static_cast<uint16_t>(low | high << 8);
}

// The caller PCBOARD.SYS names; none when it is missing or names nobody.
std::optional<int32_t> CallerRecNo(const std::vector<HostFile>& files) {
  for (const HostFile& f : files) {
    if (f.dosName != "PCBOARD.SYS") continue;
    const ByteVector& b = f.bytes;
    size_t recNo = pcbsys_field::UserRecNo.offset, name = pcbsys_field::UserName.offset;
    bool nobody = name >= b.size() || b[name] <= ' ' ||
                  (b[recNo] == ' ' && b[recNo + 1] == ' ') || (b[recNo] == '-' && b[recNo + 1] == '1');
    if (!nobody) return static_cast<int16_t>(Le16(b, recNo));
  }
  return std::nullopt;
}

void CheckUsersSys(const ByteVector& sys, const std::vector<HostFile>& files, bool tpa,
                   const std::string& tpaName) {
  Require(sys.size() >= UsersSysHeaderSize, "USERS.SYS without its header");
  ConstBytes h(sys);
  size_t confCount = ReadU16(h, H::ConfCount), bitSetSize = ReadU16(h, H::BitSetSize);
  size_t tpaSize = tpa ? ReadU16(h, H::TpaStaticSize) + ReadU16(h, H::TpaConfSize) * confCount : 0;
  Require(sys.size() == UsersSysHeaderSize + ReadU16(h, H::RecordSize) + 4 * confCount +
                            ReadU16(h, H::BitSetCount) * bitSetSize + tpaSize,
          "USERS.SYS is not as long as its header says");
  uint16_t extraConfs = 0;
  for (const HostFile& f : files)
    if (f.dosName == UsersInfDosName) extraConfs = Le16(f.bytes, users_inf_header_field::ExtraConfs.offset);
  Require(confCount == BaseConfs + extraConfs && bitSetSize == BitSetSizeFor(static_cast<uint16_t>(confCount)),
          "USERS.SYS has other conferences than USERS.INF");
  Require(ReadI32(h, H::UserRecNo) == CallerRecNo(files), "USERS.SYS names another caller");
  Require(ReadText(h, H::TpaName) == tpaName, "USERS.SYS names another TPA");
  Require(ReadU8(h, H::Updated) == 0, "USERS.SYS is marked updated before the door ran");
}

}  // namespace
}  // namespace zibrel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zibrel;
  using namespace zibrel::fuzz;
  InputParts in(data, size);
  uint8_t choice = in.Byte(), failure = in.Byte();
  bool nonTpa = choice & 1;
  std::string param = nonTpa ? "/C" : TpaParameters[(choice >> 1) & 3];
  std::vector<HostFile> files = {{"PCBOARD.SYS", in.Part()},
                                 {UsersDosName, in.Part()},
                                 {ExtUserDosName, in.Part()},
                                 {UsersInfDosName, in.Part()}};
  for (size_t i = 0; i < files.size(); ++i)
    if (choice & (0x10 << i)) files[i].dosName.clear();
  std::erase_if(files, [](const HostFile& f) { return f.dosName.empty(); });
  ByteVector dat = in.Rest();
  static const ByteVector nodeDat = [] {
    test::NodeShape shape;
    return NodeHostFiles(shape).front().bytes;
  }();
  if (!(choice & 8)) dat = nodeDat;
  files.push_back({"PCBOARD.DAT", dat});

  test::FakeDos fake;
  InstallNode(fake, files);
  ScriptFailure(fake, failure);
  RunOutcome run = RunProgram(fake, param);
  Require(run.exitCode == 0 || run.exitCode == 99, "the run ended with an unknown code");
  for (const HostFile& f : files)
    Require(fake.FileBytes(f.dosName) == f.bytes, "a run before the door changed " + f.dosName);
  bool written = run.exitCode == 0 && run.console.ends_with(WritingLine);
  Require(fake.HasFile(UsersSysDosName) == written,
          "USERS.SYS left by a run that did not get through to writing it, or missing after one");
  if (!CallerRecNo(files)) {
    Require(run.console.find(UsersReadLine) == std::string::npos, "a run with nobody online read USERS");
    Require(failure != 0 || (run.exitCode == 99 && run.console.ends_with(NoCallerStop)),
            "a run with nobody online did not end in the no-caller stop");
  }
  if (!written) return 0;
  std::string tpaName(nonTpa ? NonTpaDoorName : UpperCaseAscii(param));
  tpaName.resize(TpaNameLength, '\0');
  CheckUsersSys(fake.FileBytes(UsersSysDosName), files, !nonTpa, tpaName);
  return 0;
}
