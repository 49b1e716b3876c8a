// The features' entries for the host: each unpacks the application object into the state and the
// ports the feature's drawing takes, so that no feature needs to see the application.
#include <optional>
#include <string>

#include "features/audio_choice/audio_choice_view.hpp"
#include "features/key_dialogs/key_dialogs_view.hpp"
#include "features/pack_builder/pack_builder_view.hpp"
#include "features/session_dialogs/session_dialogs.hpp"
#include "features/session_dialogs/session_dialogs_view.hpp"
#include "features/session_page/session_page_view.hpp"
#include "features/storage_dialogs/storage_dialogs_view.hpp"
#include "tamsel/gui/model/gui_app.hpp"
#include "tamsel/gui/model/opened_session.hpp"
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

void session_page::show_session_page(GuiApp& app, const std::string& folder) {
  PageParts parts{app.page,
                  app.audio_choice,
                  app.key_dialogs,
                  app.storage_dialogs,
                  app.session_dialogs,
                  app.pack,
                  shown_session(app),
                  app.jobs,
                  app.registry,
                  app.palette,
                  app.ports.clock,
                  app.ports.picker,
                  app.signing_parts(),
                  app.config.default_checkpoint_interval_minutes};
  // The dialogs lie over the session they were opened for: none while it is being read.
  if (draw_session_page(parts, folder) == PageView::Reading) return;
  // The page's dialogs, bottom to top: a later one lies above an earlier one. Each is drawn by the
  // feature that owns it while its flag is set: those that act on the session itself (stop
  // tracking, the key dialogs, rename, removal from the list, saved files, removal of saved copies),
  // then the audio choice, then the evidence pack.
  settle_dialog_flags(app.storage_dialogs, app.pack, shown_session(app));
  session_dialogs::show_session_dialogs(app, folder);
  audio_choice::audio_choice_dialog(
      app.audio_choice, app.palette, app.jobs, folder, [&app, folder](ops::TakeInputs take) {
        return start_sign_take(app.page, shown_session(app), take_start(app), folder, std::move(take));
      });
  pack_builder::evidence_pack_dialog(app.pack, app.palette, pack_builder::parts_of(app), folder);
}

}  // namespace tamsel::gui
