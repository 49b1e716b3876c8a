/*
 * Converts between RFC 3339 text and instants held as seconds since 1970 in UTC, nanoseconds and
 * an offset in minutes. Reading checks the fields, counts the days up to the date and subtracts
 * the offset. Writing adds the offset back and splits the sum into a date and a time of day.
 * Comparison leaves the offset out, and the time for a next entry relies on it to come out later
 * than the previous one.
 */
#include "tamsel/core/timestamp.hpp"

#include <fmt/format.h>
#include <time.h>

#include <cstdlib>

namespace tamsel::core::timestamp {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // January and February count as the end of the year before, so a leap day is the last day of its
  // year. 1970-01-01 becomes year 1969, era 4, year 369 of the era and day 306 of that year, which
  // gives 0.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted first to round down; this keeps
  // yoe within 0 to 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// The inverse of days_from_civil, with the same years starting in March.
Civil civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out before dividing by 365. The last term matters only on the era's final
  // day, 146096: without it the result would be year 400 instead of 399.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months counted from March as 0; 10 and 11 are January and February, which belong to the next
  // calendar year.
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {y + (m <= 2), m, d};
}

bool is_leap(std::int64_t y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// The month must be 1 to 12, as it indexes the table unchecked.
unsigned days_in_month(std::int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// Rounds down where plain division would round toward zero: -1 / 86400 gives -1, so a second
// before 1970 falls on the day before.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Reads exactly `n` decimal digits at `pos`.
bool digits(std::string_view s, std::size_t pos, std::size_t n, unsigned& out) {
  if (pos + n > s.size()) return false;
  unsigned v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  // Written only on success; a failed read leaves the caller's value alone.
  out = v;
  return true;
}

}  // namespace

// Compares the moment, not the offset: 12:00+02:00 and 10:00Z are equal.
int Instant::compare(const Instant& other) const {
  if (seconds != other.seconds) return seconds < other.seconds ? -1 : 1;
  if (nanos != other.nanos) return nanos < other.nanos ? -1 : 1;
  return 0;
}

Instant now_local() {
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  Instant t;
  t.seconds = ts.tv_sec;
  t.nanos = static_cast<std::uint32_t>(ts.tv_nsec);
  struct tm local {};
  const time_t secs = ts.tv_sec;
  if (localtime_r(&secs, &local) != nullptr) {
    // Offsets that are not whole minutes (old local mean times) are cut to whole minutes.
    t.offset_minutes = static_cast<std::int32_t>(local.tm_gmtoff / 60);
  }
  return t;
}

// Shifts to local time first, then splits. With 0 seconds and an offset of -60 minutes, local is
// -3600, the day is -1 and 82800 seconds remain: 23:00 on 1969-12-31.
CivilTime civil_time(const Instant& t) {
  const std::int64_t local = t.seconds + static_cast<std::int64_t>(t.offset_minutes) * 60;
  const std::int64_t days = floor_div(local, kSecondsPerDay);
  const auto sod = static_cast<unsigned>(local - days * kSecondsPerDay);
  const Civil c = civil_from_days(days);
  return CivilTime{c.year, c.month, c.day, sod / 3600, (sod / 60) % 60, sod % 60};
}

std::string format_rfc3339(const Instant& t) {
  const CivilTime c = civil_time(t);
  std::string out =
      fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", c.year, c.month, c.day, c.hour, c.minute, c.second);
  // Uses the shortest of 3, 6 or 9 digits that loses nothing: 5'000'000 gives .005 and 1'500 gives
  // .000001500. Nanos must be below one second to fit these widths.
  if (t.nanos != 0) {
    if (t.nanos % 1'000'000 == 0) {
      out += fmt::format(".{:03}", t.nanos / 1'000'000);
    } else if (t.nanos % 1'000 == 0) {
      out += fmt::format(".{:06}", t.nanos / 1'000);
    } else {
      out += fmt::format(".{:09}", t.nanos);
    }
  }
  const int off = t.offset_minutes;
  // The sign is written apart from the hours, otherwise -30 minutes would lose it: the hours are 0
  // and the text is -00:30.
  out += fmt::format("{}{:02}:{:02}", off < 0 ? '-' : '+', std::abs(off) / 60, std::abs(off) % 60);
  return out;
}

std::string now_rfc3339() {
  return format_rfc3339(now_local());
}

std::optional<Instant> parse_rfc3339(std::string_view s, const Rfc3339Options& options) {
  unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // The length check comes before the first direct index; with 19 characters present, the fixed
  // positions up to 16 can be read freely.
  if (!digits(s, 0, 4, year) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
      !digits(s, 8, 2, day)) {
    return std::nullopt;
  }
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
  if (!digits(s, 11, 2, hour) || s[13] != ':' || !digits(s, 14, 2, minute) || s[16] != ':' ||
      !digits(s, 17, 2, second)) {
    return std::nullopt;
  }
  // The month is checked before days_in_month uses it. Second 60 is accepted in any minute, not
  // just where a leap second took place.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59 ||
      second > 60) {
    return std::nullopt;
  }
  std::size_t pos = 19;
  std::uint32_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    const std::size_t start = pos;
    // The weight of the first fraction digit. It reaches 0 after nine digits, so further ones are
    // accepted but cut off, not rounded.
    std::uint32_t scale = 100'000'000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      nanos += static_cast<std::uint32_t>(s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return std::nullopt;
  }
  // An offset or Z is required; a time without one is refused.
  if (pos >= s.size()) return std::nullopt;
  constexpr std::string_view kUnicodeMinus = "\xE2\x88\x92";  // U+2212
  std::int32_t offset = 0;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else {
    int sign = 1;
    if (s[pos] == '+') {
      ++pos;
    } else if (s[pos] == '-') {
      sign = -1;
      ++pos;
    } else if (options.unicode_minus && s.substr(pos, kUnicodeMinus.size()) == kUnicodeMinus) {
      sign = -1;
      pos += kUnicodeMinus.size();
    } else {
      return std::nullopt;
    }
    unsigned oh = 0, om = 0;
    if (!digits(s, pos, 2, oh) || pos + 2 >= s.size() || s[pos + 2] != ':' || !digits(s, pos + 3, 2, om) ||
        oh > 23 || om > 59) {
      return std::nullopt;
    }
    offset = static_cast<std::int32_t>(oh * 60 + om) * sign;
    pos += 5;
  }
  if (pos != s.size()) return std::nullopt;
  // Kept as second 59 with a billion extra nanoseconds: 23:59:60.5 holds 1'500'000'000 nanos,
  // which sorts after 23:59:59.999 and before the next midnight.
  if (second == 60 && options.leap_second == LeapSecond::InItsMinute) {
    second = 59;
    nanos += 1'000'000'000;
  }
  // The offset is subtracted to reach UTC: 12:00+02:00 is stored as 10:00 with an offset of 120.
  Instant t;
  // Read as the next minute, second 60 is the first second of the next minute.
  t.seconds = days_from_civil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 + second -
              static_cast<std::int64_t>(offset) * 60;
  t.nanos = nanos;
  t.offset_minutes = offset;
  return t;
}

// Returns `now` unless the previous time is equal or later; then it returns that time plus one
// millisecond, in the previous entry's offset. A previous text that does not parse counts as none.
Instant next_entry_time(std::optional<std::string_view> previous, const Instant& now) {
  if (previous) {
    if (auto prev = parse_rfc3339(*previous); prev && prev->compare(now) >= 0) {
      Instant next = *prev;
      next.nanos += 1'000'000;
      // Carries into the seconds: 999'500'000 nanos plus a millisecond become 500'000 and one more
      // second.
      if (next.nanos >= 1'000'000'000) {
        next.nanos -= 1'000'000'000;
        next.seconds += 1;
      }
      return next;
    }
  }
  return now;
}

}  // namespace tamsel::core::timestamp
