/*
 * Keeps one watching thread running for each registered project whose policy enables it. The
 * service loop repeats a pass over the registry that starts, stops and replaces watches, then
 * joins the threads that have ended and sleeps until a rescan request, a stop or the interval. The
 * map of sessions, guarded by its mutex, is shared between the passes, the watch threads and the
 * status listing. Each session's stop source also serves as its identity, so a thread that ends
 * late can't remove the entry of the watch that replaced it.
 */
#include "tamsel/daemon/run_loop.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <thread>
#include <vector>

#include "tamsel/core/error.hpp"
#include "tamsel/core/registry.hpp"
#include "tamsel/core/utf8.hpp"
#include "tamsel/ops/console.hpp"
#include "tamsel/ops/watch/watch_loop.hpp"

namespace tamsel::daemon {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using ops::watch_loop::shown;

namespace {

// A started watcher thread and whether it has ended.
struct WatcherThread {
  std::thread thread;
  // Held by both the list and the thread, so either may let go of it first.
  std::shared_ptr<std::atomic<bool>> ended;
};

std::string title_or_untitled(const std::optional<std::string>& title) {
  return title ? core::utf8::escape_controls(*title) : "untitled";
}

// One pass over the registry (see run_service).
void run_pass(ops::Signing signing, const std::shared_ptr<WatchedSessions>& sessions,
              std::vector<WatcherThread>& watchers, const std::shared_ptr<platform::ChangeNotifier>& notifier,
              const core::Clock& clock) {
  // An unreadable registry ends the pass before anything is compared, so running watches go on.
  // Treating it as an empty list would stop them all.
  auto entries = core::registry::load_entries();
  if (!entries.ok()) {
    ops::console::print_err("WARNING: failed to read project registry: " +
                            core::utf8::escape_controls(entries.error().chain()));
    return;
  }
  for (const core::RegistryEntry& entry : *entries) {
    // A copy is taken so that the mutex isn't held while the project is opened below, which would
    // make status requests and ending threads wait.
    std::optional<WatchedSession> current;
    {
      std::lock_guard lock(sessions->mutex);
      auto it = sessions->sessions.find(entry.work_id);
      if (it != sessions->sessions.end()) current = it->second;
    }

    auto project = core::store::open_project_head(fs::path(entry.project_path));
    if (!project.ok()) {
      // A project that can't be opened but is already watched keeps its watch, without a message.
      // One that isn't watched is warned about on each pass until it opens.
      if (!current) {
        ops::console::print_err(
            fmt::format("WARNING: skipping {} ({}): {}",
                        core::utf8::escape_controls(entry.title ? *entry.title : entry.project_path),
                        core::utf8::escape_controls(entry.work_id),
                        core::utf8::escape_controls(project.error().chain())));
      }
      continue;
    }
    // A store made by an older version is made private here as well as by the application.
    core::store::make_store_private(project->paths);
    const core::CheckpointPolicy& policy = project->config.checkpoint_policy;
    const bool watch_enabled = policy.watched();
    // The policy's minutes become nanoseconds, so 5 gives 300,000,000,000; an unset value gives 0.
    // A change in this number alone is enough to replace the watch.
    const std::chrono::nanoseconds window = std::chrono::minutes(policy.collapse_window_minutes.value_or(0));
    const std::string path_shown = shown(entry.project_path);

    if (current) {
      const bool same_folder = current->project_path.native() == entry.project_path;
      if (watch_enabled && same_folder && current->collapse_window == window) {
        // A watch halted on its history stays listed until the history's files change.
        if (!current->halted || current->halted_stamp == history_stamp(project->paths)) continue;
        // The history has changed since the halt, so the old entry goes and control falls through
        // to start a new watch below. The halted thread has already left its loop and needs no
        // stop request.
        std::lock_guard lock(sessions->mutex);
        auto it = sessions->sessions.find(entry.work_id);
        if (it != sessions->sessions.end() && it->second.stop == current->stop) sessions->sessions.erase(it);
      } else {
        const char* reason = !watch_enabled ? "no longer watch-enabled"
                             : !same_folder ? "relocated"
                                            : "signing interval changed";
        ops::console::print_out(
            fmt::format("Reconciling {} ({}): {}", path_shown, title_or_untitled(entry.title), reason));
        // This only asks; the old thread may still be finishing when its replacement starts. It
        // then finds another stop source under the same id and leaves that entry alone.
        current->stop.request_stop();
        std::lock_guard lock(sessions->mutex);
        sessions->sessions.erase(entry.work_id);
      }
    }
    if (!watch_enabled) continue;

    ops::console::print_out(fmt::format("Watching {} ({})", path_shown, title_or_untitled(entry.title)));
    std::stop_source stop;
    {
      // The entry must be in the map before the thread starts. A watch that failed at once would
      // otherwise find nothing to remove, and the entry added afterwards would stay listed with no
      // thread behind it.
      std::lock_guard lock(sessions->mutex);
      WatchedSession s;
      s.project_path = fs::path(entry.project_path);
      s.title = entry.title;
      s.collapse_window = window;
      s.watching_since = clock.now();
      s.stop = stop;
      sessions->sessions.insert_or_assign(entry.work_id, std::move(s));
    }
    auto ended = std::make_shared<std::atomic<bool>>(false);
    // The clock is captured by reference, so it has to outlive the thread; run_service ensures
    // this by joining every thread before it returns.
    std::thread t([signing, project = std::move(project).value(), path = fs::path(entry.project_path),
                   work_id = entry.work_id, window, stop, sessions, notifier, ended, &clock]() mutable {
      watch_thread(signing, std::move(project), std::move(path), std::move(work_id), window, std::move(stop),
                   std::move(sessions), std::move(notifier), clock);
      ended->store(true);
    });
    watchers.push_back({std::move(t), std::move(ended)});
  }

  // A session taken off the list is watched no more.
  std::vector<std::pair<std::string, WatchedSession>> unlisted;
  {
    // Matches are copied out first, because erasing inside the loop would invalidate its iterator,
    // and printing needn't hold the mutex.
    std::lock_guard lock(sessions->mutex);
    for (const auto& [id, s] : sessions->sessions) {
      const bool listed =
          std::any_of(entries->begin(), entries->end(),
                      [&, &work_id = id](const core::RegistryEntry& e) { return e.work_id == work_id; });
      if (!listed) unlisted.emplace_back(id, s);
    }
  }
  for (auto& [id, s] : unlisted) {
    ops::console::print_out(fmt::format("Reconciling {} ({}): no longer listed", shown(s.project_path),
                                        title_or_untitled(s.title)));
    s.stop.request_stop();
    std::lock_guard lock(sessions->mutex);
    auto it = sessions->sessions.find(id);
    if (it != sessions->sessions.end() && it->second.stop == s.stop) sessions->sessions.erase(it);
  }
}

std::string file_stamp(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "-";
  return fmt::format("{}@{}.{}", st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
}

}  // namespace

std::string history_stamp(const core::ProjectPaths& paths) {
  return file_stamp(paths.ledger_path) + " " + file_stamp(paths.manifest_path);
}

void watch_thread(ops::Signing signing, core::ProjectHead project, fs::path project_path, std::string work_id,
                  std::chrono::nanoseconds collapse_window, std::stop_source stop,
                  std::shared_ptr<WatchedSessions> sessions,
                  std::shared_ptr<platform::ChangeNotifier> notifier, const core::Clock& clock) {
  // Copied now because the project is moved into the loop, and the paths are needed again for the
  // stamp after a halt.
  const core::ProjectPaths paths = project.paths;
  Result<ops::watch_loop::WatchEnd> outcome = ops::watch_loop::WatchEnd{};
  // An exception leaving a thread's function would terminate the whole process, so it is turned
  // into an error that ends only this watch.
  try {
    outcome = ops::watch_loop::run(signing, std::move(project), collapse_window, stop.get_token(),
                                   std::move(notifier), clock);
  } catch (const std::exception& e) {
    outcome = Error("the watcher failed unexpectedly", {e.what()});
  }
  if (!outcome.ok()) {
    ops::console::print_err(fmt::format("ERROR: watcher for {} ({}) stopped: {}", shown(project_path),
                                        core::utf8::escape_controls(work_id),
                                        core::utf8::escape_controls(outcome.error().chain())));
  }
  std::lock_guard lock(sessions->mutex);
  auto it = sessions->sessions.find(work_id);
  // Copies of a stop source compare equal and separately made ones don't, so this tells whether
  // the entry still belongs to this thread.
  if (it == sessions->sessions.end() || it->second.stop != stop) return;
  // A halted watch keeps its entry with the current stamp, which holds later passes back until the
  // files differ. After an error, a normal end or a stop request the entry is erased, and a later
  // pass may start the watch afresh.
  if (outcome.ok() && outcome->halted && !stop.stop_requested()) {
    it->second.halted = outcome->halted;
    it->second.halted_stamp = history_stamp(paths);
    return;
  }
  sessions->sessions.erase(it);
}

void run_service(ops::Signing signing, std::stop_token stop, const std::shared_ptr<WatchedSessions>& sessions,
                 const std::shared_ptr<RescanRequests>& rescan, const core::Clock& clock) {
  // One change notifier for every watch; without one, each watch makes its own.
  std::shared_ptr<platform::ChangeNotifier> notifier;
  if (auto created = platform::ChangeNotifier::create(); created.ok()) notifier = std::move(created).value();

  std::vector<WatcherThread> watchers;
  while (!stop.stop_requested()) {
    run_pass(signing, sessions, watchers, notifier, clock);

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

    // Returns early on a rescan request or a stop, so neither has to wait out the interval.
    rescan->wait_until(stop, Clock::now() + kRescanInterval);
  }

  {
    // All watches are asked to stop before any is joined, so they wind down side by side. The lock
    // must be released before the joins, since each thread takes the same mutex as it ends.
    std::lock_guard lock(sessions->mutex);
    for (auto& [id, s] : sessions->sessions) s.stop.request_stop();
  }
  // This also covers replaced and unlisted watches, which are no longer in the map but were asked
  // to stop when they left it.
  for (auto& w : watchers) w.thread.join();
}

}  // namespace tamsel::daemon
