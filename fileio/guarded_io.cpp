#include "fileio/guarded_io.h"

#include "console/console.h"
#include "fileio/direct_io.h"
#include "fileio/dos_layer.h"

namespace zibrel {

namespace {

constexpr uint16_t FailedCount = 0xFFFF;

[[noreturn]] void StopReadFailure(DosHandle handle, uint16_t wanted, uint16_t got) {
  NoteHandleFile(handle);
  Params().slot5 = wanted;
  Params().slot6 = got;
  IoFatalStop(ReadFailureTemplate);
}

[[noreturn]] void StopWriteFailure(DosHandle handle, uint16_t written, uint16_t wanted) {
  NoteHandleFile(handle);
  Params().slot5 = written;
  Params().slot6 = wanted;
  IoFatalStop(WriteFailureTemplate);
}

[[noreturn]] void StopBeyondEof(DosHandle handle, uint16_t recordNo, int64_t records,
                                std::string_view messageTemplate) {
  NoteHandleFile(handle);
  Params().slot5 = recordNo;
  Params().slot6 = static_cast<uint16_t>(records);
  IoFatalStop(messageTemplate);
}

// Whole records in the open file; the file pointer is left at its end.
// Gives -1 when the end of the file cannot be found. A DOS file size is
// unsigned 32-bit, so a file of 2 GiB and more still counts its records.
int64_t WholeRecords(DosHandle handle, uint16_t recordSize) {
  DosSeek(handle, 0, SeekFromEnd);
  if (DosSeekFailed() || recordSize == 0) return -1;
  return static_cast<uint32_t>(DosPosition()) / recordSize;
}

}  // namespace

void NoteHandleFile(DosHandle handle) {
  SetParamText(Params().slot4, HandleName(handle).substr(0, NotedNameLimit));
}

namespace {
OpenedForWritingCheck openedForWritingCheck = nullptr;
}

void CheckFilesOpenedForWriting(OpenedForWritingCheck check) { openedForWritingCheck = check; }

void CheckFileOpenedForWriting(std::string_view name, DosHandle handle) {
  if (openedForWritingCheck != nullptr) openedForWritingCheck(PrepareDosName(name), handle);
}

DosHandle GuardedOpen(std::string_view name, uint8_t accessMode, uint16_t code) {
  name = name.substr(0, PathLimit);
  DosHandle handle = DosOpen(name, accessMode);
  if (handle == NoHandle) CantOpenStop(name, code);
  if ((accessMode & 0x07) != AccessReadOnly) CheckFileOpenedForWriting(name, handle);
  return handle;
}

void GuardedRead(DosHandle handle, void* buffer, uint16_t count) {
  Params().slot7 = DosPosition();
  int32_t n = DosRead(handle, buffer, count);
  if (static_cast<uint16_t>(n) != count) StopReadFailure(handle, count, static_cast<uint16_t>(n));
}

void GuardedWrite(DosHandle handle, const void* buffer, uint16_t count) {
  int32_t n = DosWrite(handle, buffer, count);
  if (ShortWrite()) StopWriteFailure(handle, static_cast<uint16_t>(n), count);
}

// A seek that fails leaves the file pointer where it was, so the transfer
// would hit the wrong record: such a record is neither read nor written. The
// run stops as a READ FAILURE (N=65535) or a WRITE FAILURE (AX=65535) at
// once, rather than letting the transfer at the old position decide.
void ReadRecordByName(std::string_view name, uint16_t recordNo, void* buffer, uint16_t recordSize) {
  DosHandle handle = GuardedOpen(name, AccessReadOnly, open_code::UsersRead);
  int64_t records = WholeRecords(handle, recordSize);
  if (records < 0) {
    Params().slot7 = DosPosition();
    StopReadFailure(handle, recordSize, FailedCount);
  }
  if (recordNo > records) StopBeyondEof(handle, recordNo, records, ReadBeyondEofTemplate);
  GuardedSeekRecord(handle, recordNo, recordSize, false);
  GuardedRead(handle, buffer, recordSize);
  DosClose(handle);
}

void WriteRecordAt(DosHandle handle, uint16_t recordNo, const void* buffer, uint16_t recordSize) {
  int64_t records = WholeRecords(handle, recordSize);
  if (records < 0) StopWriteFailure(handle, FailedCount, recordSize);
  if (recordNo > records) StopBeyondEof(handle, recordNo, records, WriteBeyondEofTemplate);
  GuardedSeekRecord(handle, recordNo, recordSize, true);
  GuardedWrite(handle, buffer, recordSize);
}

void GuardedSeekRecord(DosHandle handle, uint16_t recordNo, uint16_t recordSize, bool forWrite) {
  DosSeekRecord(handle, recordNo, recordSize, SeekFromStart);
  if (!DosSeekFailed()) return;
  if (forWrite) StopWriteFailure(handle, FailedCount, recordSize);
  Params().slot7 = DosPosition();
  StopReadFailure(handle, recordSize, FailedCount);
}

void GuardedCommitClose(DosHandle handle) {
  uint16_t error = CommitAndClose(handle);
  if (error == dos_error::None) return;
  NoteHandleFile(handle);
  Params().slot5 = error;
  IoFatalStop(FlushFailureTemplate);
}

void WriteRecordByName(std::string_view name, uint16_t recordNo, const void* buffer,
                       uint16_t recordSize) {
  DosHandle handle = GuardedOpen(name, AccessReadWrite, open_code::UsersWrite);
  WriteRecordAt(handle, recordNo, buffer, recordSize);
  GuardedCommitClose(handle);
}

}  // namespace zibrel
