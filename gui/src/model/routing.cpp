#include "tamsel/gui/model/routing.hpp"

#include "features/overview/overview.hpp"
#include "tamsel/gui/model/opened_session.hpp"
#include "tamsel/gui/model/probes.hpp"
#include "tamsel/gui/model/session_loader.hpp"
#include "tamsel/ops/session/history_check.hpp"

namespace tamsel::gui {
namespace {

// What the take form and the audio choice hold belongs to the session they were filled for.
void forget_take_form(SessionPageState& page, AudioChoiceState& audio) {
  page.take_description.clear();
  audio.new_audio.clear();
  audio.new_audio_selected.clear();
  audio.held_description.reset();
  audio.new_audio_open = false;
  page.repaired_save.reset();
}

// A session read for the route has arrived: show it and start the page's checks.
void opened_now(GuiApp& app, LoadedSession loaded) {
  const std::string folder = loaded.folder;
  const bool keep_outcome = loaded.keep_outcome;
  // Another session was on show: what its form held is not this one's, and its page starts at the
  // top.
  if (!app.page_cache || app.page_cache->folder != folder) app.page.scroll_to_top = true;
  if (app.page_cache && app.page_cache->folder != folder) forget_take_form(app.page, app.audio_choice);
  // A session already on show is being read again (after an operation of its page); any other is
  // opened afresh.
  const bool afresh = !session_shown(app, folder);
  show_session_read(app, std::move(loaded));
  app.has_key.reset();
  app.watcher_polled.reset();
  const core::OpenedProject* project = app.opened_project();
  if (project == nullptr) {
    app.key_check_rx.reset();
    app.watcher_poll_rx.reset();
    drop_early_check(app);
    return;
  }
  app.page.keep_full_copies = project->config.retention_policy.store_blobs;
  start_key_check(app, *project);
  start_watcher_poll(app, project->manifest.work_id);
  // An operation's result asked for this opening: its outcome stays. A session it opened afresh
  // (created, opened from its folder, relinked) is checked all the same, quietly: what the check
  // finds shows as the page's problem card beside that outcome.
  if (keep_outcome && !afresh) {
    drop_early_check(app);
    return;
  }
  if (!keep_outcome) {
    app.jobs.outcome.reset();
    app.jobs.outcome_on_page = true;
  }
  if (app.busy()) {
    app.history_check_due = folder;
    app.history_check_due_quiet = keep_outcome;
  } else {
    start_history_check(app, folder, keep_outcome);
    app.history_check_due.reset();
  }
}

}  // namespace

void sync_opened_session(GuiApp& app) {
  if (!app.route.is_session()) {
    drop_early_check(app);  // the page it was made for was left before it opened
    return;
  }
  const std::string folder = app.route.folder;
  if (auto loaded = take_session_read(app)) {
    if (loaded->quiet) {
      // A reread of the shown session replaces it, also when it no longer opens.
      if (session_shown(app, loaded->folder) && app.opened_project() != nullptr) {
        show_session_read(app, std::move(*loaded));
      }
    } else if (loaded->folder == folder) {
      opened_now(app, std::move(*loaded));
    }
  }
  if (app.opened_path && *app.opened_path == folder && app.opened) {
    follow_session_files(app);
    follow_watcher_answer(app);
    return;
  }
  if (reading_session(app, folder)) return;
  const bool keep_outcome = app.reopen_keeps_outcome_for == folder;
  app.reopen_keeps_outcome_for.reset();
  app.history_check_due.reset();
  app.history_check_due_quiet = false;
  request_session_read(app, folder, false, keep_outcome);
}

void on_header_clicks(GuiApp& app, const HeaderClicks& clicks, const Route& start_route) {
  if (clicks.help) app.help_open = true;
  if (clicks.about) app.about_open = true;
  if (clicks.settings) {
    app.route = Route::settings();
    app.jobs.outcome.reset();
    start_watcher_status_query(app);
  }
  if (clicks.overview) {
    app.route = Route::overview();
    app.jobs.outcome.reset();
    start_watched_sessions_load(app);
    if (start_route.is_session() && !app.busy()) overview::start_sweep(app.jobs);
  }
}

void show_session(GuiApp& app, std::string folder) {
  // Coming to a session from another screen or another session: its page starts at the top.
  if (app.route != Route::session(folder)) app.page.scroll_to_top = true;
  app.route = Route::session(std::move(folder));
  app.jobs.outcome.reset();
}

}  // namespace tamsel::gui
