// A wake-up that any thread, or a signal handler, can raise and that poll() sees: the way a thread
// sleeping on file descriptors is told to stop without waking up on a timer.
#pragma once

#include <chrono>
#include <optional>

#include "tamsel/core/fsutil.hpp"
#include "tamsel/core/result.hpp"

namespace tamsel::platform {

class WakeEvent {
 public:
  // Fails when the system refuses another event descriptor.
  static Result<WakeEvent> create();

  WakeEvent() = default;
  WakeEvent(WakeEvent&&) noexcept = default;
  WakeEvent& operator=(WakeEvent&&) noexcept = default;

  // Makes the descriptor readable until `clear`. Safe in a signal handler; never blocks.
  void raise() const noexcept;
  // Whether it is raised, without waiting or clearing.
  [[nodiscard]] bool raised() const;
  // Waits until it is raised, at most `limit` (forever without one); true when it was raised.
  // Does not clear it.
  bool wait(std::optional<std::chrono::milliseconds> limit = std::nullopt) const;
  // Lowers it again.
  void clear() const;

  // The descriptor to poll for reading.
  [[nodiscard]] int fd() const { return fd_.get(); }

 private:
  explicit WakeEvent(core::UniqueFd fd) : fd_(std::move(fd)) {}
  core::UniqueFd fd_;
};

enum class Readiness { Ready, Woken, TimedOut };

// Waits until `fd` is ready for `events` (poll's POLLIN, POLLOUT), `wake` (when given) is raised, or
// `deadline` passes (never without one). A descriptor in error or hung up counts as ready.
Result<Readiness> wait_ready(int fd, short events, const WakeEvent* wake,
                             std::optional<std::chrono::steady_clock::time_point> deadline);

// The same for reading, with a time limit counted from now.
Result<Readiness> wait_readable(int fd, const WakeEvent* wake,
                                std::optional<std::chrono::milliseconds> limit);

}  // namespace tamsel::platform
