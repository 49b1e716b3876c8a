/*
 * Supplies the time through one `Clock` interface, either from the system or from a manually set
 * clock whose time is guarded by a mutex.
 */
#include "tamsel/core/clock.hpp"

namespace tamsel::core {

namespace {

class SystemClock final : public Clock {
 public:
  [[nodiscard]] timestamp::Instant now() const override { return timestamp::now_local(); }
};

}  // namespace

const Clock& system_clock() {
  static const SystemClock clock;
  return clock;
}

timestamp::Instant ManualClock::now() const {
  std::lock_guard lock(mu_);
  return now_;
}

void ManualClock::set(timestamp::Instant t) {
  std::lock_guard lock(mu_);
  now_ = t;
}

void ManualClock::advance(std::chrono::nanoseconds by) {
  std::lock_guard lock(mu_);
  const auto total = static_cast<std::int64_t>(now_.nanos) + by.count();
  constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
  std::int64_t secs = total / kNanosPerSecond;
  std::int64_t rem = total % kNanosPerSecond;
  // Division truncates toward zero, but `nanos` must not be negative: 200,000,000 moved by -500 ms
  // leaves -300,000,000, which becomes 700,000,000 with one second borrowed.
  if (rem < 0) {
    rem += kNanosPerSecond;
    --secs;
  }
  now_.seconds += secs;
  now_.nanos = static_cast<std::uint32_t>(rem);
}

}  // namespace tamsel::core
