#include "features/session_page/moved_folder.hpp"

#include "tamsel/gui/model/gui_app.hpp"
#include "tamsel/gui/model/job_start.hpp"
#include "tamsel/ops/session/relink.hpp"

namespace tamsel::gui::moved_folder {

bool enabled(const GuiApp& app, const std::optional<std::string>& work_id) {
  return !app.busy() && work_id.has_value();
}

bool relocate(GuiApp& app, const std::optional<std::string>& work_id, const std::string& registered_folder) {
  if (!enabled(app, work_id) || app.ports.picker == nullptr) return false;
  auto chosen = app.ports.picker->pick_folder(PickRequest{});
  if (!chosen) return false;
  return start_job(
      app.jobs, operation::relink, NoticePlace::Banner, "re-link this session",
      [parts = app.signing_parts(), folder = *chosen, work_id = *work_id, previous = registered_folder] {
        return ops::relink_session(parts.signing(), folder, work_id, previous);
      });
}

void ask_remove(GuiApp& app, const std::optional<std::string>& work_id) {
  if (!enabled(app, work_id)) return;
  app.session_dialogs.remove_session_open = true;
}

}  // namespace tamsel::gui::moved_folder
