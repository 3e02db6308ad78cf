/*
 * Pure decisions with no file access and no state kept between calls, so the functions may be
 * called in any order. The POSIX layer sorts an errno value into a fault before asking for its DOS
 * code. For names it compares directory entries without regard to case, then retries with the
 * shortened DOS form, and asks for a new entry's name only when both searches find nothing.
 */
#include "platform/host_rules.h"

#include <algorithm>

#include "platform/dos_services.h"

namespace zibrel {

uint16_t DosErrorFor(HostFault fault, HostCall call) {
  switch (fault) {
    case HostFault::NotFound: return dos_error::FileNotFound;
    case HostFault::PathNotFound: return dos_error::PathNotFound;
    case HostFault::TooManyOpen: return dos_error::TooManyOpenFiles;
    case HostFault::AccessDenied: return dos_error::AccessDenied;
    case HostFault::WrongDirection:
      // The handle table already vouched for the handle, so only a transfer
      // the handle may not make is a refusal; elsewhere the handle is bad.
      return call == HostCall::Read || call == HostCall::Write ? dos_error::AccessDenied
                                                               : dos_error::InvalidHandle;
    case HostFault::DiskFull: return dos_error::DiskFull;
    case HostFault::Exists: return dos_error::FileExists;
    case HostFault::Sharing: return dos_error::SharingViolation;
    case HostFault::InputOutput:
      // Close counts with writing because a host may report a delayed write only then.
      if (call == HostCall::Write || call == HostCall::Close) return dos_error::WriteFault;
      if (call == HostCall::Read) return dos_error::ReadFault;
      return dos_error::GeneralFailure;
    case HostFault::BadPosition: return dos_error::SeekError;
    case HostFault::BadArgument:
      return call == HostCall::Seek ? dos_error::SeekError : dos_error::GeneralFailure;
    case HostFault::Other: break;
  }
  return dos_error::GeneralFailure;
}

std::optional<uint32_t> DosSeekTarget(int64_t origin, int32_t offset, uint8_t method) {
  // The 64-bit sum cannot wrap at 32 bits before the range check. An offset of -1 from the start
  // means 4294967295, but from current position 10 it gives 9.
  const int64_t target =
      origin + (method == SeekFromStart ? int64_t{static_cast<uint32_t>(offset)} : offset);
  // DOS file positions are 32-bit and never before the start.
  if (target < 0 || target > int64_t{DosPositionLimit}) return std::nullopt;
  return static_cast<uint32_t>(target);
}

namespace {

constexpr size_t DosNameLength = 8;
constexpr size_t DosExtensionLength = 3;

bool IsThisOrParent(std::string_view part) { return part == "." || part == ".."; }

}  // namespace

bool IsDosSeparator(char c) { return c == '\\' || c == '/'; }

std::string DosNamePart(std::string_view part) {
  const size_t dot = part.find('.');
  const bool secondDot = dot != std::string_view::npos && part.find('.', dot + 1) != std::string_view::npos;
  // Returning the part unchanged also tells the POSIX lookup that a second search is pointless.
  if (IsThisOrParent(part) || dot == 0 || secondDot) return std::string(part);
  // With no dot, min() takes the whole part. "LONGFILENAME.TEXT" has its dot at 12 and becomes
  // "LONGFILE.TEX".
  std::string read(part.substr(0, std::min(dot, part.size())).substr(0, DosNameLength));
  if (dot == std::string_view::npos) return read;
  const std::string_view extension = part.substr(dot + 1, DosExtensionLength);
  if (!extension.empty()) read += "." + std::string(extension);
  return read;
}

std::string NewEntryPart(std::string_view part) {
  // Only a dot that is the part's one dot is an empty extension.
  const bool emptyExtension = part.size() >= 2 && part.find('.') == part.size() - 1;
  // The size test keeps a lone "." whole; "NOTES." loses its dot, while "A.B." keeps both.
  return std::string(emptyExtension ? part.substr(0, part.size() - 1) : part);
}

namespace {

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A mismatch goes back to the latest star and lets it take one more character. For "*AB" against
// "AAB", B fails at the second A, so the star takes the first A and the rest fits.
bool GlobMatch(std::string_view pattern, std::string_view name) {
  size_t p = 0, n = 0;
  size_t starP = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' || AsciiLower(pattern[p]) == AsciiLower(name[n]))) {
      ++p;
      ++n;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Leftover stars match nothing, but a leftover "?" fails: "A?" does not match "A".
  return p == pattern.size();
}

}  // namespace

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

bool HasWildcards(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }

bool DosPatternMatch(std::string_view pattern, std::string_view name) {
  if (GlobMatch(pattern, name)) return true;
  if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*" &&
      name.find('.') == std::string_view::npos) {
    return GlobMatch(pattern.substr(0, pattern.size() - 2), name);
  }
  return false;
}

uint32_t TicksAtTimeOfDay(uint64_t msSinceMidnight) {
  constexpr uint64_t TicksPerDay = 1573040;
  constexpr uint64_t MsPerDay = 86400000;
  // Multiplying first keeps the fraction: noon, 43200000 ms, gives 786520. At 86400500 ms, inside
  // a leap second, the cap gives 1573039.
  return static_cast<uint32_t>(std::min(msSinceMidnight * TicksPerDay / MsPerDay, TicksPerDay - 1));
}

}  // namespace zibrel
