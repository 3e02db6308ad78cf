// Times of ISO 8601 as the journal writes them and as a sysop gives them:
// "2026-12-24", "2026-12-24T23:19", "2026-12-24T23:19:18", each with or
// without an offset ("Z", "+01:00", "-0500"). A time without an offset is
// the machine's local time.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zibrel::restore {

// Seconds since 1970-01-01T00:00:00Z; none when the text is no such time.
// A date alone or a time without seconds is the range's first second, or
// with `rangeEnd` its last one (so "--until 2026-12-24" takes the whole day).
std::optional<int64_t> InstantOf(std::string_view text, bool rangeEnd = false);

}  // namespace zibrel::restore
