#include "tamsel/ops/watcher/watcher_control.hpp"

#include <algorithm>

#include "tamsel/core/fsutil.hpp"
#include "tamsel/core/registry.hpp"
#include "tamsel/core/store.hpp"
#include "tamsel/core/timestamp.hpp"
#include "tamsel/ops/watcher/daemon_client.hpp"
#include "tamsel/ops/watcher/launcher.hpp"
#include "tamsel/platform/process.hpp"
#include "tamsel/platform/user_service.hpp"

namespace tamsel::ops {
namespace {

namespace timestamp = core::timestamp;

// Whether `candidate` is at least as late as `kept`: compared as instants when both read as
// RFC 3339 times (offsets differ across a change of daylight-saving time), else as texts.
bool not_earlier(const std::string& candidate, const std::string& kept) {
  auto a = timestamp::parse_rfc3339(candidate);
  auto b = timestamp::parse_rfc3339(kept);
  if (a && b) return a->compare(*b) >= 0;
  if (a.has_value() != b.has_value()) return a.has_value();  // a time that reads beats one that does not
  return candidate >= kept;
}

// Whether the watcher registered for this user is not the tamsel-daemon beside this program as it
// is now: registered from another folder (a build folder, another installed copy), or running from
// a file that has since been replaced there (installed again). Without a registration, a running
// watcher (one started by hand, say) is left alone.
bool watcher_out_of_place() {
  auto daemon = launcher::sibling_executable("tamsel-daemon");
  if (!daemon) return false;
  auto registered = platform::user_service::registration_starts(*daemon);
  if (!registered) return false;
  if (!*registered) return true;
  auto pid = daemon_client::running_watcher_pid();
  if (!pid.ok() || !pid->has_value()) return false;
  auto running = platform::process::running_program(**pid);
  return running.ok() && running->path == *daemon && running->replaced;
}

// The tray of this store (the process holding its lock) when it runs from a tamsel-tray beside this
// program that has since been replaced (installed again): ended, and the one there now started.
void replace_outdated_tray() {
  auto tray = launcher::sibling_executable("tamsel-tray");
  auto socket = daemon_client::socket_path();
  if (!tray || !socket) return;
  bool ended = false;
  for (pid_t pid :
       platform::process::processes_holding(core::fsutil::lock_path_for(socket->parent_path() / "tray"))) {
    auto running = platform::process::running_program(pid);
    if (!running.ok() || running->path != *tray || !running->replaced) continue;
    auto gone = platform::process::terminate(pid, std::chrono::seconds(5));
    ended = ended || (gone.ok() && *gone);
  }
  if (ended) (void)platform::process::start_detached(*tray, {});
}

}  // namespace

WatcherSummary summarize(const std::vector<ProjectStatus>& projects) {
  WatcherSummary summary{true, projects.size(), std::nullopt};
  for (const auto& p : projects) {
    if (!p.last_checkpoint_at) continue;
    if (!summary.last_automatic_take || not_earlier(*p.last_checkpoint_at, *summary.last_automatic_take)) {
      summary.last_automatic_take = p.last_checkpoint_at;
    }
  }
  return summary;
}

Result<bool> set_watcher_enabled(bool on) {
  TAMSEL_TRY(launcher::run_daemon_elevated(on ? "install" : "uninstall"));
  return on;
}

Status ensure_watcher_running() {
  if (!daemon_client::request_status().ok()) {
    // The launcher's text is the whole answer; the tray is not started.
    TAMSEL_TRY(launcher::run_daemon_elevated("install"));
  }
  if (auto tray = launcher::sibling_executable("tamsel-tray")) {
    // Not waited for; a failure to start it changes nothing here.
    (void)platform::process::start_detached(*tray, {});
  }
  return {};
}

Result<bool> set_auto_watch(const std::filesystem::path& folder, bool on,
                            std::optional<std::uint32_t> interval_minutes) {
  TAMSEL_TRY_ASSIGN(opened, core::store::open_project(folder));
  // Read, changed and written under the configuration's lock, so that a change another writer made
  // meanwhile is kept.
  TAMSEL_TRY(core::store::update_config(opened.paths, [&](core::ProjectConfig& config) -> Status {
    config.checkpoint_policy.mode = on ? "event_triggered" : "manual";
    if (on) config.checkpoint_policy.collapse_window_minutes = interval_minutes;
    return {};
  }));
  (void)daemon_client::request_rescan();
  return on;
}

Result<std::uint64_t> set_signing_interval(std::optional<std::uint32_t> interval_minutes) {
  TAMSEL_TRY_ASSIGN(entries, core::registry::load_entries());
  std::uint64_t changed = 0;
  for (const auto& entry : entries) {
    auto opened = core::store::open_project(entry.project_path);
    if (!opened) continue;
    if (!opened->config.checkpoint_policy.watched()) continue;
    TAMSEL_TRY(core::store::update_config(opened->paths, [&](core::ProjectConfig& config) -> Status {
      config.checkpoint_policy.collapse_window_minutes = interval_minutes;
      return {};
    }));
    ++changed;
  }
  if (changed > 0) (void)daemon_client::request_rescan();
  return changed;
}

bool poll_watcher_status(const std::string& work_id) {
  auto status = daemon_client::request_status();
  if (!status.ok()) return false;
  return std::any_of(status->begin(), status->end(),
                     [&](const ProjectStatus& p) { return p.work_id == work_id; });
}

bool query_watcher_status() {
  return daemon_client::request_status().ok();
}

WatcherSummary load_watched_sessions() {
  auto status = daemon_client::request_status();
  if (status.ok()) return summarize(*status);
  WatcherSummary none;
  // A run folder that cannot serve keeps every watcher from starting: that is the reason then.
  if (auto socket = daemon_client::socket_path(); !socket) {
    std::string why = socket.error().message;
    for (const auto& cause : socket.error().causes) why += "\n" + cause;
    none.why_not_running = std::move(why);
  } else {
    none.why_not_running = daemon_client::last_start_failure();
  }
  return none;
}

WatcherVersionChecked check_watcher_version() {
  auto version = daemon_client::request_version();
  if ((version.ok() && *version != EXPECTED_WATCHER_VERSION) || watcher_out_of_place()) {
    (void)launcher::run_daemon_elevated("uninstall");
    (void)launcher::run_daemon_elevated("install");
  }
  replace_outdated_tray();
  return WatcherVersionChecked{};
}

}  // namespace tamsel::ops
