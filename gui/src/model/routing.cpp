#include "tamsel/gui/model/routing.hpp"

#include "tamsel/gui/model/job_start.hpp"
#include "tamsel/ops/session/history_check.hpp"

namespace tamsel::gui {
void sync_opened_session(GuiApp& app) {
  if (!app.route.is_session()) return;
  const std::string folder = app.route.folder;
  if (app.opened_path && *app.opened_path == folder && app.opened) return;

  const bool keep_outcome = app.reopen_keeps_outcome_for == folder;
  app.reopen_keeps_outcome_for.reset();
  app.history_check_due.reset();

  auto opened = core::store::open_project(folder);
  app.opened_path = folder;
  app.has_key.reset();
  app.watcher_polled.reset();
  if (!opened) {
    app.opened = OpenedSession(std::in_place_type<std::string>, opened.error().chain());
    app.key_check_rx.reset();
    app.watcher_poll_rx.reset();
    return;
  }
  app.opened = OpenedSession(std::in_place_type<core::OpenedProject>, std::move(opened).value());
  const core::OpenedProject& project = std::get<core::OpenedProject>(*app.opened);
  app.page.keep_full_copies = project.config.retention_policy.store_blobs;
  start_key_check(app, project);
  start_watcher_poll(app, project.manifest.work_id);
  if (keep_outcome) return;
  app.outcome.reset();
  app.outcome_on_page = true;
  if (app.busy()) {
    app.history_check_due = folder;
  } else {
    start_history_check(app, folder);
  }
}

void on_header_clicks(GuiApp& app, const HeaderClicks& clicks, const Route& start_route) {
  if (clicks.help) app.help_open = true;
  if (clicks.about) app.about_open = true;
  if (clicks.settings) {
    app.route = Route::settings();
    app.outcome.reset();
    start_watcher_status_query(app);
  }
  if (clicks.overview) {
    app.route = Route::overview();
    app.outcome.reset();
    start_watched_sessions_load(app);
    if (start_route.is_session() && !app.busy()) {
      start_job(
          app, JobKind::None, NoticePlace::Banner, "check every session",
          [](ops::Sender<ops::JobResult> tx) { ops::check_everything(std::move(tx)); },
          [](Error) { return ops::JobResult(ops::JobResult::SweepFinished{}); });
    }
  }
}

void show_session(GuiApp& app, std::string folder) {
  app.route = Route::session(std::move(folder));
  app.outcome.reset();
}

}  // namespace tamsel::gui
