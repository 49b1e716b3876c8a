// The operations through which the desktop application and the tray drive the background watcher:
// turning it on or off, making sure it runs, switching automatic watching for a session, applying a
// signing interval, and asking what it does.
//
// The desktop application runs each on a worker thread of its own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "tamsel/core/result.hpp"
#include "tamsel/ops/watcher/watcher_protocol.hpp"

namespace tamsel::ops {

// What load_watched_sessions reports.
struct WatcherSummary {
  bool watcher_running = false;
  std::uint64_t watched_sessions = 0;
  // The newest last take among the watched sessions.
  std::optional<std::string> last_automatic_take;
  // When no watcher answers: why the last one could not start, when it said so.
  std::optional<std::string> why_not_running;

  friend bool operator==(const WatcherSummary&, const WatcherSummary&) = default;
};

// The empty signal of check_watcher_version.
struct WatcherVersionChecked {};

// The version text a running watcher must answer to be left in place.
inline constexpr std::string_view EXPECTED_WATCHER_VERSION = watcher_protocol::kWatcherVersion;

// Runs `tamsel-daemon install` (on) or `uninstall` (off); the state asked for.
Result<bool> set_watcher_enabled(bool on);

// Makes sure a watcher runs (installing it when none answers), then starts tamsel-tray beside this
// program when it is there. Fails with the launcher's text when no watcher answered and installing
// one failed; the tray is then not started.
Status ensure_watcher_running();

// Switches automatic watching of the session in `folder` (mode "event_triggered" or "manual"; the
// interval is set only when switching on), then asks the watcher to rescan. The state asked for.
Result<bool> set_auto_watch(const std::filesystem::path& folder, bool on,
                            std::optional<std::uint32_t> interval_minutes);

// Sets the signing interval of every watched session in the registry, then asks the watcher to
// rescan. The number of sessions changed.
Result<std::uint64_t> set_signing_interval(std::optional<std::uint32_t> interval_minutes);

// Whether the watcher watches the session `work_id` now.
bool poll_watcher_status(const std::string& work_id);

// Whether a watcher answered.
bool query_watcher_status();

// What the watcher watches.
WatcherSummary load_watched_sessions();

// Replaces a watcher that reports another version than this release's, and a registered watcher
// that is not the tamsel-daemon beside this program as it is now (registered from elsewhere, or
// running from a file installed over since); and this store's tray when it runs from a
// tamsel-tray beside this program installed over since. Returns the signal.
WatcherVersionChecked check_watcher_version();

// The summary of a Status reply (the newest last take compared as instants).
WatcherSummary summarize(const std::vector<ProjectStatus>& projects);

}  // namespace tamsel::ops
