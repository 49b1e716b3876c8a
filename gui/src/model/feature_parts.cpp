// The features' entries for the host that hand a feature's rules the parts of the application they
// work with (the drawing entries are in src/views/feature_entries.cpp).
#include "features/pack_builder/pack_builder.hpp"
#include "tamsel/gui/model/gui_app.hpp"
#include "tamsel/gui/model/opened_session.hpp"

namespace tamsel::gui {

pack_builder::PackParts pack_builder::parts_of(GuiApp& app) {
  return {shown_session(app), app.jobs,         app.registry,     app,
          app.ports.jobs,     app.ports.picker, app.ports.opener, app.credentials()};
}

}  // namespace tamsel::gui
