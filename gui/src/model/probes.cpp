#include "tamsel/gui/model/probes.hpp"

#include "tamsel/gui/model/opened_session.hpp"
#include "tamsel/ops/keys/key_rotation.hpp"
#include "tamsel/ops/session/history_check.hpp"
#include "tamsel/ops/watcher/watcher_control.hpp"

namespace tamsel::gui {

void start_watcher_status_query(GuiApp& app) {
  app.watcher_status_rx = launch_probe<bool>(
      app, [] { return ops::query_watcher_status(); }, false);
}

void start_watched_sessions_load(GuiApp& app) {
  app.watched_sessions_rx = launch_probe<ops::WatcherSummary>(
      app, [] { return ops::load_watched_sessions(); }, ops::WatcherSummary{});
}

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
  if (started) {
    app.page.checked_folder = folder;
    app.page.check_keeps_outcome = keep_outcome;
  }
  return started;
}

void start_first_run(GuiApp& app) {
  app.first_run_rx = launch_probe<Status>(
      app, [] { return ops::ensure_watcher_running(); },
      Status(Error("failed to turn the background watcher on")));
}

}  // namespace tamsel::gui
