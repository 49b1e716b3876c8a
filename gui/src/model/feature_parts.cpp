// The features' entries for the host that hand a feature's rules the parts of the application they
// work with, made from the application object for one frame or one operation's result (the drawing
// entries are in src/views/feature_entries.cpp).
#include "tamsel/gui/model/feature_parts.hpp"

#include "features/pack_builder/pack_builder.hpp"
#include "tamsel/gui/model/gui_app.hpp"
#include "tamsel/gui/model/opened_session.hpp"

namespace tamsel::gui {

overview::OverviewParts overview_parts(GuiApp& app) {
  return {app.overview, app.config,           app.wizard,  app.registry,   app.jobs,
          app,          app.watched_sessions, app.palette, app.ports.jobs, app.ports.clock};
}

pack_builder::PackParts pack_builder::parts_of(GuiApp& app) {
  return {shown_session(app), app.jobs,         app.registry,     app,
          app.ports.jobs,     app.ports.picker, app.ports.opener, app.credentials()};
}

}  // namespace tamsel::gui
