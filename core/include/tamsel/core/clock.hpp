// Where the system reads the current time. Operations and screens take a clock, so that tests can
// set the time they see.
#pragma once

#include <chrono>
#include <mutex>

#include "tamsel/core/timestamp.hpp"

namespace tamsel::core {

class Clock {
 public:
  virtual ~Clock() = default;
  // The current time in the computer's current UTC offset.
  [[nodiscard]] virtual timestamp::Instant now() const = 0;
};

// The computer's real-time clock.
[[nodiscard]] const Clock& system_clock();

// A clock that shows the time it was set to until it is set or moved again.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(timestamp::Instant start) : now_(start) {}
  [[nodiscard]] timestamp::Instant now() const override;
  void set(timestamp::Instant t);
  void advance(std::chrono::nanoseconds by);

 private:
  mutable std::mutex mu_;
  timestamp::Instant now_;
};

}  // namespace tamsel::core
