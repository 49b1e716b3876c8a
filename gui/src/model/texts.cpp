#include "tamsel/gui/model/texts.hpp"

#include <fmt/format.h>

#include <ctime>

#include "tamsel/core/timestamp.hpp"
#include "tamsel/ops/session/session_name.hpp"

namespace tamsel::gui::widgets {
namespace {

namespace timestamp = core::timestamp;

constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kWeekdays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                     "Thursday", "Friday", "Saturday"};

// The local calendar fields of an instant, in the current time zone.
std::tm local_fields(std::int64_t seconds) {
  std::tm fields{};
  const auto t = static_cast<std::time_t>(seconds);
  localtime_r(&t, &fields);
  return fields;
}

bool same_date(const std::tm& a, const std::tm& b) {
  return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday;
}

// The local calendar date before the one of the instant `now` (local fields `local`): the date a day
// before that day's noon, which is clear of any daylight-saving change. (No mktime: with TZ unset,
// glibc looks at /etc/localtime again on every call.)
std::tm previous_date(std::int64_t now, const std::tm& local) {
  const std::int64_t noon = now + (12 - local.tm_hour) * 3600 - local.tm_min * 60 - local.tm_sec;
  return local_fields(noon - 86400);
}

// "Jan 12, 2026"
std::string month_day_year(const std::tm& f) {
  return fmt::format("{} {}, {}", kMonths[f.tm_mon], f.tm_mday, f.tm_year + 1900);
}

// "9:41 PM"
std::string clock_12h(const std::tm& f) {
  const int hour = f.tm_hour % 12 == 0 ? 12 : f.tm_hour % 12;
  return fmt::format("{}:{:02} {}", hour, f.tm_min, f.tm_hour < 12 ? "AM" : "PM");
}

// Whole seconds from `then` to `now`, rounded toward zero.
std::int64_t seconds_between(const timestamp::Instant& then, const timestamp::Instant& now) {
  const std::int64_t ns = (now.seconds - then.seconds) * 1'000'000'000LL +
                          (static_cast<std::int64_t>(now.nanos) - static_cast<std::int64_t>(then.nanos));
  return ns / 1'000'000'000LL;
}

}  // namespace

std::string format_relative_time(std::string_view text, const core::Clock& clock) {
  const auto then = timestamp::parse_rfc3339(text);
  if (!then) return std::string(text);
  const auto now = clock.now();
  const std::tm then_local = local_fields(then->seconds);
  const std::tm now_local = local_fields(now.seconds);
  const std::int64_t d = seconds_between(*then, now);
  if (d < 0) return month_day_year(then_local);
  if (d < 60) return "Just now";
  if (d < 3600) return fmt::format("{} minute{} ago", d / 60, d >= 120 ? "s" : "");
  if (d < 86400 && same_date(then_local, now_local)) {
    return fmt::format("{} hour{} ago", d / 3600, d >= 7200 ? "s" : "");
  }
  if (same_date(then_local, previous_date(now.seconds, now_local)))
    return "Yesterday at " + clock_12h(then_local);
  if (d < 518400) return fmt::format("{} at {}", kWeekdays[then_local.tm_wday], clock_12h(then_local));
  return month_day_year(then_local);
}

std::string format_local_datetime(std::string_view text) {
  const auto then = timestamp::parse_rfc3339(text);
  if (!then) return std::string(text);
  const std::tm f = local_fields(then->seconds);
  return fmt::format("{} {} {}, {:02}:{:02}", f.tm_mday, kMonths[f.tm_mon], f.tm_year + 1900, f.tm_hour,
                     f.tm_min);
}

std::string format_local_date(std::string_view text) {
  const auto then = timestamp::parse_rfc3339(text);
  if (!then) return std::string(text);
  const std::tm f = local_fields(then->seconds);
  return fmt::format("{} {} {}", f.tm_mday, kMonths[f.tm_mon], f.tm_year + 1900);
}

std::optional<std::int64_t> days_since(std::string_view text, const core::Clock& clock) {
  const auto then = timestamp::parse_rfc3339(text);
  if (!then) return std::nullopt;
  return seconds_between(*then, clock.now()) / 86400;
}

std::string format_file_size(std::uint64_t b) {
  const auto v = static_cast<double>(b);
  if (b < 1024) return fmt::format("{} bytes", b);
  if (b < 1048576ULL) return fmt::format("{:.1f} KB", v / 1024.0);
  if (b < 1073741824ULL) return fmt::format("{:.1f} MB", v / 1048576.0);
  return fmt::format("{:.2f} GB", v / 1073741824.0);
}

std::string session_display_name(const std::optional<std::string>& title,
                                 const std::filesystem::path& folder) {
  return ops::session_display_name(title, folder);
}

}  // namespace tamsel::gui::widgets
