// The application's probes: the answers about the signing key, the watcher and the screens' data that
// come back over channels of their own (polled by the frame, job_drain.hpp), and the checks the
// application itself starts (the opened session's history, every session, the first run's watcher).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "tamsel/core/store.hpp"
#include "tamsel/gui/model/gui_app.hpp"
#include "tamsel/gui/model/job_start.hpp"

namespace tamsel::gui {

// launch_probe on the application's launcher.
template <typename T>
ops::Receiver<T> launch_probe(GuiApp& app, std::function<T()> body, std::optional<T> fallback) {
  return launch_probe<T>(*app.ports.jobs, std::move(body), std::move(fallback));
}

// The watcher probes of the frame, each replacing an earlier receiver of its kind.
void start_watcher_status_query(GuiApp& app);
void start_watched_sessions_load(GuiApp& app);
void start_watcher_version_check(GuiApp& app);
// After this application installed, started or stopped the watcher (or may have): both what the
// settings screen shows (running or not) and what the overview's card shows (what it watches, or
// why it could not start) are asked again.
void follow_watcher_change(GuiApp& app);
// Whether this computer holds a signing key of one of the session's contributors.
void start_key_check(GuiApp& app, const core::OpenedProject& project);
// Whether the watcher watches the session `work_id`.
void start_watcher_poll(GuiApp& app, std::string work_id);
// The session page's check of the history in `folder`: an operation of its own, shown on the page.
// A quiet one (`keep_outcome`) leaves the outcome on show as it is: what it finds goes to the page's
// problem card only.
bool start_history_check(GuiApp& app, const std::string& folder, bool keep_outcome = false);
// First run: makes sure the watcher runs (installing it when none answers) and starts the tray.
void start_first_run(GuiApp& app);

}  // namespace tamsel::gui
