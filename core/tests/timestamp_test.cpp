/*
 * These tests fix how times are written, read, compared and moved forward for ledger entries, and
 * the text form of random ids. An Instant holds seconds since 1970 in UTC, nanoseconds and an
 * offset in minutes; comparing uses the moment, while the offset decides how it is written. Most
 * cases go through text in both directions, so the parser and the formatter check each other.
 */
#include "tamsel/core/timestamp.hpp"

#include <gtest/gtest.h>

#include "tamsel/core/uuid.hpp"

namespace tamsel::core::timestamp {
namespace {

// A text that does not parse is recorded as a failure, and a default Instant is returned so that
// the rest of the test still runs.
Instant at(std::string_view text) {
  auto t = parse_rfc3339(text);
  EXPECT_TRUE(t.has_value()) << text;
  return t.value_or(Instant{});
}

// All rows share the second 14:07:09 UTC. An offset of -330 minutes is -05:30 and shows it as
// 08:37:09. 100 nanoseconds need nine digits, because six would lose them.
TEST(Timestamp, FormatsFractionWithFewestOfThreeSixOrNineDigits) {
  struct Case {
    std::uint32_t nanos;
    int offset;
    const char* text;
  } cases[] = {
      {0, 0, "2024-03-05T14:07:09+00:00"},
      {500'000'000, 60, "2024-03-05T15:07:09.500+01:00"},
      {123'456'000, -330, "2024-03-05T08:37:09.123456-05:30"},
      {123'456'789, 120, "2024-03-05T16:07:09.123456789+02:00"},
      {100, 0, "2024-03-05T14:07:09.000000100+00:00"},
  };
  for (const auto& c : cases) {
    Instant t{1709647629, c.nanos, c.offset};
    EXPECT_EQ(format_rfc3339(t), c.text);
    auto back = parse_rfc3339(c.text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->compare(t), 0) << c.text;
    // compare() looks at the moment alone, so a lost offset would pass the check above and needs
    // one of its own.
    EXPECT_EQ(back->offset_minutes, c.offset);
  }
}

TEST(Timestamp, ParsesRfc3339VariantsAndRefusesOtherText) {
  EXPECT_EQ(at("2024-03-05t14:07:09z").compare(at("2024-03-05T14:07:09+00:00")), 0);
  EXPECT_EQ(at("2024-03-05 16:07:09+02:00").compare(at("2024-03-05T14:07:09Z")), 0);
  // The tenth fraction digit is cut off, not rounded.
  EXPECT_EQ(at("2024-03-05T14:07:09.1234567891Z").nanos, 123'456'789u);
  EXPECT_EQ(at("2024-02-29T00:00:00Z").seconds, 1709164800);
  EXPECT_EQ(at("1969-12-31T23:59:59Z").seconds, -1);
  // Among the refused texts are an offset without its colon, 29 February in a year that has none,
  // hour 24, a point without digits and anything after the offset, even a space.
  for (const char* bad : {"", "yesterday", "2024-03-05", "2024-03-05T14:07:09", "2024-03-05T14:07:09+0200",
                          "2023-02-29T00:00:00Z", "2024-13-01T00:00:00Z", "2024-03-05T24:00:00Z",
                          "2024-03-05T14:07:09.Z", "2024-03-05T14:07:09Z ", "2024-03-05T14:07:09+02:00x"}) {
    EXPECT_FALSE(parse_rfc3339(bad).has_value()) << bad;
  }
}

TEST(Timestamp, LeapSecondAndUnicodeMinusAsTheReaderAsks) {
  // The second field allows the Unicode minus. Each set of options turns on one departure from the
  // defaults, so the two cannot mask each other.
  const Rfc3339Options in_its_minute{LeapSecond::InItsMinute, false};
  const Rfc3339Options unicode_minus{LeapSecond::NextMinute, true};
  const std::string_view leap = "2016-12-31T23:59:60.25Z";

  // By default a leap second is the first second of the next minute.
  EXPECT_EQ(at(leap).compare(at("2017-01-01T00:00:00.25Z")), 0);
  // Read in its own minute, it sorts after :59 and before the next minute, and keeps its wall clock.
  const auto kept = parse_rfc3339(leap, in_its_minute);
  ASSERT_TRUE(kept);
  EXPECT_GT(kept->compare(at("2016-12-31T23:59:59.999Z")), 0);
  EXPECT_LT(kept->compare(at("2017-01-01T00:00:00Z")), 0);
  // The wall clock has to stay at 23:59 on 31 December. Under the default reading the same text
  // would fall in the next year.
  const CivilTime wall = civil_time(*kept);
  EXPECT_EQ(std::vector<std::int64_t>({wall.year, wall.month, wall.day, wall.hour, wall.minute}),
            std::vector<std::int64_t>({2016, 12, 31, 23, 59}));

  // U+2212 MINUS SIGN before an offset only when asked for.
  const std::string minus =
      "2024-03-05T14:07:09\xE2\x88\x92"
      "02:00";
  EXPECT_FALSE(parse_rfc3339(minus).has_value());
  const auto west = parse_rfc3339(minus, unicode_minus);
  ASSERT_TRUE(west);
  // 14:07:09 at two hours west of UTC is 16:07:09 UTC, so the sign must reach the offset as -120.
  EXPECT_EQ(west->offset_minutes, -120);
  EXPECT_EQ(west->compare(at("2024-03-05T16:07:09Z")), 0);
  // The first text has two of the sign's three bytes, and the second has a plus after the full
  // sign. Neither may be read as an offset.
  for (const char* bad : {"2024-03-05T14:07:09\xE2\x88"
                          "02:00",
                          "2024-03-05T14:07:09\xE2\x88\x92+02:00"}) {
    EXPECT_FALSE(parse_rfc3339(bad, unicode_minus).has_value()) << bad;
  }
}

TEST(Timestamp, NowIsLocalWithNumericOffset) {
  const std::string now = now_rfc3339();
  auto parsed = parse_rfc3339(now);
  ASSERT_TRUE(parsed.has_value()) << now;
  EXPECT_EQ(format_rfc3339(*parsed), now);  // already in the written form
  // Even where local time is UTC, the offset is written as numbers, +00:00.
  EXPECT_NE(now.back(), 'Z');
}

TEST(Timestamp, NextEntryTimeNeverRepeatsOrGoesBack) {
  // This is 14:00:00 UTC, the moment to hold the previous times below against.
  const Instant now = at("2029-06-01T10:00:00-04:00");
  // No previous time, an unreadable one, or an earlier one: now, in the local offset.
  EXPECT_EQ(format_rfc3339(next_entry_time(std::nullopt, now)), "2029-06-01T10:00:00-04:00");
  EXPECT_EQ(format_rfc3339(next_entry_time("2099-01-01 late", now)), "2029-06-01T10:00:00-04:00");
  EXPECT_EQ(format_rfc3339(next_entry_time("2029-06-01T13:59:59.999+00:00", now)),
            "2029-06-01T10:00:00-04:00");
  // A previous time at or after now: one millisecond later, in the previous time's offset.
  EXPECT_EQ(format_rfc3339(next_entry_time("2030-01-01T00:00:00+02:00", now)),
            "2030-01-01T00:00:00.001+02:00");
  // The previous time equals now, written with another offset. Equal is not later, so a
  // millisecond is added.
  EXPECT_EQ(format_rfc3339(next_entry_time("2029-06-01T14:00:00Z", now)), "2029-06-01T14:00:00.001+00:00");
  EXPECT_EQ(format_rfc3339(next_entry_time("2030-01-01T00:00:00.1234567+02:00", now)),
            "2030-01-01T00:00:00.124456700+02:00");
  // .9995 plus .001 is 1.0005 seconds, so the carry runs through the minute, hour, day and month
  // into the next year.
  EXPECT_EQ(format_rfc3339(next_entry_time("2030-12-31T23:59:59.9995+00:00", now)),
            "2031-01-01T00:00:00.000500+00:00");
}

TEST(Uuid, VersionFourTextForm) {
  const std::string a = uuid::new_v4();
  const std::string b = uuid::new_v4();
  EXPECT_TRUE(uuid::is_v4(a)) << a;
  // The version digit is 3 here, and the next text is a valid version 4 id but in capitals. Both
  // are refused.
  EXPECT_FALSE(uuid::is_v4("ffffffff-ffff-3fff-bfff-ffffffffffff"));
  EXPECT_FALSE(uuid::is_v4("FFFFFFFF-FFFF-4FFF-BFFF-FFFFFFFFFFFF"));
  EXPECT_NE(a, b);
  std::array<std::uint8_t, 16> ones{};
  // With all bits set, the fixed bits become visible: the version digit turns into 4, and the
  // variant byte ff turns into bf.
  ones.fill(0xff);
  EXPECT_EQ(uuid::v4_from_bytes(ones), "ffffffff-ffff-4fff-bfff-ffffffffffff");
}

}  // namespace
}  // namespace tamsel::core::timestamp
