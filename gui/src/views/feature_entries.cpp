// The features' entries for the host: each unpacks the application object into the state and the
// ports the feature's drawing takes, so that no feature needs to see the application.
#include <optional>
#include <string>

#include "features/key_dialogs/key_dialogs_view.hpp"
#include "features/session_dialogs/session_dialogs.hpp"
#include "features/session_dialogs/session_dialogs_view.hpp"
#include "features/storage_dialogs/storage_dialogs_view.hpp"
#include "tamsel/gui/model/gui_app.hpp"
#include "tamsel/gui/model/texts.hpp"

namespace tamsel::gui {

void session_dialogs::show_session_dialogs(GuiApp& app, const std::string& folder) {
  const auto* project = app.opened_project();
  const std::string display_name =
      widgets::session_display_name(project != nullptr ? project->manifest.title : std::nullopt, folder);
  SessionDialogsState& own = app.session_dialogs;
  if (own.stop_tracking_open) {
    const std::optional<std::size_t> indexed =
        app.page_cache ? std::optional<std::size_t>(app.page_cache->history.take_count) : std::nullopt;
    session_dialogs::show_stop_tracking(own, app.palette, app.jobs, app.registry, app.credentials(),
                                        session_dialogs::stop_tracking_take_count(own, project, indexed),
                                        folder, display_name);
  }
  key_dialogs::show_key_dialogs(app.key_dialogs, app.palette, app.jobs, app.registry, app.signing_parts(),
                                app.ports.picker, folder, display_name);
  if (own.rename_open) session_dialogs::show_rename(own, app.palette, app.jobs, app.registry, folder);
  if (own.remove_session_open) {
    session_dialogs::show_remove_session(own, app.palette, app.jobs, app.registry, folder);
  }
  storage_dialogs::show_storage_dialogs(app.storage_dialogs, app.palette, app.jobs, app.registry, folder);
}

}  // namespace tamsel::gui
