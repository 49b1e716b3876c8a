// The watcher's map of watched sessions, shared by its run loop, its watcher threads and its
// control server, and the rescan requests the control server hands to the run loop.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stop_token>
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
  // Asked to stop by the run loop; the watcher thread and the folder watch hold its token. Two
  // watchers of one session are told apart by it (equal only for the very same source).
  std::stop_source stop;
  // Set when the watcher stopped on a history it must not sign on: what is wrong. The session stays
  // listed, and is watched again once its history files change.
  std::optional<std::string> halted;
  // The history files as the watcher found them when it halted (see history_stamp in the run loop).
  std::string halted_stamp;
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

// Rescan requests: the control server raises one, the run loop's wait takes it. Requests made while
// a pass runs are kept and end the next wait at once; several of them give one pass.
class RescanRequests {
 public:
  // Records a request and wakes the waiting run loop.
  void request();
  // Whether a request waits to be taken.
  [[nodiscard]] bool pending();
  // Takes a waiting request without sleeping: true when there was one.
  bool take();
  // Sleeps until a request arrives (taking it: true), `deadline` passes or `stop` is requested
  // (false). Never wakes up for anything else.
  bool wait_until(std::stop_token stop, std::chrono::steady_clock::time_point deadline);

 private:
  std::mutex mutex_;
  std::condition_variable_any cv_;
  bool requested_ = false;
};

}  // namespace tamsel::daemon
