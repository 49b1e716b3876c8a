// The watcher's map of watched sessions, shared by its run loop, its watcher threads and its
// control server, and the run loop's entry point.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "tamsel/core/timestamp.hpp"

namespace tamsel::daemon {

// One watched session, as the run loop started its watcher.
struct WatchedSession {
  std::filesystem::path project_path;           // the session folder from the registry entry
  std::optional<std::string> title;             // the registry entry's title at that moment
  std::chrono::nanoseconds collapse_window{0};  // collapse_window_minutes x 60 s, or 0
  core::timestamp::Instant watching_since;      // local time when the entry was inserted
  std::shared_ptr<std::atomic<bool>> running;   // cleared by the run loop to stop the watcher
};

// Work id -> watched session, under one mutex held only for short map operations.
struct WatchedSessions {
  std::mutex mutex;
  std::unordered_map<std::string, WatchedSession> sessions;
};

// A copy of one entry, taken under the mutex.
struct WatchedSessionCopy {
  std::string work_id;
  WatchedSession session;
};

// Copies every entry, in the map's iteration order, holding the mutex only while copying.
std::vector<WatchedSessionCopy> status_list(WatchedSessions& map);

}  // namespace tamsel::daemon
