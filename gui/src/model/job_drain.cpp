#include "tamsel/gui/model/job_drain.hpp"

#include <string>
#include <utility>

#include "tamsel/gui/model/operations.hpp"
#include "tamsel/gui/model/probes.hpp"

namespace tamsel::gui {
namespace {

// Polls one probe: its answer, when there is one, goes to `use` and the receiver is dropped.
template <typename T, typename Use>
void poll(GuiApp& app, std::optional<ops::Receiver<T>>& rx, Use&& use) {
  if (!rx) return;
  auto answer = rx->try_recv();
  if (!answer) return;
  rx.reset();
  app.repaint_requested = true;
  use(std::move(*answer));
}

}  // namespace

void drain_job_results(GuiApp& app) {
  if (!app.jobs.rx) return;
  auto result = app.jobs.rx->try_recv();
  if (!result) return;
  app.jobs.rx.reset();
  // A quiet history check leaves the outcome on show, and the operation that gave it, as they were.
  const bool quiet = app.jobs.pending == JobKind::CheckHistory && app.page.check_keeps_outcome;
  if (!quiet) app.jobs.finished = app.jobs.pending;
  app.jobs.pending = JobKind::None;
  const JobDialog from = std::exchange(app.jobs.dialog, JobDialog::None);
  app.registry.invalidate();
  app.project_checks.invalidate();
  apply_job_result(app, std::move(*result), from);
  app.repaint_requested = true;
}

void apply_job_result(GuiApp& app, FinishedJob result, JobDialog from) {
  if (result.error) {
    result.operation->failed(app, *result.error, from);
  } else if (result.succeed) {
    result.succeed(app);
  }
}

std::optional<std::string> dialog_error(const GuiApp& app, JobDialog dialog) {
  return dialog_error(app.jobs, dialog);
}

bool dialog_open(const GuiApp& app, JobDialog dialog) {
  switch (dialog) {
    case JobDialog::None:
      return false;
    case JobDialog::WizardDetails:
      return app.wizard.details_open;
    case JobDialog::WizardLayout:
      return app.wizard.layout_open;
    case JobDialog::EvidencePack:
      return app.pack.pack_open;
    case JobDialog::SavedFiles:
      return app.storage_dialogs.storage_open;
    case JobDialog::RemoveCopies:
      return app.storage_dialogs.remove_copies_open;
    case JobDialog::RemoveSession:
      return app.session_dialogs.remove_session_open;
    case JobDialog::Backup:
      return app.key_dialogs.backup_open;
    case JobDialog::NewMachine:
      return app.key_dialogs.move_machine_open;
    case JobDialog::Restore:
      return app.key_dialogs.restore_open;
    case JobDialog::NewKey:
      return app.key_dialogs.new_key_open;
    case JobDialog::Rename:
      return app.session_dialogs.rename_open;
    case JobDialog::StopTracking:
      return app.session_dialogs.stop_tracking_open;
    case JobDialog::AudioChoice:
      return app.audio_choice.new_audio_open;
  }
  return false;
}

void release_closed_dialogs(GuiApp& app) {
  if (!dialog_open(app, app.jobs.dialog)) app.jobs.dialog = JobDialog::None;
  if (app.jobs.outcome && !dialog_open(app, app.jobs.outcome->from)) app.jobs.outcome->from = JobDialog::None;
}

void forget_dialog_error(GuiApp& app, JobDialog dialog) {
  forget_dialog_error(app.jobs, dialog);
}

void poll_probes(GuiApp& app) {
  poll(app, app.key_check_rx, [&](bool v) { app.has_key = v; });
  poll(app, app.watcher_poll_rx, [&](bool v) { app.watcher_polled = v; });
  poll(app, app.watcher_status_rx, [&](bool v) { app.watcher_answered = v; });
  poll(app, app.watched_sessions_rx, [&](ops::WatcherSummary v) { app.watched_sessions = std::move(v); });
  // The check may have registered and started the watcher afresh: what the settings screen and the
  // overview's card show of it is asked again.
  poll(app, app.version_check_rx, [&](ops::WatcherVersionChecked) { follow_watcher_change(app); });
  poll(app, app.first_run_rx, [&](Status turned_on) {
    if (turned_on.ok()) {
      app.jobs.outcome = Outcome{"Background watcher turned on.", true, "Turn it off anytime in Settings."};
    } else {
      app.jobs.outcome = Outcome{std::move(turned_on).error().chain(), false, std::nullopt};
    }
    app.jobs.outcome_on_page = false;
    // What the watcher watches, now that one may run: the overview's card shows it.
    follow_watcher_change(app);
  });
}

}  // namespace tamsel::gui
