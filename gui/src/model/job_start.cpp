/*
 * Starts work on other threads and leaves a receiver behind for the answer, so the calling thread
 * does not wait. User-visible jobs go through the single slot in Jobs, which refuses a second job
 * while one is busy. Probes bypass that slot: each has its own receiver in GuiApp, and the last
 * argument of launch_probe is the answer to fall back on if the work gives none. Closures own what
 * they read, so a worker does not reach into GuiApp while the window changes it.
 */
#include "tamsel/gui/model/job_start.hpp"

#include "features/session_page/moved_folder.hpp"
#include "tamsel/ops/keys/key_rotation.hpp"
#include "tamsel/ops/session/history_check.hpp"
#include "tamsel/ops/watcher/watcher_control.hpp"

namespace tamsel::gui {

// Returns true once the job has taken the slot, even if it then fails: the failure comes through
// the channel like a normal result. A refused call returns false and changes nothing in jobs. The
// lambda below keeps the address of row, so row must outlive the job.
bool start_job(Jobs& jobs, const OperationRow& row, NoticePlace notice, std::string what,
               std::function<FinishedJob()> run) {
  if (jobs.busy()) return false;
  // Keep leaves the earlier outcome on show while the new job runs. Other places clear it first,
  // so that an old result is not taken for this job's.
  if (notice != NoticePlace::Keep) {
    jobs.outcome.reset();
    jobs.finished = JobKind::None;
    jobs.outcome_on_page = notice == NoticePlace::Page;
  }
  jobs.pending = row.kind;
  jobs.dialog = JobDialog::None;
  auto [tx, rx] = ops::make_channel<FinishedJob>();
  jobs.rx.emplace(std::move(rx));
  // Builds the result for work that could not run. With what as "check the history", the error
  // gains the context "failed to check the history".
  auto if_failed = [row = &row, what = std::move(what)](Error reason) -> std::optional<FinishedJob> {
    return FinishedJob{row, std::move(reason).context("failed to " + what), {}};
  };
  // Without a launcher the answer is sent at once, and the receiver stored above picks it up by
  // the usual route.
  if (jobs.launcher == nullptr) {
    tx.send(*if_failed(Error("no worker to run it")));
  } else {
    launch_to<FinishedJob>(*jobs.launcher, std::move(tx), std::move(run), std::move(if_failed));
  }
  return true;
}

std::optional<std::string> listed_work_id(RegistryCache& registry, const std::string& folder) {
  return moved_folder::registered_work_id(registry.current(), folder);
}

std::optional<std::string> listed_work_id(GuiApp& app, const std::string& folder) {
  return listed_work_id(app.registry, folder);
}

// The dialog has to be set after the start, because start_job resets it to None. A refused start
// leaves whichever dialog was open.
bool started_from(Jobs& jobs, bool started, JobDialog dialog) {
  if (started) jobs.dialog = dialog;
  return started;
}

void start_watcher_status_query(GuiApp& app) {
  app.watcher_status_rx = launch_probe<bool>(
      app, [] { return ops::query_watcher_status(); }, false);
}

void start_watched_sessions_load(GuiApp& app) {
  app.watched_sessions_rx = launch_probe<ops::WatcherSummary>(
      app, [] { return ops::load_watched_sessions(); }, ops::WatcherSummary{});
}

// A change to the watcher can affect both answers, so both are asked again. They arrive separately
// and in no fixed order.
void follow_watcher_change(GuiApp& app) {
  start_watcher_status_query(app);
  start_watched_sessions_load(app);
}

void start_watcher_version_check(GuiApp& app) {
  app.version_check_rx = launch_probe<ops::WatcherVersionChecked>(
      app, [] { return ops::check_watcher_version(); }, ops::WatcherVersionChecked{});
}

void start_key_check(GuiApp& app, const core::OpenedProject& project) {
  // The check reads only the contributors: copy those, not the whole history.
  core::OpenedProject identity;
  identity.paths = project.paths;
  identity.manifest = project.manifest;
  // With nullopt as the fallback, a check that could not run is not mistaken for a yes or a no.
  app.key_check_rx = launch_probe<bool>(
      app,
      [credentials = app.credentials(), identity = std::move(identity)] {
        return ops::check_signing_key_after_removals(*credentials, identity);
      },
      std::nullopt);
}

void start_watcher_poll(GuiApp& app, std::string work_id) {
  app.watcher_poll_rx = launch_probe<bool>(
      app, [work_id = std::move(work_id)] { return ops::poll_watcher_status(work_id); }, false);
}

bool start_history_check(GuiApp& app, const std::string& folder, bool keep_outcome) {
  // The opening's check may have been begun while the page read the session (taken over only by a
  // check that starts).
  std::optional<EarlyCheck> early;
  if (!app.busy()) early = take_early_check(app, folder);
  const bool started = start_session_job(app.jobs, app.registry, operation::check_history,
                                         keep_outcome ? NoticePlace::Keep : NoticePlace::Page,
                                         "check the history", folder, [folder, early = std::move(early)] {
                                           // The check verifies every signature on every core; its
                                           // threads (which take this one's priority) give way to
                                           // the window, so a long history never slows the frames.
                                           run_behind_the_window();
                                           return check_history_after(early, folder);
                                         });
  // Recorded only for a check that started, so a refused request does not relabel the one already
  // running.
  if (started) {
    app.page.checked_folder = folder;
    app.page.check_keeps_outcome = keep_outcome;
  }
  return started;
}

// Covers no single folder, so it calls start_job directly and reports in the banner instead of on
// a page.
bool start_sweep(GuiApp& app) {
  return start_job(app.jobs, operation::check_everything, NoticePlace::Banner, "check every session", [] {
    // Every session's signatures on every core, one session after the other: behind the window as
    // the page's check is.
    run_behind_the_window();
    return ops::check_everything();
  });
}

void start_first_run(GuiApp& app) {
  // The fallback must carry an error, since an empty Status means success.
  app.first_run_rx = launch_probe<Status>(
      app, [] { return ops::ensure_watcher_running(); },
      Status(Error("failed to turn the background watcher on")));
}

}  // namespace tamsel::gui
