/*
 * Carries a caller's data out to the door through USERS.SYS and back again, with RunState as the
 * shared store for the header, user record and conference tables. On the way out, BuildUsersSys
 * fills the header and tables from the host records, and WriteUsersSys then puts them on disk. On
 * the way back, ReadUsersSysHead takes a first look and ReadUsersSys a full second one, which
 * notes a misfit in usersSysProblem instead of stopping. VerifyReturnedUsersSys turns that note,
 * or a changed identity, into a stop, so it belongs before ApplyConfTables copies table values
 * into the USERS record.
 */
#include "doorfile/users_sys.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/encodings.h"
#include "doorfile/user_mapping.h"
#include "console/console.h"
#include "fileio/direct_io.h"
#include "fileio/dos_layer.h"
#include "fileio/text_file.h"
#include "hostrecords/pcbsys.h"
#include "hostrecords/users.h"
#include "hostrecords/users_inf.h"

namespace zibrel {

namespace {

namespace hdr = users_sys_header_field;
namespace app = users_inf_app_field;

constexpr uint16_t NonTpaVersion = 1;
constexpr size_t LastReadBytes = 4;

// USERS.SYS is reached directly (one attempt, no report lines).
class DoorFile {
 public:
  bool Create(const RunState& state) {
    return Dos().CreateNewFile(PrepareDosName(UsersSysName), PrepareDosName(state.usersPath),
                               handle_) == dos_error::None;
  }
  bool Open() {
    return Dos().OpenFile(PrepareDosName(UsersSysName), AccessReadWrite, handle_) ==
           dos_error::None;
  }
  // False when the write failed or fell short; error_ then tells why.
  bool Write(ConstBytes source) {
    // A short transfer without a DOS error is reported as DiskFull, so a failed write always
    // leaves a nonzero code for the stop message.
    Transfer t = DirectWrite(handle_, source);
    error_ = t.error != dos_error::None ? t.error
             : t.done != source.size()  ? dos_error::DiskFull
                                        : dos_error::None;
    return error_ == dos_error::None;
  }
  // False when the file ended or the read failed before the part was whole.
  bool Read(Bytes destination) {
    Transfer t = DirectRead(handle_, destination);
    return t.error == dos_error::None && t.done == destination.size();
  }
  uint16_t Close() { return Dos().CloseFile(handle_); }
  uint16_t Error() const { return error_; }

 private:
  DosHandle handle_ = NoHandle;
  uint16_t error_ = dos_error::None;
};

// Conference i takes the four bytes from 4 * i, so conference 3 lies at bytes 12 to 15 of the
// table.
std::vector<Byte> LastReadTableBytes(const ConfTables& tables) {
  std::vector<Byte> bytes(LastReadBytes * tables.lastRead.size());
  for (size_t i = 0; i < tables.lastRead.size(); ++i)
    WriteI32(bytes, Field{LastReadBytes * i, LastReadBytes}, tables.lastRead[i]);
  return bytes;
}

void TakeLastReadTableBytes(ConfTables& tables, ConstBytes bytes) {
  for (size_t i = 0; i < tables.lastRead.size(); ++i)
    tables.lastRead[i] = ReadI32(bytes, Field{LastReadBytes * i, LastReadBytes});
}

// Every part of the file in order; false at the first failed write.
bool WriteParts(const RunState& state, DoorFile& file) {
  const ConfTables& t = state.confTables;
  // The order here is the file layout and must match ReadParts. Stopping at the first failure also
  // keeps its error code, which a further Write would overwrite.
  if (!file.Write(state.usersSysHeader) || !file.Write(state.usersSysRecord) ||
      !file.Write(LastReadTableBytes(t)))
    return false;
  for (const std::vector<Byte>& set : t.bitmap)
    if (!file.Write(set)) return false;
  return !state.tpaDoor || file.Write(t.tpaData);
}

// A USERS.SYS that is not whole must not reach the door: it is removed.
[[noreturn]] void StopWriting(uint16_t error) {
  // The removal comes first because IoFatalStop does not return. The caller has closed the file by
  // then.
  bool removed = Dos().DeleteFile(PrepareDosName(UsersSysName)) == dos_error::None;
  IoFatalStop("USERS.SYS WRITE FAILURE, DOS ERROR=" + std::to_string(error) +
              (removed ? "; NO USERS.SYS WAS LEFT FOR THE DOOR"
                       : "; THE PART WRITTEN COULD NOT BE REMOVED: DO NOT OPEN THE DOOR"));
}

// What a read-back header says against the tables the host records gave;
// empty when they agree.
std::string GeometryProblem(const RunState& state) {
  ConstBytes h(state.usersSysHeader);
  // Gives an empty string when the values agree, else a text such as "CONFCOUNT IS 50, NOT 40".
  auto differs = [&](Field f, uint32_t expected, const char* name) -> std::string {
    uint32_t value = ReadU16(h, f);
    if (value == expected) return "";
    return std::string(name) + " IS " + std::to_string(value) + ", NOT " + std::to_string(expected);
  };
  ConstBytes entry(state.usersInf.tpaEntry);
  std::string problem = differs(hdr::RecordSize, UsersSysRecordSize, "RECORDSIZE");
  if (problem.empty()) problem = differs(hdr::BitSetCount, BitSetCount, "BITSETCOUNT");
  if (problem.empty()) problem = differs(hdr::ConfCount, state.confCount, "CONFCOUNT");
  if (problem.empty()) problem = differs(hdr::BitSetSize, state.bitSetSize, "BITSETSIZE");
  // The TPA sizes count only for a TPA door, since only then is a TPA section read. The first
  // difference found is the one reported.
  if (problem.empty() && state.tpaDoor)
    problem = differs(hdr::TpaStaticSize, ReadU16(entry, app::StaticSize), "TPASTATICSIZE");
  if (problem.empty() && state.tpaDoor)
    problem = differs(hdr::TpaConfSize, ReadU16(entry, app::ConfSize), "TPACONFSIZE");
  return problem;
}

// Reads the parts after the header into the tables; false when one is short.
bool ReadParts(RunState& state, DoorFile& file) {
  // The tables keep the sizes they already have and each read fills exactly that many bytes, so
  // GeometryProblem must have accepted the header first. A failure part way leaves the earlier
  // parts already replaced.
  ConfTables& t = state.confTables;
  std::vector<Byte> lastRead(LastReadBytes * t.lastRead.size());
  if (!file.Read(state.usersSysRecord) || !file.Read(lastRead)) return false;
  TakeLastReadTableBytes(t, lastRead);
  for (std::vector<Byte>& set : t.bitmap)
    if (!file.Read(set)) return false;
  return !state.tpaDoor || file.Read(t.tpaData);
}

// Without withTpaName the TPA name already in the state stays, whatever the header holds.
void TakeIdentity(RunState& state, bool withTpaName) {
  ConstBytes h(state.usersSysHeader);
  state.userRecNo = ReadI32(h, hdr::UserRecNo);
  if (withTpaName) std::copy_n(h.begin() + hdr::TpaName.offset, TpaNameLength, state.tpaName.begin());
  std::copy_n(state.usersSysRecord.begin(), UserNameLength, state.userName.begin());
}

std::string TrimmedBlanks(std::string text) {
  // For a text of blanks only, find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole
  // text is erased.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

[[noreturn]] void RefuseWriteBack(const std::string& why) {
  IoFatalStop("USERS.SYS " + why + "; NOTHING WAS WRITTEN BACK");
}

// The host files by name, each looked up once however many stale entries
// of USERS.SYS there are to check; one that is not there has no identity.
struct HostFileIds {
  bool found = false;
  std::vector<std::pair<std::string, std::optional<FileIdentity>>> files;
};

const HostFileIds& FindHostFiles(const RunState& state, HostFileIds& ids) {
  if (ids.found) return ids;
  // Set before the lookups, so the list is built once even if none of the files can be identified.
  ids.found = true;
  for (std::string_view hostFile : {std::string_view(state.usersPath), std::string_view(state.extUserPath),
                                    std::string_view(state.usersInfPath), PcbSysName, PcbDatName}) {
    std::string name = PrepareDosName(hostFile);
    FileIdentity host;
    const bool there = Dos().IdentifyNamedFile(name, host) == dos_error::None;
    ids.files.emplace_back(std::move(name), there ? std::optional(host) : std::nullopt);
  }
  return ids;
}

// A USERS.SYS that is one of the host files under another name (a link to
// it, a second hard link, or the file a host file's own link names) is
// never removed: the run stops, naming the host file.
void RefuseHostFileAsUsersSys(const RunState& state, HostFileIds& hostIds) {
  FileIdentity usersSys;
  // With nothing identified there is nothing to compare; the DeleteFile that follows in
  // RemoveOldUsersSys reports what is wrong, if anything.
  if (Dos().IdentifyNamedFile(PrepareDosName(UsersSysName), usersSys) != dos_error::None) return;
  for (const auto& [name, host] : FindHostFiles(state, hostIds).files) {
    // A host file without an identity holds nullopt, which is unequal to every real identity and
    // so is passed over.
    if (host != usersSys) continue;
    SetParamText(Params().slot3, name);
    IoFatalStop(UsersSysIsHostFileTemplate);
  }
}

}  // namespace

// Every entry of the name goes, whatever its letter case; a link goes as
// a link, never the file it names.
void RemoveOldUsersSys(const RunState& state) {
  constexpr int MostCaseVariants = 512;  // 2 to the 9 letters of USERS.SYS
  HostFileIds hostIds;
  for (int removed = 0; removed <= MostCaseVariants; ++removed) {
    // Checked again before each removal, because the entry the name finds next may be a different
    // file from the one just deleted.
    RefuseHostFileAsUsersSys(state, hostIds);
    uint16_t error = Dos().DeleteFile(PrepareDosName(UsersSysName));
    // The normal way out, also when there was no old USERS.SYS at all.
    if (error == dos_error::FileNotFound) return;
    if (error == dos_error::LinkNotRemovable) IoFatalStop(UsersSysIsLinkMessage);
    if (error != dos_error::None)
      IoFatalStop("CAN'T REMOVE THE OLD USERS.SYS, DOS ERROR=" + std::to_string(error));
  }
}

void BuildUsersSys(RunState& state) {
  if (!state.confTables.created)
    CreateConfTables(state.confTables, state.confCount, state.bitSetSize, 0);
  Bytes h(state.usersSysHeader);
  ConstBytes entry(state.usersInf.tpaEntry);
  bool tpa = state.tpaDoor;
  std::fill(h.begin(), h.end(), 0);
  // A USERS.INF version of 150 is stored as 1500.
  WriteU16(h, hdr::Version,
           static_cast<uint16_t>(10 * ReadU16(state.usersInf.header, users_inf_header_field::Version)));
  WriteI32(h, hdr::UserRecNo, state.userRecNo);
  WriteU16(h, hdr::RecordSize, UsersSysRecordSize);
  WriteU16(h, hdr::ConfCount, state.confCount);
  WriteU16(h, hdr::BitSetCount, BitSetCount);
  WriteU16(h, hdr::BitSetSize, state.bitSetSize);
  std::copy(state.tpaName.begin(), state.tpaName.end(), h.begin() + hdr::TpaName.offset);
  // The TPA entry is read only for a TPA door; other doors get a fixed version here and zero sizes
  // and offset below.
  WriteU16(h, hdr::TpaVersion, tpa ? ReadU16(entry, app::Version) : NonTpaVersion);
  WriteU16(h, hdr::TpaStaticSize, tpa ? ReadU16(entry, app::StaticSize) : 0);
  WriteU16(h, hdr::TpaConfSize, tpa ? ReadU16(entry, app::ConfSize) : 0);
  WriteU32(h, hdr::TpaOffset, tpa ? ReadU32(entry, app::Offset) : 0);
  // Starts at zero so that a nonzero value after the door has run means that the door set it.
  WriteU8(h, hdr::Updated, 0);
  ConfTables& t = state.confTables;
  // Only the conferences that the USERS record has room for are taken from it; later ones keep
  // what the tables already hold. The table needs at least UsersRecordConfs entries.
  for (size_t n = 0; n < UsersRecordConfs; ++n)
    t.lastRead[n] = MbfSingleToInt32(ReadArray<MbfSingleSize>(state.usersRecord, LastReadSingle(n)));
  // The position in this list is the index of the bit set, so ApplyConfTables must use the same
  // order or the sets would be swapped on the way back.
  const Field confBits[] = {users_field::ConfBits1, users_field::ConfBits2, users_field::ConfBits3};
  for (int n = 0; n < 3; ++n) {
    ConstBytes bits = FieldBytes(ConstBytes(state.usersRecord), confBits[n]);
    std::copy(bits.begin(), bits.end(), t.bitmap[n].begin());
  }
}

void WriteUsersSys(RunState& state) {
  DoorFile file;
  if (!file.Create(state))
    IoFatalStop("CAN'T CREATE USERS.SYS IN THE NODE DIRECTORY");
  if (!WriteParts(state, file)) {
    // Closed before StopWriting deletes it. Close returns its own code and leaves error_ alone, so
    // Error() still tells why the write failed.
    file.Close();
    StopWriting(file.Error());
  }
  // A failed close counts as a failed write, since the data may not have reached the disk.
  if (uint16_t error = file.Close()) StopWriting(error);
}

void ReadUsersSysHead(RunState& state) {
  DoorFile file;
  // A failure is not reported here: the buffers keep what was not read over, and ReadUsersSys
  // opens the file again and records the problem.
  if (file.Open()) {
    if (file.Read(state.usersSysHeader)) {
      size_t recordSize = ReadU16(state.usersSysHeader, hdr::RecordSize);
      // The size comes from the file, so it is capped at the buffer. A header saying 100 reads 100
      // bytes and leaves the rest of the record as it was.
      file.Read(Bytes(state.usersSysRecord).first(std::min(recordSize, UsersSysRecordSize)));
    }
    file.Close();
  }
  // Kept because ReadUsersSys overwrites the header; VerifyReturnedUsersSys compares the two
  // readings.
  state.usersSysHeadFirst = state.usersSysHeader;
  TakeIdentity(state, true);
}

void ReadUsersSys(RunState& state) {
  DoorFile file;
  if (!file.Open()) {
    // Returning here leaves the header and identity from the first look in place.
    state.usersSysProblem = "CANNOT BE OPENED AGAIN";
    return;
  }
  // The tests build on each other: the sizes are compared only in a whole header, and the parts
  // are read only when the sizes fit.
  if (!file.Read(state.usersSysHeader)) {
    state.usersSysProblem = "IS SHORTER THAN ITS HEADER";
  } else if (std::string problem = GeometryProblem(state); !problem.empty()) {
    state.usersSysProblem = "DOES NOT FIT THE CALLER'S TABLES: " + problem;
  } else if (!ReadParts(state, file)) {
    state.usersSysProblem = "IS SHORTER THAN ITS HEADER SAYS";
  }
  file.Close();
  // Taken even when a problem was noted, from whatever the header and record now hold.
  TakeIdentity(state, state.tpaDoor);
}

void ApplyConfTables(RunState& state) {
  const ConfTables& t = state.confTables;
  const Field confBits[] = {users_field::ConfBits1, users_field::ConfBits2, users_field::ConfBits3};
  for (int n = 0; n < 3; ++n)
    std::copy_n(t.bitmap[n].begin(), ConfBitsBytes, state.usersRecord.begin() + confBits[n].offset);
  // An MBF single has 24 significant bits, so not every number above 16777216 comes through
  // exactly; 16777217, for one, has no exact form.
  for (size_t n = 0; n < UsersRecordConfs; ++n)
    WriteArray(state.usersRecord, LastReadSingle(n), Int32ToMbfSingle(t.lastRead[n]));
}

bool UsersSysUpdated(const RunState& state) {
  return ReadU8(state.usersSysHeader, hdr::Updated) != 0;
}

void VerifyReturnedUsersSys(const RunState& state) {
  if (!state.usersSysProblem.empty()) RefuseWriteBack(state.usersSysProblem);
  ConstBytes first(state.usersSysHeadFirst), now(state.usersSysHeader);
  if (ReadU32(first, hdr::UserRecNo) != ReadU32(now, hdr::UserRecNo) ||
      ReadText(first, hdr::TpaName) != ReadText(now, hdr::TpaName))
    RefuseWriteBack("CHANGED ITS USER OR TPA WHILE IT WAS READ");
  // The 16-bit number is widened with its sign, so FFFFh here becomes -1 and matches a header
  // holding -1 in 32 bits.
  int32_t pcbSysRecNo = ReadI16(state.pcbSys.image, pcbsys_field::UserRecNo);
  if (!state.noCallerOnline && pcbSysRecNo != ReadI32(now, hdr::UserRecNo))
    RefuseWriteBack("NAMES USER RECORD " + std::to_string(ReadI32(now, hdr::UserRecNo)) +
                    ", BUT PCBOARD.SYS NAMES " + std::to_string(pcbSysRecNo));
  std::string sysName = ReadText(state.usersSysRecord, users_sys_field::Name);
  // The name ends at its first NUL, or fills the field when there is none. "SYSOP", a NUL and
  // leftover bytes therefore equals "SYSOP" padded with blanks in the USERS record.
  sysName = TrimmedBlanks(sysName.substr(0, sysName.find('\0')));
  if (sysName != TrimmedBlanks(ReadText(state.usersRecord, users_field::Name)))
    RefuseWriteBack("NAMES ANOTHER USER THAN THE USERS RECORD IT POINTS TO");
}

}  // namespace zibrel
