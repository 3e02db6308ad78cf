// The DOS file layer: every file access the program makes by handle.
//
// Opens ask for deny-none sharing; opens and reads are tried again up to
// RETRY_COUNT times; every failed DOS call is reported as one console line
// followed by a 3-second pause. The layer never stops the run: failures come
// back as -1, as the short-write flag or, for a seek, as a position of -1.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dos_services.h"

namespace zibrel {

// The operation a DOS error report names.
enum class DosOp : uint8_t { Open, Creat, Close, Times, Read, Write, RSeek, LSeek, Lock, Unlck };

inline constexpr size_t PathLimit = 64;
inline constexpr int32_t ErrorPauseMs = 3000;
inline constexpr int16_t DefaultRetryCount = 5;
// DOS handles whose file names are kept for later messages.
inline constexpr DosHandle FirstNamedHandle = 2;
inline constexpr DosHandle LastNamedHandle = 10;

// Start-up: the retry count from RETRY_COUNT.
void DosLayerInit();
// RETRY_COUNT read as a whole number (blanks, sign, decimal or $hex, nothing
// after); 0 when the text is not one. Values beyond 16 bits are held at the
// nearest 16-bit limit.
int16_t ParseRetryCount(std::string_view text);
int16_t RetryCount();

// The name as DOS gets it: at most 64 characters, trailing blanks and
// control characters dropped.
std::string PrepareDosName(std::string_view name);
// PrepareDosName, kept as the layer's path buffer for its reports.
std::string PreparePath(std::string_view name);
const std::string& PathBuffer();

DosHandle DosOpen(std::string_view name, uint8_t accessMode);
// Bytes read (0 at the end of the file), or -1.
int32_t DosRead(DosHandle handle, void* buffer, uint16_t count);
// Bytes written, or -1; sets the short-write flag.
int32_t DosWrite(DosHandle handle, const void* buffer, uint16_t count);
bool ShortWrite();
void DosSeek(DosHandle handle, int32_t offset, uint8_t method);
void DosSeekRecord(DosHandle handle, uint16_t recordNo, uint16_t recordSize, uint8_t method);
// Position the most recent seek reported; -1 when that seek failed.
int32_t DosPosition();
bool DosSeekFailed();
void DosClose(DosHandle handle);
bool DosExists(std::string_view name);

// The name recorded for a handle, empty outside handles 2 to 10.
std::string HandleName(DosHandle handle);

// One report line for a failed DOS call, then the pause.
void ReportDosError(DosOp op, uint16_t error);
std::string DosErrorText(uint16_t error);

// The BIOS clock in milliseconds since midnight, in 55 ms steps.
int32_t TickMs();
// Waits until the clock has passed start + ms, or has gone back at midnight.
void PauseMs(int32_t ms);

}  // namespace zibrel
