// The watcher's run loop: keeps one folder watcher going for every registered session whose
// checkpoint policy asks for watching, following the registry and the configurations.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "tamsel/core/clock.hpp"
#include "tamsel/core/store.hpp"
#include "tamsel/daemon/watched_sessions.hpp"

namespace tamsel::daemon {

// How often the registry is read again without a rescan request.
inline constexpr std::chrono::seconds kRescanInterval{300};
// The longest sleep of the run loop. With the watchers' own slice this keeps a stop request, watchers
// included, and a rescan request well within 200 ms.
inline constexpr std::chrono::milliseconds kRunWaitSlice{50};

// The body of one watcher thread: runs the folder watch loop, prints its error when it failed, and
// then removes the session's entry from the map, unless the entry already belongs to a newer watcher
// (another `running` flag). Its takes are dated by `clock`.
void watch_thread(core::OpenedProject project, std::filesystem::path project_path, std::string work_id,
                  std::chrono::nanoseconds collapse_window, std::shared_ptr<std::atomic<bool>> running,
                  std::shared_ptr<WatchedSessions> sessions, const core::Clock& clock = core::system_clock());

// The run loop: passes over the registry every 300 s or when `rescan_requested` is set, one watcher
// thread per watch-enabled session, until `service_running` is cleared; then stops and joins the
// watchers and returns. The control server runs beside it, started and joined by the caller. The
// sessions' watch start times and their takes are read from `clock`.
void run_service(const std::shared_ptr<std::atomic<bool>>& service_running,
                 const std::shared_ptr<WatchedSessions>& sessions,
                 const std::shared_ptr<std::atomic<bool>>& rescan_requested,
                 const core::Clock& clock = core::system_clock());

}  // namespace tamsel::daemon
