#include "tamsel/gui/model/job_start.hpp"

#include <exception>

#include "features/session_page/moved_folder.hpp"
#include "tamsel/ops/jobs/job_runner.hpp"
#include "tamsel/ops/keys/key_rotation.hpp"
#include "tamsel/ops/session/history_check.hpp"
#include "tamsel/ops/watcher/watcher_control.hpp"

namespace tamsel::gui {

bool start_job(GuiApp& app, JobKind kind, NoticePlace notice, std::string what, JobBody body,
               std::function<ops::JobResult(Error)> fallback) {
  if (app.busy()) return false;
  if (notice != NoticePlace::Keep) {
    app.outcome.reset();
    app.finished_job = JobKind::None;
    app.outcome_on_page = notice == NoticePlace::Page;
  }
  app.pending_job = kind;
  app.job_dialog = JobDialog::None;
  auto [tx, rx] = ops::make_channel<ops::JobResult>();
  app.job_rx.emplace(std::move(rx));
  app.ports.jobs->launch(
      [tx = std::move(tx), what = std::move(what), body = std::move(body), fallback = std::move(fallback)]() {
        auto [inner_tx, inner_rx] = ops::make_channel<ops::JobResult>();
        std::optional<Error> failure;
        try {
          body(std::move(inner_tx));
        } catch (const std::exception& e) {
          failure = Error("failed to " + what, {e.what()});
        } catch (...) {
          failure = Error("failed to " + what, {"unknown exception"});
        }
        if (auto result = inner_rx.try_recv()) {
          tx.send(std::move(*result));
          return;
        }
        if (!failure) failure = Error("failed to " + what, {"the operation ended without an answer"});
        tx.send(fallback(std::move(*failure)));
      });
  app.repaint_requested = true;
  return true;
}

std::optional<std::string> listed_work_id(GuiApp& app, const std::string& folder) {
  return moved_folder::registered_work_id(app.registry.entries(), folder);
}

bool started_from(GuiApp& app, bool started, JobDialog dialog) {
  if (started) app.job_dialog = dialog;
  return started;
}

void start_watcher_status_query(GuiApp& app) {
  app.watcher_status_rx = launch_probe<bool>(
      app, [](ops::Sender<bool> tx) { ops::query_watcher_status(std::move(tx)); }, false);
}

void start_watched_sessions_load(GuiApp& app) {
  app.watched_sessions_rx = launch_probe<ops::WatcherSummary>(
      app, [](ops::Sender<ops::WatcherSummary> tx) { ops::load_watched_sessions(std::move(tx)); },
      ops::WatcherSummary{});
}

void start_watcher_version_check(GuiApp& app) {
  app.version_check_rx = launch_probe<ops::WatcherVersionChecked>(
      app, [](ops::Sender<ops::WatcherVersionChecked> tx) { ops::check_watcher_version(std::move(tx)); },
      ops::WatcherVersionChecked{});
}

void start_key_check(GuiApp& app, const core::OpenedProject& project) {
  // The check reads only the contributors: copy those, not the whole history.
  core::OpenedProject identity;
  identity.paths = project.paths;
  identity.manifest = project.manifest;
  app.key_check_rx = launch_probe<bool>(
      app,
      [credentials = app.credentials(), identity = std::move(identity)](ops::Sender<bool> tx) {
        ops::check_signing_key(*credentials, identity, std::move(tx));
      },
      std::nullopt);
}

void start_watcher_poll(GuiApp& app, std::string work_id) {
  app.watcher_poll_rx = launch_probe<bool>(
      app,
      [work_id = std::move(work_id)](ops::Sender<bool> tx) {
        ops::poll_watcher_status(work_id, std::move(tx));
      },
      false);
}

bool start_history_check(GuiApp& app, const std::string& folder, bool keep_outcome) {
  const bool started = start_session_job<ops::JobResult::HistoryChecked>(
      app, JobKind::CheckHistory, keep_outcome ? NoticePlace::Keep : NoticePlace::Page, "check the history",
      folder, [folder](ops::Sender<ops::JobResult> tx) {
        // The check verifies every signature on every core; its threads (which take this one's
        // priority) give way to the window, so a long history never slows the frames.
        run_behind_the_window();
        ops::check_history(folder, std::move(tx));
      });
  if (started) {
    app.page.checked_folder = folder;
    app.page.check_keeps_outcome = keep_outcome;
  }
  return started;
}

bool start_sweep(GuiApp& app) {
  return start_job(
      app, JobKind::None, NoticePlace::Banner, "check every session",
      [](ops::Sender<ops::JobResult> tx) {
        // Every session's signatures on every core, one session after the other: behind the window
        // as the page's check is.
        run_behind_the_window();
        ops::check_everything(std::move(tx));
      },
      [](Error) { return ops::JobResult(ops::JobResult::SweepFinished{}); });
}

void start_first_run(GuiApp& app) {
  app.first_run_rx = launch_probe<Status>(
      app, [](ops::Sender<Status> tx) { tx.send(ops::ensure_watcher_running()); },
      Status(Error("failed to turn the background watcher on")));
}

void create_session(core::CredentialStore& credentials, std::filesystem::path folder, std::string credit,
                    std::optional<std::string> title, bool keep_full_copies,
                    ops::Sender<ops::JobResult> result) {
  ops::detail::run_job<ops::JobResult::ProjectCreated>(result, "create the session", [&] {
    return Result<core::InitOutcome>(
        core::store::init_project(credentials, folder, credit, title, keep_full_copies));
  });
}

}  // namespace tamsel::gui
