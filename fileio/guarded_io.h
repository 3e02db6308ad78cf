// Guarded record I/O: opens, reads and writes that either do their whole job
// or end the run with a message naming the file and the numbers involved.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/dos_services.h"

namespace zibrel {

// Codes of the "Can't open" stop, telling which open failed.
namespace open_code {
inline constexpr uint16_t UsersRead = 9999;
inline constexpr uint16_t UsersWrite = 9998;
inline constexpr uint16_t ExtUserRead = 103;
inline constexpr uint16_t ExtUserMissing = 104;
inline constexpr uint16_t ExtUserWrite = 111;
}  // namespace open_code

inline constexpr std::string_view ReadFailureTemplate = "READ FAILURE, FN=$4$ B=$5W$ N=$6W$ P=$7L$";
inline constexpr std::string_view WriteFailureTemplate = "WRITE FAILURE, FN=$4$ AX=$5W$ CX=$6W$";
inline constexpr std::string_view ReadBeyondEofTemplate =
    "ATTEMPTED READ BEYOND EOF, FN=$4$ N=$5W$ EOF=$6W$";
inline constexpr std::string_view FlushFailureTemplate = "FLUSH FAILURE, FN=$4$ DOS ERROR=$5W$";
inline constexpr std::string_view WriteBeyondEofTemplate =
    "ATTEMPTED WRITE BEYOND EOF, FN=$4$ N=$5W$ EOF=$6W$";

inline constexpr size_t NotedNameLimit = 50;

// Message slot 4 := the file name recorded for the handle, cut to 50.
void NoteHandleFile(DosHandle handle);

// While one is set, each host file opened for writing is handed to this
// check as soon as it is open (the journal's: that it is the very file its
// entry names). None by default.
using OpenedForWritingCheck = void (*)(std::string_view dosName, DosHandle handle);
void CheckFilesOpenedForWriting(OpenedForWritingCheck check);
// The check set, if any, on a host file just opened for writing.
void CheckFileOpenedForWriting(std::string_view name, DosHandle handle);

DosHandle GuardedOpen(std::string_view name, uint8_t accessMode, uint16_t code);
void GuardedRead(DosHandle handle, void* buffer, uint16_t count);
void GuardedWrite(DosHandle handle, const void* buffer, uint16_t count);

// Moves to a record; a seek that fails stops the run as a failed read or
// write of the record, since the transfer would hit another place.
void GuardedSeekRecord(DosHandle handle, uint16_t recordNo, uint16_t recordSize, bool forWrite);

// Writes a written file's data through to the disk and closes it; a
// failure of either means the data may not be stored.
void GuardedCommitClose(DosHandle handle);

// Whole records by 0-based number; the record count is the number of whole
// records in the file.
void ReadRecordByName(std::string_view name, uint16_t recordNo, void* buffer, uint16_t recordSize);
void WriteRecordAt(DosHandle handle, uint16_t recordNo, const void* buffer, uint16_t recordSize);
void WriteRecordByName(std::string_view name, uint16_t recordNo, const void* buffer,
                       uint16_t recordSize);

}  // namespace zibrel
