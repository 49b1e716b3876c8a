// Turning what finished in the background into state: the running operation's one result (an
// outcome line, a refreshed view, a change of screen or a follow-up operation) and the probes'
// answers. Runs first thing in every frame, on the window's thread, and never waits.
#pragma once

#include "tamsel/gui/model/finished_job.hpp"
#include "tamsel/gui/model/gui_app.hpp"

namespace tamsel::gui {

// Takes the running operation's result when it has arrived (at most one per frame) and applies it.
void drain_job_results(GuiApp& app);

// Applies one result through its operation's row: the operation has ended (job_rx and pending_job
// are already cleared). `from` is the dialog it was started from; a failure's outcome remembers it.
void apply_job_result(GuiApp& app, FinishedJob result, JobDialog from = JobDialog::None);

// dialog_error of the application's jobs (jobs.hpp).
std::optional<std::string> dialog_error(const GuiApp& app, JobDialog dialog);

// Whether `dialog` is open (for the wizard, that step of it).
bool dialog_open(const GuiApp& app, JobDialog dialog);

// A dialog's error belongs to the opening that made it. Once the dialog has closed (by Cancel,
// Escape, a click beside it, or as its operation started), the operation started from it, running
// or finished, no longer belongs to it, so that the next opening starts without the old error. The
// outcome itself stays where the screen shows it. Runs at the start of every frame, after the
// results are taken.
void release_closed_dialogs(GuiApp& app);

// forget_dialog_error of the application's jobs (jobs.hpp).
void forget_dialog_error(GuiApp& app, JobDialog dialog);

// Collects the probes' answers, in a fixed order: key check, watcher poll, watcher status, watched
// sessions, version check, first run. A probe with nothing to say yet stays in place.
void poll_probes(GuiApp& app);

}  // namespace tamsel::gui
