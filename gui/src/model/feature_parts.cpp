// The features' entries for the host that hand a feature's rules the parts of the application they
// work with (the drawing entries are in src/views/feature_entries.cpp).
#include <string>

#include "features/pack_builder/pack_builder.hpp"
#include "tamsel/gui/model/gui_app.hpp"
#include "tamsel/gui/model/opened_session.hpp"

namespace tamsel::gui {

pack_builder::PackParts pack_builder::parts_of(GuiApp& app) {
  const core::OpenedProject* project = app.opened_project();
  std::string last_hash;
  if (project != nullptr && !project->entries.empty()) {
    last_hash = project->entries.back().entry_hash;
  } else if (app.page_cache) {
    last_hash = app.page_cache->history.last_entry_hash;
  }
  return {project, shown_entries(app), std::move(last_hash), app.jobs,         app.registry,
          app,     app.ports.jobs,     app.ports.picker,     app.ports.opener, app.credentials()};
}

}  // namespace tamsel::gui
