// What the POSIX and Win32 layers decide alike: how a host failure reads as a
// DOS error code, the 32-bit rules of the file pointer, how DOS reads each
// part of a name, DOS wildcard matching of directory entries, and the BIOS
// tick count of a time of day.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zibrel {

// Console bytes are kept until this many are waiting, then written in one go.
inline constexpr size_t ConsoleBufferBytes = 4096;

// Which call a host failure came from; some failures read differently per call.
enum class HostCall { Name, Read, Write, Seek, Close };

// A host failure in the terms that the DOS error codes tell apart.
enum class HostFault {
  NotFound,        // the last part of the name is not there
  PathNotFound,    // a directory on the way is missing, or the name is unusable
  TooManyOpen,     // the host ran out of files
  AccessDenied,    // permissions, a directory, a device, a read-only medium
  WrongDirection,  // reading a write-only file or writing a read-only one
  DiskFull,
  Exists,
  Sharing,
  InputOutput,  // the medium failed
  BadPosition,
  BadArgument,
  Other,
};

// The DOS error code for a host failure; never 0.
uint16_t DosErrorFor(HostFault fault, HostCall call);

// Where a DOS move of the file pointer lands: `origin` is 0, the current
// position or the size for methods 0, 1 and 2. From the start the offset is
// an unsigned 32-bit position, as in CX:DX. None when the target lies before
// the start or beyond the last 32-bit position.
std::optional<uint32_t> DosSeekTarget(int64_t origin, int32_t offset, uint8_t method);

// A name is read part by part, `\` and `/` alike between parts. Each part
// is first looked for on the host as it stands (so a host name that is
// already exact keeps its meaning); only when nothing answers to it is it
// looked for as DOS reads it.
bool IsDosSeparator(char c);
// A part as DOS reads it: a trailing dot is an empty extension ("USERS." is
// USERS), the name is cut to 8 characters and the extension to 3
// ("USERSFILE.DATA" is USERSFIL.DAT). "." and "..", and a part that is no
// DOS name at all (a leading dot, a second dot), stand as they are.
std::string DosNamePart(std::string_view part);
// The name a new entry is made under when nothing answers to the part: the
// part as given, which the host can hold whatever its length, less a
// trailing dot, which DOS reads as an empty extension and Windows drops too.
std::string NewEntryPart(std::string_view part);

// `*` matches any run of characters and `?` exactly one, ASCII letter case
// ignored; a pattern ending in ".*" also takes a name with no extension (so
// "*.*" matches every name and "README.*" matches "README").
bool DosPatternMatch(std::string_view pattern, std::string_view name);
bool HasWildcards(std::string_view name);
bool SameIgnoringCase(std::string_view a, std::string_view b);

// The BIOS tick count (18.2 a second, from midnight) of a local time of day
// in milliseconds; a leap second never carries it into the next day.
uint32_t TicksAtTimeOfDay(uint64_t msSinceMidnight);

}  // namespace zibrel
