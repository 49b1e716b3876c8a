// Time, size and name texts, under two time zones: every boundary of the relative form.
#include "tamsel/gui/model/texts.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "tamsel/core/clock.hpp"
#include "tamsel/core/timestamp.hpp"

namespace tamsel::gui {
namespace {

namespace timestamp = core::timestamp;

// Sets TZ for the test's life.
class TimeZone {
 public:
  // The old value is copied before setenv, which may invalidate the pointer from getenv. tzset
  // then makes the C library take up the new zone. TZ belongs to the whole process, so two of
  // these must not overlap on different threads.
  explicit TimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~TimeZone() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  // Empty when TZ was not set at all, which the destructor restores by unsetting it; a TZ set to
  // an empty string is a different state and is put back as such.
  std::optional<std::string> old_;
};

// Seconds since the epoch of a local wall-clock time in the current zone.
std::int64_t local_time(int y, int mo, int d, int h, int mi, int s = 0) {
  std::tm f{};
  // tm counts years from 1900 and months from 0, so June 2026 is 126 and 5.
  f.tm_year = y - 1900;
  f.tm_mon = mo - 1;
  f.tm_mday = d;
  f.tm_hour = h;
  f.tm_min = mi;
  f.tm_sec = s;
  // -1 lets mktime work out whether daylight saving applies. With 0, a June time in New York would
  // come out an hour off.
  f.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&f));
}

// The instant `seconds` as RFC 3339 text in an offset unrelated to the zone: the offset must not
// matter.
std::string text_of(std::int64_t seconds, std::int32_t offset_minutes = 330 + 17) {
  // The default of 347 minutes is +05:47, which matches neither zone under test, so code that
  // showed the text's own offset would fail.
  return timestamp::format_rfc3339(timestamp::Instant{seconds, 0, offset_minutes});
}

class Texts : public ::testing::TestWithParam<const char*> {
 protected:
  // Built before the test body runs, so each local_time call there already uses the zone.
  TimeZone zone_{GetParam()};
};

TEST_P(Texts, RelativeTimeAtEveryBoundary) {
  struct Case {
    std::int64_t now;
    std::int64_t ago;  // seconds; negative: in the future
    const char* want;
  };
  const std::int64_t half_past_midnight = local_time(2026, 6, 17, 0, 30);  // a Wednesday
  const std::int64_t six_pm = local_time(2026, 6, 17, 18, 0);
  const std::int64_t two_am = local_time(2026, 6, 17, 2, 0);
  const std::int64_t ten_am = local_time(2026, 6, 17, 10, 0);
  // Under an hour the minutes win even across midnight: 45 minutes before 00:30 is 23:45 the day
  // before. From an hour on the calendar day decides, so 150 minutes reads "Yesterday". Weekday
  // names stop at six full days: 518399 s is one second short and gives "Thursday", 518400 s gives
  // the date. A future time gets its date as well.
  const Case cases[] = {
      {half_past_midnight, 0, "Just now"},
      {half_past_midnight, 59, "Just now"},
      {half_past_midnight, 60, "1 minute ago"},
      {half_past_midnight, 119, "1 minute ago"},
      {half_past_midnight, 120, "2 minutes ago"},
      {half_past_midnight, 45 * 60, "45 minutes ago"},
      {half_past_midnight, 3599, "59 minutes ago"},
      {half_past_midnight, 150 * 60, "Yesterday at 10:00 PM"},
      {six_pm, 3600, "1 hour ago"},
      {six_pm, 7199, "1 hour ago"},
      {six_pm, 7200, "2 hours ago"},
      {six_pm, 17 * 3600 + 59 * 60, "17 hours ago"},
      {six_pm, 30 * 3600, "Yesterday at 12:00 PM"},
      {ten_am, 34 * 3600, "Yesterday at 12:00 AM"},
      {two_am, 2 * 3600, "2 hours ago"},
      {two_am, 30 * 3600, "Monday at 8:00 PM"},
      {six_pm, 518399, "Thursday at 6:00 PM"},
      {six_pm, 518400, "Jun 11, 2026"},
      {six_pm, 40 * 86400, "May 8, 2026"},
      {six_pm, -1, "Jun 17, 2026"},
  };
  for (const auto& c : cases) {
    const core::ManualClock clock(timestamp::Instant{c.now, 0, 0});
    EXPECT_EQ(widgets::format_relative_time(text_of(c.now - c.ago), clock), c.want) << c.ago << " s ago";
  }
  // A fraction of a second short of a minute is still under a minute.
  const core::ManualClock clock(timestamp::Instant{six_pm, 500'000'000, 0});
  // 59.9 s apart. Subtracting whole seconds alone would make it 60 and give "1 minute ago".
  EXPECT_EQ(widgets::format_relative_time(timestamp::format_rfc3339({six_pm - 60, 600'000'000, 0}), clock),
            "Just now");
  // Text that does not parse is shown as it came.
  EXPECT_EQ(widgets::format_relative_time("not a time", clock), "not a time");
  EXPECT_EQ(widgets::format_relative_time("", clock), "");
}

TEST_P(Texts, LocalDateTimeAndDays) {
  const std::int64_t t = local_time(2026, 3, 4, 21, 41, 30);
  EXPECT_EQ(widgets::format_local_datetime(text_of(t)), "4 Mar 2026, 21:41");
  EXPECT_EQ(widgets::format_local_datetime(text_of(local_time(2026, 12, 25, 7, 5), -480)),
            "25 Dec 2026, 07:05");
  EXPECT_EQ(widgets::format_local_datetime("yesterday"), "yesterday");

  const std::int64_t now = local_time(2026, 6, 17, 12, 0);
  const core::ManualClock clock(timestamp::Instant{now, 0, 0});
  // Days are spans of 86400 s cut towards zero, not calendar days: 86399 s before noon is already
  // yesterday but counts 0, and a second over three days ahead gives -3 where rounding down would
  // give -4.
  const std::pair<std::int64_t, std::int64_t> days[] = {{86399, 0},  {86400, 1},   {30 * 86400 + 5, 30},
                                                        {-86399, 0}, {-86400, -1}, {-3 * 86400 - 1, -3}};
  for (const auto& [ago, want] : days) EXPECT_EQ(widgets::days_since(text_of(now - ago), clock), want) << ago;
  EXPECT_EQ(widgets::days_since("soon", clock), std::nullopt);
}

// One zone west of UTC with daylight saving, one east of it with a half-hour offset.
INSTANTIATE_TEST_SUITE_P(Zones, Texts, ::testing::Values("America/New_York", "Asia/Kolkata"));

TEST(SizeTexts, BinaryUnitsWithTheirDecimals) {
  // The unit is chosen from the byte count before rounding, so 1048575 stays in KB and rounds up
  // to 1024.0. GB is the largest unit and has two decimals.
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0 bytes"},          {1, "1 bytes"},
      {1023, "1023 bytes"},    {1024, "1.0 KB"},
      {1536, "1.5 KB"},        {1048575, "1024.0 KB"},
      {1048576, "1.0 MB"},     {1073741823, "1024.0 MB"},
      {1073741824, "1.00 GB"}, {5ULL * 1099511627776ULL, "5120.00 GB"},
  };
  for (const auto& [bytes, want] : cases) EXPECT_EQ(widgets::format_file_size(bytes), want) << bytes;
}

TEST(NameTexts, TitleOrFolderOrWholePath) {
  // The ideographic space at the end is trimmed like an ASCII one.
  EXPECT_EQ(widgets::session_display_name(std::string("  Late Night Demo \u3000"), "/music/demo"),
            "Late Night Demo");
  EXPECT_EQ(widgets::session_display_name(std::string("   "), "/music/demo"), "demo");
  // A trailing slash leaves std::filesystem an empty file name, yet the folder's name must still
  // be found. The root has none, so its whole path is shown.
  EXPECT_EQ(widgets::session_display_name(std::nullopt, "/music/song/"), "song");
  EXPECT_EQ(widgets::session_display_name(std::nullopt, "/"), "/");
}

}  // namespace
}  // namespace tamsel::gui
