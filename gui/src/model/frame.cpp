#include "tamsel/gui/model/frame.hpp"

#include <utility>

#include "features/overview/overview.hpp"
#include "tamsel/gui/model/appearance.hpp"
#include "tamsel/gui/model/job_drain.hpp"
#include "tamsel/gui/model/job_start.hpp"

namespace tamsel::gui {

void begin_frame(GuiApp& app) {
  // A reading of the registry that has finished is shown from this frame on.
  if (app.registry.refresh()) app.repaint_requested = true;
  drain_job_results(app);
  poll_probes(app);
  release_closed_dialogs(app);
  // The lists' checks read whole ledgers on workers; their answers are shown as they come.
  app.project_checks.use_workers(app.ports.jobs);
  if (app.project_checks.take_answers()) app.repaint_requested = true;
  follow_system_theme(app);
  overview::keep_snapshot_current(app);
  if (app.history_check_due && !app.busy()) {
    const std::string folder = *app.history_check_due;
    const bool quiet = std::exchange(app.history_check_due_quiet, false);
    app.history_check_due.reset();
    if (app.route.is_session() && app.route.folder == folder && app.opened_path == folder &&
        app.opened_project() != nullptr) {
      start_history_check(app, folder, quiet);
    }
  }
}

bool wants_continuous_frames(const GuiApp& app) {
  return app.busy();
}

}  // namespace tamsel::gui
