/*
 * Lets one thread interrupt another's poll() through an eventfd that stays readable from raise()
 * until clear(). Timed waits end in wait_ready(), which polls a descriptor and an optional wake
 * event against one fixed deadline. Waiting does not consume the wake-up, so later waits return at
 * once until it is cleared.
 */
#include "tamsel/platform/wake_event.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "tamsel/core/error.hpp"

namespace tamsel::platform {

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds for poll(): -1 for no limit, otherwise what is left until `deadline`.
int poll_timeout(const std::optional<Clock::time_point>& deadline) {
  if (!deadline) return -1;
  // Rounded up: 0.4 ms cut down to 0 would make poll() return at once and wait_ready() spin until
  // the deadline.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
  if (left <= 0) return 0;
  // The cap keeps the value within int; wait_ready() polls again while the deadline is still
  // ahead.
  return left > 1'000'000'000 ? 1'000'000'000 : static_cast<int>(left);
}

}  // namespace

Result<WakeEvent> WakeEvent::create() {
  core::UniqueFd fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!fd.valid()) return Error("failed to create a wake-up descriptor", {core::errno_text(errno)});
  return WakeEvent(std::move(fd));
}

void WakeEvent::raise() const noexcept {
  const std::uint64_t one = 1;
  // A full counter is still readable: nothing is lost when the write fails.
  [[maybe_unused]] const ssize_t n = ::write(fd_.get(), &one, sizeof one);
}

bool WakeEvent::raised() const {
  pollfd p{fd_.get(), POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

bool WakeEvent::wait(std::optional<std::chrono::milliseconds> limit) const {
  auto ready = wait_readable(fd_.get(), nullptr, limit);
  return ready.ok() && *ready == Readiness::Ready;
}

void WakeEvent::clear() const {
  std::uint64_t count = 0;
  // One read resets the whole counter, so three raises need a single clear; with none pending, the
  // non-blocking read fails at once.
  [[maybe_unused]] const ssize_t n = ::read(fd_.get(), &count, sizeof count);
}

Result<Readiness> wait_ready(int fd, short events, const WakeEvent* wake,
                             std::optional<Clock::time_point> deadline) {
  for (;;) {
    pollfd fds[2] = {{fd, events, 0}, {wake != nullptr ? wake->fd() : -1, POLLIN, 0}};
    const int n = ::poll(fds, wake != nullptr ? 2 : 1, poll_timeout(deadline));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error(core::errno_text(errno));
    }
    // Tested first, so a wake-up wins when both descriptors are ready.
    if (wake != nullptr && fds[1].revents != 0) return Readiness::Woken;
    if (fds[0].revents != 0) return Readiness::Ready;
    if (deadline && Clock::now() >= *deadline) return Readiness::TimedOut;
  }
}

Result<Readiness> wait_readable(int fd, const WakeEvent* wake,
                                std::optional<std::chrono::milliseconds> limit) {
  std::optional<Clock::time_point> deadline;
  if (limit) deadline = Clock::now() + *limit;
  return wait_ready(fd, POLLIN, wake, deadline);
}

}  // namespace tamsel::platform
