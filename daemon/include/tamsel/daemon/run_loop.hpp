// The watcher's run loop: keeps one folder watcher going for every registered session whose
// checkpoint policy asks for watching, following the registry and the configurations.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>

#include "tamsel/core/clock.hpp"
#include "tamsel/core/project_head.hpp"
#include "tamsel/daemon/watched_sessions.hpp"
#include "tamsel/ops/keys/signing.hpp"
#include "tamsel/platform/change_notifier.hpp"

namespace tamsel::daemon {

// How often the registry is read again without a rescan request.
inline constexpr std::chrono::seconds kRescanInterval{300};

// The body of one watcher thread: runs the folder watch loop (through `notifier` when given), prints
// its error when it failed, and then removes the session's entry from the map, unless the entry
// already belongs to a newer watcher (another stop source). A watch that halted on a history it must
// not sign on leaves the entry listed, marked with why. Its takes are signed and appended through
// `signing` and dated by `clock`.
void watch_thread(ops::Signing signing, core::ProjectHead project, std::filesystem::path project_path,
                  std::string work_id, std::chrono::nanoseconds collapse_window, std::stop_source stop,
                  std::shared_ptr<WatchedSessions> sessions,
                  std::shared_ptr<platform::ChangeNotifier> notifier = nullptr,
                  const core::Clock& clock = core::system_clock());

// The run loop: passes over the registry every 300 s or when a rescan is requested, one watcher
// thread per watch-enabled session, until `stop` is requested; then stops and joins the watchers and
// returns. Between passes it sleeps until the next pass is due, a rescan is requested or the stop
// comes, and does not wake up otherwise; the watchers share one change notifier. A pass reads each
// session's pointer, manifest and configuration, never its ledger. The control server runs beside
// it, started and joined by the caller. The watchers sign through `signing`, which must outlive the
// loop. The sessions' watch start times and their takes are read from `clock`.
void run_service(ops::Signing signing, std::stop_token stop, const std::shared_ptr<WatchedSessions>& sessions,
                 const std::shared_ptr<RescanRequests>& rescan,
                 const core::Clock& clock = core::system_clock());

// What a halted session's history files look like now: their sizes and modification times. A
// halted session is watched again once this changes.
std::string history_stamp(const core::ProjectPaths& paths);

}  // namespace tamsel::daemon
