#include "tamsel/gui/model/feature_parts.hpp"

namespace tamsel::gui {

overview::OverviewParts overview_parts(GuiApp& app) {
  return {app.overview, app.config,           app.wizard,  app.registry,   app.jobs,
          app,          app.watched_sessions, app.palette, app.ports.jobs, app.ports.clock};
}

}  // namespace tamsel::gui
