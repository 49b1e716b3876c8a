// Local RFC 3339 times as the store writes them, and the one-way clock of a ledger.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tamsel::core::timestamp {

// One instant with the UTC offset it is shown in.
struct Instant {
  std::int64_t seconds = 0;  // since 1970-01-01T00:00:00Z
  // 0 .. 999,999,999; a leap second read with `LeapSecond::InItsMinute` is second :59 with
  // 1,000,000,000 .. 1,999,999,999 (such an instant orders and has wall-clock fields, but is not
  // formatted).
  std::uint32_t nanos = 0;
  std::int32_t offset_minutes = 0;  // east of UTC

  // Orders by the instant alone; the offset plays no part.
  [[nodiscard]] int compare(const Instant& other) const;
};

// How a reader takes a leap second (second 60).
enum class LeapSecond {
  NextMinute,   // as the first second of the next minute
  InItsMinute,  // as the end of its own minute: after every other time of that minute, before the next
};

// What a reader accepts beyond the plain form.
struct Rfc3339Options {
  LeapSecond leap_second = LeapSecond::NextMinute;
  bool unicode_minus = false;  // U+2212 MINUS SIGN in place of "-" before a negative offset
};

// The date and time on the wall clock of an instant's own offset.
struct CivilTime {
  std::int64_t year = 0;
  unsigned month = 0;   // 1 .. 12
  unsigned day = 0;     // 1 .. 31
  unsigned hour = 0;    // 0 .. 23
  unsigned minute = 0;  // 0 .. 59
  unsigned second = 0;  // 0 .. 59
};

// The current time at full clock resolution in the computer's current UTC offset.
[[nodiscard]] Instant now_local();

// "YYYY-MM-DDTHH:MM:SS[.fff|.ffffff|.fffffffff]+HH:MM": a fraction only when it is not zero, in 3, 6
// or 9 digits (the fewest that hold it exactly), the offset always numeric (never "Z").
[[nodiscard]] std::string format_rfc3339(const Instant& t);

// The current local time as text in the form above.
[[nodiscard]] std::string now_rfc3339();

// Reads an RFC 3339 date-time with its offset ("T", "t" or a blank between date and time; "Z" or
// "z" for UTC; any number of fraction digits, those past the ninth ignored; second 60 as `options`
// says). Absent when the text is not one.
[[nodiscard]] std::optional<Instant> parse_rfc3339(std::string_view text, const Rfc3339Options& options = {});

// The wall-clock date and time of `t` in its own offset.
[[nodiscard]] CivilTime civil_time(const Instant& t);

// The time for a new ledger entry: `now`, unless the previous entry's time reads and is not earlier
// than `now`; then exactly one millisecond after it, in the previous entry's offset. Times within
// one ledger therefore never repeat or go backwards.
[[nodiscard]] Instant next_entry_time(std::optional<std::string_view> previous, const Instant& now);

}  // namespace tamsel::core::timestamp
