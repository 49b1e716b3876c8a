#include "tamsel/daemon/watched_sessions.hpp"

namespace tamsel::daemon {

std::vector<WatchedSessionCopy> status_list(WatchedSessions& map) {
  std::lock_guard lock(map.mutex);
  std::vector<WatchedSessionCopy> copies;
  copies.reserve(map.sessions.size());
  for (const auto& [work_id, session] : map.sessions) copies.push_back({work_id, session});
  return copies;
}

}  // namespace tamsel::daemon
