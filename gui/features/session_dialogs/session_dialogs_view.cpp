#include "features/session_dialogs/session_dialogs_view.hpp"

#include <imgui.h>

#include "features/key_dialogs/key_dialogs_view.hpp"
#include "features/session_dialogs/session_dialogs.hpp"
#include "features/session_page/moved_folder.hpp"
#include "features/storage_dialogs/storage_dialogs_view.hpp"
#include "tamsel/gui/model/job_drain.hpp"
#include "tamsel/gui/model/texts.hpp"
#include "tamsel/gui/views/dialog_parts.hpp"
#include "tamsel/gui/views/dialogs.hpp"
#include "tamsel/gui/views/style.hpp"

namespace tamsel::gui::project_detail {
namespace {

namespace sd = session_dialogs;

void stop_tracking_dialog(GuiApp& app, const std::string& folder, const std::string& display_name) {
  const Palette& p = app.palette;
  dialogs::DialogSpec spec;
  spec.id = "dialog.stop_tracking";
  spec.kicker = "Cannot be undone";
  spec.kicker_color = p.warn;
  spec.title = sd::stop_tracking_title(display_name);
  spec.width = 520;
  spec.rule = Stroke{1, fade(p.warn, 0.4)};
  spec.busy = app.busy();
  spec.error = dialog_error(app, JobDialog::StopTracking);
  const std::optional<std::size_t> takes = sd::stop_tracking_take_count(app);
  dialogs::dialog_window(
      p, spec,
      [&] {
        dialogs::intro_text(p, sd::stop_tracking_warning(takes), 0.83);
        dialogs::gap(16);
        dialogs::field_label(p, "Type DELETE to confirm");
        dialogs::gap(4);
        widgets::text_field("##stop_tracking.confirm", app.page.delete_confirm_text, "DELETE",
                            ImGui::CalcItemWidth());
      },
      [&](widgets::RightToLeft& row) {
        dialogs::action_row(
            p, row, sd::stop_tracking_actions(app.page, app.busy()),
            [&app, folder] { sd::start_stop_tracking(app, folder); },
            [&app] { sd::close_stop_tracking(app.page); });
      },
      [&app] { sd::close_stop_tracking(app.page); });
}

void rename_dialog(GuiApp& app, const std::string& folder) {
  const Palette& p = app.palette;
  dialogs::DialogSpec spec;
  spec.id = "dialog.rename";
  spec.kicker = "Rename";
  spec.kicker_color = p.accent;
  spec.title = "Rename this session";
  spec.width = 480;
  spec.busy = app.busy();
  spec.error = dialog_error(app, JobDialog::Rename);
  dialogs::dialog_window(
      p, spec,
      [&] {
        dialogs::field_label(p, "Session name");
        dialogs::gap(4);
        widgets::text_field("##rename.name", app.page.rename_text, "");
      },
      [&](widgets::RightToLeft& row) {
        dialogs::action_row(
            p, row, sd::rename_actions(app.page, app.busy()),
            [&app, folder] { sd::start_rename(app, folder); }, [&app] { sd::close_rename(app.page); });
      },
      [&app] { sd::close_rename(app.page); });
}

void remove_session_dialog(GuiApp& app, const std::string& folder) {
  const Palette& p = app.palette;
  dialogs::DialogSpec spec;
  spec.id = "dialog.remove_session";
  spec.kicker = "Local list only";
  spec.kicker_color = fade(p.ink, 0.53);
  spec.title = "Remove this session";
  spec.width = 480;
  spec.body = dialogs::BodyKind::Plain;
  spec.busy = app.busy();
  spec.error = dialog_error(app, JobDialog::RemoveSession);
  std::optional<std::string> work_id = moved_folder::registered_work_id(app.registry.entries(), folder);
  dialogs::dialog_window(
      p, spec, [&] { dialogs::intro_text(p, sd::kRemoveSessionIntro, 0.83); },
      [&](widgets::RightToLeft& row) {
        dialogs::action_row(
            p, row, sd::remove_session_actions(work_id, app.busy()),
            [&app, work_id] { sd::start_remove_session(app, work_id); },
            [&app] { sd::close_remove_session(app.page); });
      },
      [&app] { sd::close_remove_session(app.page); });
}

}  // namespace

void show_session_dialogs(GuiApp& app, const std::string& folder) {
  const auto* project = app.opened_project();
  const std::string display_name =
      widgets::session_display_name(project != nullptr ? project->manifest.title : std::nullopt, folder);
  if (app.page.stop_tracking_open) stop_tracking_dialog(app, folder, display_name);
  show_key_dialogs(app, folder, display_name);
  if (app.page.rename_open) rename_dialog(app, folder);
  if (app.page.remove_session_open) remove_session_dialog(app, folder);
  show_storage_dialogs(app, folder);
}

}  // namespace tamsel::gui::project_detail
