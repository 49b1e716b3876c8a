// How the screens write times, sizes and session names: relative to now, as a local date and time,
// as a number of days, in binary units, by display name. Every screen uses these, so one moment reads
// the same everywhere. Local time is the computer's time zone (TZ) at the moment of the call.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tamsel/core/clock.hpp"

namespace tamsel::gui::widgets {

// "Just now", "{} minute(s) ago", "{} hour(s) ago" (same local date only), "Yesterday at 9:41 PM",
// "Tuesday at 7:05 AM" (within six days), else "Jan 12, 2026"; a time in the future also gets the
// date. A text that is not an RFC 3339 time comes back unchanged.
std::string format_relative_time(std::string_view rfc3339, const core::Clock& clock);

// "4 Mar 2026, 21:41" in local time; a text that is not an RFC 3339 time comes back unchanged.
std::string format_local_datetime(std::string_view rfc3339);

// "4 Mar 2026" in local time; a text that is not an RFC 3339 time comes back unchanged.
std::string format_local_date(std::string_view rfc3339);

// Whole days from then to now (seconds between them divided by 86,400, truncated toward zero;
// negative for times more than a day ahead); nothing when the text is not an RFC 3339 time.
std::optional<std::int64_t> days_since(std::string_view rfc3339, const core::Clock& clock);

// "1023 bytes", "1.0 KB", "1024.0 KB", "1.0 MB", "1.00 GB" (units of 1024; GB is the largest).
std::string format_file_size(std::uint64_t bytes);

// The trimmed title when it is not blank, else the folder's last component, else the whole path.
std::string session_display_name(const std::optional<std::string>& title,
                                 const std::filesystem::path& folder);

}  // namespace tamsel::gui::widgets
