// Local RFC 3339 times as the store writes them, and the one-way clock of a ledger.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tamsel::core::timestamp {

// One instant with the UTC offset it is shown in.
struct Instant {
  std::int64_t seconds = 0;         // since 1970-01-01T00:00:00Z
  std::uint32_t nanos = 0;          // 0 .. 999,999,999
  std::int32_t offset_minutes = 0;  // east of UTC

  // Orders by the instant alone; the offset plays no part.
  [[nodiscard]] int compare(const Instant& other) const;
};

// The current time at full clock resolution in the computer's current UTC offset.
[[nodiscard]] Instant now_local();

// "YYYY-MM-DDTHH:MM:SS[.fff|.ffffff|.fffffffff]+HH:MM": a fraction only when it is not zero, in 3, 6
// or 9 digits (the fewest that hold it exactly), the offset always numeric (never "Z").
[[nodiscard]] std::string format_rfc3339(const Instant& t);

// The current local time as text in the form above.
[[nodiscard]] std::string now_rfc3339();

// Reads an RFC 3339 date-time with its offset ("T", "t" or a blank between date and time; "Z" or
// "z" for UTC; any number of fraction digits, those past the ninth ignored). Absent when the text
// is not one.
[[nodiscard]] std::optional<Instant> parse_rfc3339(std::string_view text);

// The time for a new ledger entry: `now`, unless the previous entry's time reads and is not earlier
// than `now`; then exactly one millisecond after it, in the previous entry's offset. Times within
// one ledger therefore never repeat or go backwards.
[[nodiscard]] Instant next_entry_time(std::optional<std::string_view> previous, const Instant& now);

}  // namespace tamsel::core::timestamp
