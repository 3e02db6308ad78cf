#include "hostrecords/users_inf.h"

#include <algorithm>
#include <string>

#include "common/users_sys_record.h"
#include "console/console.h"
#include "fileio/direct_io.h"
#include "fileio/dos_layer.h"
#include "fileio/guarded_io.h"
#include "hostrecords/users.h"

namespace zibrel {

namespace {

namespace header = users_inf_header_field;
namespace app = users_inf_app_field;

// A TPA section is moved whole through memory; anything larger than this is
// a damaged directory entry, not an application's data.
constexpr uint64_t TpaSectionLimit = 16 * 1024 * 1024;
constexpr int Bitmap1 = 1, Bitmap3 = 3, Bitmap4 = 4, Bitmap5 = 5;

// Where the parts of the caller's record lie, all in bytes.
struct RecordLayout {
  uint16_t baseSize = 0;
  uint32_t recordSize = 0;
  uint64_t recordStart = 0;
  uint64_t confPartsEnd = 0;  // base, bit sets, tails and last-read extension
  uint64_t tpaOffset = 0;
  uint64_t tpaSize = 0;
};

[[noreturn]] void TpaNotFound(const RunState& state) {
  FatalStop("TPA " + std::string(state.tpaName.data(), TpaNameLength) + " Not Found!");
}

// A stop naming USERS.INF: the bell line, the message, exit code 99.
[[noreturn]] void UsersInfStop(const RunState& state, const std::string& message) {
  SetParamText(Params().slot3, state.usersInfPath);
  IoFatalStop(message);
}

// USERS.INF is reached directly: read/write without sharing bits, one
// attempt, no report lines; every failure that could lose or garble data
// stops the run with a message naming the file.
class UsersInfFile {
 public:
  explicit UsersInfFile(const RunState& state) : state_(state) {}

  bool Open() {
    std::string name = PrepareDosName(state_.usersInfPath);
    if (name.empty() || Dos().OpenFile(name, AccessReadWrite, handle_) != dos_error::None) return false;
    CheckFileOpenedForWriting(name, handle_);
    return true;
  }

  void SeekTo(uint64_t position) {
    uint32_t reached = 0;
    uint16_t error = position > DosPositionLimit
                         ? dos_error::SeekError
                         : Dos().MoveFilePointer(handle_, static_cast<int32_t>(position),
                                                 SeekFromStart, reached);
    if (error != dos_error::None)
      UsersInfStop(state_, "USERS.INF SEEK FAILURE, FN=$3$ POSITION=" + std::to_string(position) +
                               " DOS ERROR=" + std::to_string(error));
  }

  // Reads what the file holds; past its end the destination keeps its zeros.
  void Read(Bytes destination) {
    Transfer t = DirectRead(handle_, destination);
    if (t.error != dos_error::None)
      UsersInfStop(state_, "USERS.INF READ FAILURE, FN=$3$ DOS ERROR=" + std::to_string(t.error));
  }

  void Write(ConstBytes source) {
    Transfer t = DirectWrite(handle_, source);
    if (t.error != dos_error::None)
      UsersInfStop(state_, "USERS.INF WRITE FAILURE, FN=$3$ DOS ERROR=" + std::to_string(t.error));
    if (t.done != source.size())
      UsersInfStop(state_, "USERS.INF WRITE FAILURE, FN=$3$ WROTE " + std::to_string(t.done) +
                               " OF " + std::to_string(source.size()) + " BYTES");
  }

  // The file's length; the file pointer is left at its end.
  uint64_t Size() {
    uint32_t end = 0;
    uint16_t error = Dos().MoveFilePointer(handle_, 0, SeekFromEnd, end);
    if (error != dos_error::None)
      UsersInfStop(state_, "USERS.INF SEEK FAILURE, FN=$3$ TO ITS END, DOS ERROR=" +
                               std::to_string(error));
    return end;
  }

  void Close() { Dos().CloseFile(handle_); }

  // After writing: the data through to the disk, and a close that worked.
  void CommitClose() {
    if (uint16_t error = CommitAndClose(handle_))
      UsersInfStop(state_, "USERS.INF FLUSH FAILURE, FN=$3$ DOS ERROR=" + std::to_string(error));
  }

 private:
  const RunState& state_;
  DosHandle handle_ = NoHandle;
};

void TakeConfGeometry(RunState& state) {
  uint16_t extraConfs = ReadU16(state.usersInf.header, header::ExtraConfs);
  if (extraConfs > MaxExtraConfs)
    UsersInfStop(state, "USERS.INF CONFERENCE COUNT TOO LARGE, FN=$3$ EXTRACONFS=" +
                            std::to_string(extraConfs) + " (AT MOST " +
                            std::to_string(MaxExtraConfs) + ")");
  state.confCount = static_cast<uint16_t>(extraConfs + BaseConfs);
  state.bitSetSize = BitSetSizeFor(state.confCount);
}

bool StartsWithNonTpaName(const TpaName& name) {
  return std::string_view(name.data(), NonTpaName.size()) == NonTpaName;
}

// The first directory entry whose name is the TPA name, byte for byte, each
// byte unsigned, so names with code-page letters match too.
bool FindTpaEntry(RunState& state) {
  const std::vector<Byte>& dir = state.usersInf.directory;
  ConstBytes wanted = TextBytes(std::string_view(state.tpaName.data(), TpaNameLength));
  for (size_t at = 0; at + UsersInfAppEntrySize <= dir.size(); at += UsersInfAppEntrySize) {
    ConstBytes entry(dir.data() + at, UsersInfAppEntrySize);
    if (std::ranges::equal(FieldBytes(entry, app::Name), wanted)) {
      std::copy(entry.begin(), entry.end(), state.usersInf.tpaEntry.begin());
      return true;
    }
  }
  return false;
}

uint64_t TailSize(const RunState& state) { return state.bitSetSize - MinBitSetSize; }

uint64_t ExtraConfs(const RunState& state) { return state.confCount - BaseConfs; }

// Every part that is read or written must lie inside the caller's record,
// so a damaged header can never reach into the header, the directory or
// another user's record.
RecordLayout CheckedLayout(const RunState& state) {
  const auto& hdr = state.usersInf.header;
  RecordLayout layout;
  layout.baseSize = ReadU16(hdr, header::BaseSize);
  layout.recordSize = ReadU32(hdr, header::RecordSize);
  uint64_t directoryEnd =
      UsersInfHeaderSize + uint64_t{UsersInfAppEntrySize} * ReadU16(hdr, header::AppCount);
  if (state.usersInfRecNo < 1)
    UsersInfStop(state, "USERS.INF RECORD NUMBER " + std::to_string(state.usersInfRecNo) +
                            " NAMES NO RECORD, FN=$3$");
  layout.recordStart =
      directoryEnd + uint64_t(state.usersInfRecNo - 1) * uint64_t{layout.recordSize};
  layout.confPartsEnd = layout.baseSize + 2 * uint64_t{state.bitSetSize} + 3 * TailSize(state) +
                        4 * ExtraConfs(state);
  if (layout.confPartsEnd > layout.recordSize)
    UsersInfStop(state, "USERS.INF RECORD LAYOUT INVALID, FN=$3$ RECORDSIZE=" +
                            std::to_string(layout.recordSize) + " BUT ITS PARTS NEED " +
                            std::to_string(layout.confPartsEnd));
  if (layout.recordStart + layout.recordSize > DosPositionLimit + 1)
    UsersInfStop(state, "USERS.INF RECORD " + std::to_string(state.usersInfRecNo) +
                            " LIES BEYOND 4 GIB, FN=$3$");
  if (state.tpaDoor) {
    ConstBytes entry(state.usersInf.tpaEntry);
    layout.tpaOffset = ReadU32(entry, app::Offset);
    layout.tpaSize = TpaSectionSize(entry, state.confCount);
    if (layout.tpaOffset + layout.tpaSize > layout.recordSize)
      UsersInfStop(state, "USERS.INF TPA SECTION OUTSIDE THE RECORD, FN=$3$ OFFSET=" +
                              std::to_string(layout.tpaOffset) + " SIZE=" +
                              std::to_string(layout.tpaSize) + " RECORDSIZE=" +
                              std::to_string(layout.recordSize));
    if (layout.tpaSize > TpaSectionLimit)
      UsersInfStop(state, "USERS.INF TPA SECTION TOO LARGE, FN=$3$ SIZE=" +
                              std::to_string(layout.tpaSize) + " (AT MOST " +
                              std::to_string(TpaSectionLimit) + ")");
    // A section over the conference parts would hand the door the same bytes
    // twice, and writing the section back would undo the door's changes to
    // the tables there. It is refused in every mode, before the door as well
    // as after it, so a door never starts on a record it could not return.
    if (layout.tpaSize > 0 && layout.tpaOffset < layout.confPartsEnd)
      UsersInfStop(state, "USERS.INF TPA SECTION OVERLAPS THE CONFERENCE PARTS, FN=$3$ OFFSET=" +
                              std::to_string(layout.tpaOffset) + " PARTS END=" +
                              std::to_string(layout.confPartsEnd));
  }
  return layout;
}

// The caller's record starts inside the file or right at its end. One that
// starts further out is nobody's record yet: writing it back would leave a
// run of made-up records for other users in between.
void CheckRecordStartsInFile(const RunState& state, UsersInfFile& file, const RecordLayout& layout) {
  if (layout.recordStart > file.Size())
    UsersInfStop(state, "USERS.INF RECORD " + std::to_string(state.usersInfRecNo) +
                            " LIES BEYOND THE END OF THE FILE, FN=$3$");
}

Bytes Tail(std::vector<Byte>& set) { return Bytes(set).subspan(MinBitSetSize); }

std::vector<Byte> LastReadExtensionBytes(const RunState& state) {
  std::vector<Byte> bytes(4 * ExtraConfs(state));
  for (size_t i = 0; i < ExtraConfs(state); ++i)
    WriteI32(bytes, Field{4 * i, 4}, state.confTables.lastRead[BaseConfs + i]);
  return bytes;
}

void ReadRecordParts(RunState& state, UsersInfFile& file, const RecordLayout& layout) {
  ConfTables& t = state.confTables;
  state.usersInf.base.assign(std::max<size_t>(layout.baseSize, MinBaseBytes), 0);
  file.Read(Bytes(state.usersInf.base).first(layout.baseSize));
  file.Read(t.Bitmap(Bitmap5));
  file.Read(t.Bitmap(Bitmap4));
  for (int n = Bitmap1; n <= Bitmap3; ++n) file.Read(Tail(t.Bitmap(n)));
  std::vector<Byte> extension(4 * ExtraConfs(state), 0);
  file.Read(extension);
  for (size_t i = 0; i < ExtraConfs(state); ++i)
    t.lastRead[BaseConfs + i] = ReadI32(extension, Field{4 * i, 4});
}

// An image written in the pieces it was made of, one part after another.
void WritePieces(UsersInfFile& file, const RecordImage& image) {
  ConstBytes bytes(image.bytes);
  size_t at = 0;
  for (size_t piece : image.pieces) {
    file.Write(bytes.subspan(at, piece));
    at += piece;
  }
}

}  // namespace

uint64_t TpaSectionSize(ConstBytes appEntry, uint16_t confCount) {
  return ReadU16(appEntry, app::StaticSize) + uint64_t{ReadU16(appEntry, app::ConfSize)} * confCount;
}

void ReadUsersInf(RunState& state) {
  if (StartsWithNonTpaName(state.tpaName)) state.tpaDoor = false;
  UsersInfFile file(state);
  if (!file.Open()) TpaNotFound(state);
  state.usersInf.header.fill(0);
  file.Read(state.usersInf.header);
  TakeConfGeometry(state);
  state.usersInf.directory.assign(
      UsersInfAppEntrySize * ReadU16(state.usersInf.header, header::AppCount), 0);
  file.Read(state.usersInf.directory);
  if (state.tpaDoor && !FindTpaEntry(state)) TpaNotFound(state);
  RecordLayout layout = CheckedLayout(state);
  CheckRecordStartsInFile(state, file, layout);
  CreateConfTables(state.confTables, state.confCount, state.bitSetSize,
                   state.tpaDoor ? layout.tpaSize : 0);
  file.SeekTo(layout.recordStart);
  ReadRecordParts(state, file, layout);
  if (state.tpaDoor) {
    file.SeekTo(layout.recordStart + layout.tpaOffset);
    file.Read(state.confTables.tpaData);
  }
  file.Close();
}

void UpdateUsersInf(RunState& state) {
  RefreshUsersInfBase(state);
  WriteUsersInf(state);
}

void RefreshUsersInfBase(RunState& state) {
  Bytes base(state.usersInf.base);
  WriteArray(base, users_inf_base_field::MessagesRead,
             ReadArray<4>(state.usersSysRecord, users_sys_field::MessagesRead));
  WriteArray(base, users_inf_base_field::MessagesLeft,
             ReadArray<4>(state.usersSysRecord, users_sys_field::MessagesLeft));
}

void WriteUsersInf(RunState& state) { WriteUsersInf(state, UsersInfImages(state)); }

void WriteUsersInf(RunState& state, const std::vector<RecordImage>& images) {
  UsersInfFile file(state);
  if (!file.Open())
    UsersInfStop(state, "Can't open USERS.INF for the write-back: $3$");
  TakeConfGeometry(state);
  if (state.tpaDoor && !FindTpaEntry(state)) TpaNotFound(state);
  RecordLayout layout = CheckedLayout(state);
  if (state.tpaDoor && layout.tpaSize != state.confTables.tpaData.size())
    UsersInfStop(state, "USERS.INF TPA SECTION CHANGED SIZE SINCE IT WAS READ, FN=$3$");
  if (images.empty()) UsersInfStop(state, "USERS.INF WRITE-BACK HAS NO PLAN, FN=$3$");
  file.SeekTo(images[0].offset);
  WritePieces(file, images[0]);
  if (state.tpaDoor) {
    // An empty section has no image: the seek is made all the same.
    const bool section = images.size() > 1;
    file.SeekTo(section ? images[1].offset : layout.recordStart + layout.tpaOffset);
    if (section) file.Write(images[1].bytes);
  }
  file.CommitClose();
}

std::vector<RecordImage> UsersInfImages(RunState& state) {
  TakeConfGeometry(state);
  if (state.tpaDoor && !FindTpaEntry(state)) TpaNotFound(state);
  RecordLayout layout = CheckedLayout(state);
  // The parts one after another, each a piece of its own, in the order
  // they lie in the record.
  ConfTables& t = state.confTables;
  RecordImage conferences{"conferences", layout.recordStart, {}, {}};
  auto add = [&conferences](ConstBytes bytes) {
    conferences.bytes.insert(conferences.bytes.end(), bytes.begin(), bytes.end());
    conferences.pieces.push_back(bytes.size());
  };
  add(ConstBytes(state.usersInf.base).first(layout.baseSize));
  add(t.Bitmap(Bitmap5));
  add(t.Bitmap(Bitmap4));
  for (int n = Bitmap1; n <= Bitmap3; ++n) add(Tail(t.Bitmap(n)));
  add(LastReadExtensionBytes(state));
  std::vector<RecordImage> images = {std::move(conferences)};
  if (state.tpaDoor && !t.tpaData.empty())
    images.push_back({"section", layout.recordStart + layout.tpaOffset, t.tpaData, {}});
  return images;
}

}  // namespace zibrel
