#include "tamsel/ops/watcher/watcher_control.hpp"

#include "tamsel/core/registry.hpp"
#include "tamsel/core/store.hpp"
#include "tamsel/core/timestamp.hpp"
#include "tamsel/ops/watcher/daemon_client.hpp"
#include "tamsel/platform/process.hpp"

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

// Sends one job result. Built in one place, out of line: g++ 12 otherwise warns about the
// variant's inactive string when a temporary result is moved into the message.
template <typename Variant, typename T>
[[gnu::noinline]] void send_job(const Sender<JobResult>& jobs, Result<T> result) {
  JobResult job{Variant{std::move(result)}};
  jobs.send(std::move(job));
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

void set_watcher_enabled(bool on, Sender<JobResult> jobs) {
  auto outcome = daemon_client::run_daemon_elevated(on ? "install" : "uninstall");
  if (outcome.ok()) {
    send_job<JobResult::WatcherToggled, bool>(jobs, on);
  } else {
    send_job<JobResult::WatcherToggled, bool>(jobs, std::move(outcome).error());
  }
}

Status ensure_watcher_running() {
  if (!daemon_client::request_status().ok()) {
    TAMSEL_TRY(daemon_client::run_daemon_elevated("install"));
  }
  if (auto tray = daemon_client::sibling_executable("tamsel-tray")) {
    // Not waited for; a failure to start it changes nothing here.
    (void)platform::process::start_detached(*tray, {});
  }
  return {};
}

void ensure_watcher_running(Sender<bool> reply) {
  reply.send(ensure_watcher_running().ok());
}

void set_auto_watch(std::filesystem::path folder, bool on, std::optional<std::uint32_t> interval_minutes,
                    Sender<JobResult> jobs) {
  auto fail = [&](Error e) { send_job<JobResult::FolderWatchToggled, bool>(jobs, std::move(e)); };
  auto opened = core::store::open_project(folder);
  if (!opened) return fail(std::move(opened).error());
  // Read, changed and written under the configuration's lock, so that a change another writer
  // made meanwhile is kept.
  auto written = core::store::update_config(opened->paths, [&](core::ProjectConfig& config) -> Status {
    config.checkpoint_policy.mode = on ? "event_triggered" : "manual";
    if (on) config.checkpoint_policy.collapse_window_minutes = interval_minutes;
    return {};
  });
  if (!written) return fail(std::move(written).error());
  (void)daemon_client::request_rescan();
  send_job<JobResult::FolderWatchToggled, bool>(jobs, on);
}

void set_signing_interval(std::optional<std::uint32_t> interval_minutes, Sender<JobResult> jobs) {
  auto entries = core::registry::load_entries();
  if (!entries) {
    send_job<JobResult::IntervalApplied, std::uint64_t>(jobs, std::move(entries).error());
    return;
  }
  std::uint64_t changed = 0;
  for (const auto& entry : *entries) {
    auto opened = core::store::open_project(entry.project_path);
    if (!opened) continue;
    if (!opened->config.checkpoint_policy.watched()) continue;
    auto written = core::store::update_config(opened->paths, [&](core::ProjectConfig& config) -> Status {
      config.checkpoint_policy.collapse_window_minutes = interval_minutes;
      return {};
    });
    if (!written) {
      send_job<JobResult::IntervalApplied, std::uint64_t>(jobs, std::move(written).error());
      return;
    }
    ++changed;
  }
  if (changed > 0) (void)daemon_client::request_rescan();
  send_job<JobResult::IntervalApplied, std::uint64_t>(jobs, changed);
}

void poll_watcher_status(std::string work_id, Sender<bool> reply) {
  auto status = daemon_client::request_status();
  bool watched = false;
  if (status.ok()) {
    for (const auto& p : *status) {
      if (p.work_id == work_id) watched = true;
    }
  }
  reply.send(watched);
}

void query_watcher_status(Sender<bool> reply) {
  reply.send(daemon_client::request_status().ok());
}

void load_watched_sessions(Sender<WatcherSummary> reply) {
  auto status = daemon_client::request_status();
  reply.send(status.ok() ? summarize(*status) : WatcherSummary{});
}

void check_watcher_version(Sender<WatcherVersionChecked> reply) {
  auto version = daemon_client::request_version();
  if (version.ok() && *version != EXPECTED_WATCHER_VERSION) {
    (void)daemon_client::run_daemon_elevated("uninstall");
    (void)daemon_client::run_daemon_elevated("install");
  }
  reply.send(WatcherVersionChecked{});
}

}  // namespace tamsel::ops
