/*
 * Checks the manual clock's carry and borrow between seconds and nanoseconds, and the system
 * clock's agreement with the local time function.
 */
#include "tamsel/core/clock.hpp"

#include <gtest/gtest.h>

namespace tamsel::core {
namespace {

using namespace std::chrono_literals;

TEST(ManualClock, MovesAcrossSecondBoundariesBothWays) {
  ManualClock clock(timestamp::Instant{100, 900'000'000, 60});
  clock.advance(200ms);
  EXPECT_EQ(clock.now().seconds, 101);
  EXPECT_EQ(clock.now().nanos, 100'000'000u);
  // 101.1 s less 0.3 s is 100.8 s, so a second is borrowed.
  clock.advance(-300ms);
  EXPECT_EQ(clock.now().seconds, 100);
  EXPECT_EQ(clock.now().nanos, 800'000'000u);
  EXPECT_EQ(clock.now().offset_minutes, 60);
}

TEST(SystemClock, AgreesWithTheComputersClock) {
  const auto before = timestamp::now_local();
  // Bracketed by two readings, so no tolerance is needed.
  const auto seen = system_clock().now();
  const auto after = timestamp::now_local();
  EXPECT_LE(before.compare(seen), 0);
  EXPECT_LE(seen.compare(after), 0);
}

}  // namespace
}  // namespace tamsel::core
