#include "tools/restore/times.h"

#include <algorithm>
#include <ctime>

namespace zibrel::restore {

namespace {

// Days from 1970-01-01 to the date of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

struct Reader {
  std::string_view text;
  size_t at = 0;
  bool Done() const { return at == text.size(); }
  bool Take(char c) {
    if (at < text.size() && text[at] == c) return ++at, true;
    return false;
  }
  std::optional<int> Digits(size_t count) {
    if (text.size() - at < count) return std::nullopt;
    int value = 0;
    for (size_t i = 0; i < count; ++i) {
      char c = text[at + i];
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    at += count;
    return value;
  }
};

bool DaysInMonth(int y, int m, int d) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m >= 1 && m <= 12 && d >= 1 && d <= days[m - 1] + (m == 2 && leap);
}

// The local time's offset from UTC at the instant `at`, in seconds, from
// the C library's own zone rules. An instant its time_t cannot hold (a
// 32-bit one past 2038) takes the offset of the nearest it can.
int64_t LocalOffsetAt(int64_t at) {
  constexpr int64_t Last = sizeof(std::time_t) >= 8 ? int64_t{253402300799} : int64_t{2147483647};
  const std::time_t t = static_cast<std::time_t>(std::clamp<int64_t>(at, 86400, Last - 86400));
  const std::tm* local = std::localtime(&t);
  if (!local) return 0;
  const int64_t asUtc = DaysFromCivil(local->tm_year + 1900, local->tm_mon + 1, local->tm_mday) * 86400 +
                        local->tm_hour * 3600 + local->tm_min * 60 + local->tm_sec;
  return asUtc - static_cast<int64_t>(t);
}

}  // namespace

std::optional<int64_t> InstantOf(std::string_view text, bool rangeEnd) {
  Reader r{text};
  auto y = r.Digits(4);
  if (!y || !r.Take('-')) return std::nullopt;
  auto mo = r.Digits(2);
  if (!mo || !r.Take('-')) return std::nullopt;
  auto d = r.Digits(2);
  if (!d || !DaysInMonth(*y, *mo, *d)) return std::nullopt;
  int h = 0, mi = 0, s = 0;
  int64_t span = 86399;  // a date alone: the whole day
  if (r.Take('T') || r.Take(' ')) {
    auto hh = r.Digits(2);
    if (!hh || !r.Take(':')) return std::nullopt;
    auto mm = r.Digits(2);
    if (!mm) return std::nullopt;
    h = *hh, mi = *mm, span = 59;
    if (r.Take(':')) {
      auto ss = r.Digits(2);
      if (!ss) return std::nullopt;
      s = *ss, span = 0;
    }
    if (h > 23 || mi > 59 || s > 59) return std::nullopt;
  }
  std::optional<int64_t> offset;
  if (r.Take('Z')) {
    offset = 0;
  } else if (r.at < text.size() && (text[r.at] == '+' || text[r.at] == '-')) {
    const int sign = text[r.at++] == '-' ? -1 : 1;
    auto oh = r.Digits(2);
    if (!oh) return std::nullopt;
    r.Take(':');
    auto om = r.Digits(2);
    if (!om || *oh > 23 || *om > 59) return std::nullopt;
    offset = sign * (*oh * 3600 + *om * 60);
  }
  if (!r.Done()) return std::nullopt;
  const int64_t wall = DaysFromCivil(*y, *mo, *d) * 86400 + h * 3600 + mi * 60 + s;
  int64_t seconds = 0;
  if (offset) {
    seconds = wall - *offset;
  } else {
    // The offset in force at that local time: found from a first guess, then
    // once more, for a time near a change of daylight saving.
    seconds = wall - LocalOffsetAt(wall);
    seconds = wall - LocalOffsetAt(seconds);
  }
  return rangeEnd ? seconds + span : seconds;
}

}  // namespace zibrel::restore
