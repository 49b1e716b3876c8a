#include "tamsel/daemon/watched_sessions.hpp"

#include <utility>

namespace tamsel::daemon {

std::vector<WatchedSessionCopy> status_list(WatchedSessions& map) {
  std::lock_guard lock(map.mutex);
  std::vector<WatchedSessionCopy> copies;
  copies.reserve(map.sessions.size());
  for (const auto& [work_id, session] : map.sessions) copies.push_back({work_id, session});
  return copies;
}

void RescanRequests::request() {
  {
    std::lock_guard lock(mutex_);
    requested_ = true;
  }
  cv_.notify_all();
}

bool RescanRequests::pending() {
  std::lock_guard lock(mutex_);
  return requested_;
}

bool RescanRequests::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(requested_, false);
}

bool RescanRequests::wait_until(std::stop_token stop, std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  // The deadline is looked at first: a request still set when it passes ends the next wait at once.
  if (std::chrono::steady_clock::now() >= deadline) return false;
  if (!cv_.wait_until(lock, stop, deadline, [&] { return requested_; })) return false;
  requested_ = false;
  return true;
}

}  // namespace tamsel::daemon
