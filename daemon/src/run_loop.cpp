#include "tamsel/daemon/run_loop.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <thread>
#include <vector>

#include "tamsel/core/error.hpp"
#include "tamsel/core/registry.hpp"
#include "tamsel/ops/console.hpp"
#include "tamsel/ops/take/cmd_watch.hpp"

namespace tamsel::daemon {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// A started watcher thread and whether it has ended.
struct WatcherThread {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> ended;
};

std::string title_or_untitled(const core::RegistryEntry& e) {
  return e.title ? *e.title : "untitled";
}

// One pass over the registry (see run_service).
void run_pass(const std::shared_ptr<WatchedSessions>& sessions, std::vector<WatcherThread>& watchers,
              const core::Clock& clock) {
  auto entries = core::registry::load_entries();
  if (!entries.ok()) {
    ops::console::print_err("WARNING: failed to read project registry: " + entries.error().chain());
    return;
  }
  for (const core::RegistryEntry& entry : *entries) {
    std::optional<WatchedSession> current;
    {
      std::lock_guard lock(sessions->mutex);
      auto it = sessions->sessions.find(entry.work_id);
      if (it != sessions->sessions.end()) current = it->second;
    }

    auto project = core::store::open_project(fs::path(entry.project_path));
    if (!project.ok()) {
      if (!current) {
        ops::console::print_err(fmt::format("WARNING: skipping {} ({}): {}",
                                            entry.title ? *entry.title : entry.project_path, entry.work_id,
                                            project.error().chain()));
      }
      continue;
    }
    const core::CheckpointPolicy& policy = project->config.checkpoint_policy;
    const bool watch_enabled = policy.watched();
    const std::chrono::nanoseconds window = std::chrono::minutes(policy.collapse_window_minutes.value_or(0));

    if (current) {
      const bool same_folder = current->project_path.native() == entry.project_path;
      if (watch_enabled && same_folder && current->collapse_window == window) continue;
      const char* reason = !watch_enabled ? "no longer watch-enabled"
                           : !same_folder ? "relocated"
                                          : "signing interval changed";
      ops::console::print_out(
          fmt::format("Reconciling {} ({}): {}", entry.project_path, title_or_untitled(entry), reason));
      current->running->store(false);
      std::lock_guard lock(sessions->mutex);
      sessions->sessions.erase(entry.work_id);
    }
    if (!watch_enabled) continue;

    ops::console::print_out(fmt::format("Watching {} ({})", entry.project_path, title_or_untitled(entry)));
    auto running = std::make_shared<std::atomic<bool>>(true);
    {
      std::lock_guard lock(sessions->mutex);
      WatchedSession s;
      s.project_path = fs::path(entry.project_path);
      s.title = entry.title;
      s.collapse_window = window;
      s.watching_since = clock.now();
      s.running = running;
      sessions->sessions.insert_or_assign(entry.work_id, std::move(s));
    }
    auto ended = std::make_shared<std::atomic<bool>>(false);
    std::thread t([project = std::move(project).value(), path = fs::path(entry.project_path),
                   work_id = entry.work_id, window, running, sessions, ended, &clock]() mutable {
      watch_thread(std::move(project), std::move(path), std::move(work_id), window, std::move(running),
                   std::move(sessions), clock);
      ended->store(true);
    });
    watchers.push_back({std::move(t), std::move(ended)});
  }

  // A session taken off the list is watched no more.
  std::vector<std::pair<std::string, WatchedSession>> unlisted;
  {
    std::lock_guard lock(sessions->mutex);
    for (const auto& [id, s] : sessions->sessions) {
      const bool listed =
          std::any_of(entries->begin(), entries->end(),
                      [&, &work_id = id](const core::RegistryEntry& e) { return e.work_id == work_id; });
      if (!listed) unlisted.emplace_back(id, s);
    }
  }
  for (auto& [id, s] : unlisted) {
    ops::console::print_out(fmt::format("Reconciling {} ({}): no longer listed",
                                        core::display_path(s.project_path), s.title ? *s.title : "untitled"));
    s.running->store(false);
    std::lock_guard lock(sessions->mutex);
    auto it = sessions->sessions.find(id);
    if (it != sessions->sessions.end() && it->second.running == s.running) sessions->sessions.erase(it);
  }
}

}  // namespace

void watch_thread(core::OpenedProject project, fs::path project_path, std::string work_id,
                  std::chrono::nanoseconds collapse_window, std::shared_ptr<std::atomic<bool>> running,
                  std::shared_ptr<WatchedSessions> sessions, const core::Clock& clock) {
  Status outcome;
  try {
    outcome = ops::cmd_watch::run(std::move(project), collapse_window, running, clock);
  } catch (const std::exception& e) {
    outcome = Error("the watcher failed unexpectedly", {e.what()});
  }
  if (!outcome.ok()) {
    ops::console::print_err(fmt::format("ERROR: watcher for {} ({}) stopped: {}",
                                        core::display_path(project_path), work_id, outcome.error().chain()));
  }
  std::lock_guard lock(sessions->mutex);
  auto it = sessions->sessions.find(work_id);
  if (it != sessions->sessions.end() && it->second.running == running) sessions->sessions.erase(it);
}

void run_service(const std::shared_ptr<std::atomic<bool>>& service_running,
                 const std::shared_ptr<WatchedSessions>& sessions,
                 const std::shared_ptr<std::atomic<bool>>& rescan_requested, const core::Clock& clock) {
  std::vector<WatcherThread> watchers;
  while (service_running->load()) {
    run_pass(sessions, watchers, clock);

    // Threads that have ended are let go; the others stay, in start order.
    std::vector<WatcherThread> alive;
    for (auto& w : watchers) {
      if (w.ended->load()) {
        w.thread.join();  // already finished: returns at once
      } else {
        alive.push_back(std::move(w));
      }
    }
    watchers = std::move(alive);

    const auto deadline = Clock::now() + kRescanInterval;
    while (service_running->load()) {
      const auto now = Clock::now();
      if (now >= deadline) break;
      if (rescan_requested->exchange(false)) break;
      std::this_thread::sleep_for(std::min<Clock::duration>(deadline - now, kRunWaitSlice));
    }
  }

  {
    std::lock_guard lock(sessions->mutex);
    for (auto& [id, s] : sessions->sessions) s.running->store(false);
  }
  for (auto& w : watchers) w.thread.join();
}

}  // namespace tamsel::daemon
