// Waiting until a file has stopped changing before it is fingerprinted.
#pragma once

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>

#include "tamsel/core/result.hpp"

namespace tamsel::ops {

// How long a file must stay untouched, how often it is looked at and for how long at most.
struct SettleParams {
  std::chrono::nanoseconds quiet_period{std::chrono::seconds(2)};
  std::chrono::nanoseconds poll_interval{std::chrono::milliseconds(150)};
  unsigned stable_polls = 2;
  std::chrono::nanoseconds max_wait{std::chrono::seconds(5)};
};

// The values every take uses: 2 s quiet, 150 ms between polls, 2 stable polls, at most 5 s.
inline constexpr SettleParams kTakeSettleParams{};

enum class SettleOutcome { Settled, StillChanging };

// Whether a file last written at `modified` has been untouched for `params.quiet_period` now: what
// makes wait_until_settled return Settled at once.
bool quiet_now(const timespec& modified, const SettleParams& params);

// Returns Settled at once when the file was last written at least `quiet_period` ago; otherwise polls
// its size and last-write time until they stay the same for `stable_polls` polls in a row
// (Settled) or `max_wait` has passed (StillChanging). A failed metadata read is an I/O error. Once
// `cancel` is set it stops waiting after the current poll, with StillChanging.
Result<SettleOutcome> wait_until_settled(const std::filesystem::path& path, const SettleParams& params,
                                         const std::atomic<bool>* cancel = nullptr);

}  // namespace tamsel::ops
