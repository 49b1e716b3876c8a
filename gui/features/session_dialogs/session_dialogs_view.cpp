#include "features/session_dialogs/session_dialogs_view.hpp"

#include <imgui.h>

#include "features/key_dialogs/key_dialogs_view.hpp"
#include "features/session_dialogs/session_dialogs.hpp"
#include "features/storage_dialogs/storage_dialogs_view.hpp"
#include "tamsel/gui/model/texts.hpp"
#include "tamsel/gui/views/dialog_parts.hpp"
#include "tamsel/gui/views/dialogs.hpp"
#include "tamsel/gui/views/style.hpp"

namespace tamsel::gui::session_dialogs {
namespace {

namespace sd = session_dialogs;

void stop_tracking_dialog(GuiApp& app, const std::string& folder, const std::string& display_name) {
  const Palette& p = app.palette;
  auto spec = dialogs::dialog_spec(app.jobs, "dialog.stop_tracking", "Cannot be undone", p.warn,
                                   sd::stop_tracking_title(display_name), 520, JobDialog::StopTracking);
  spec.rule = Stroke{1, fade(p.warn, 0.4)};
  const std::optional<std::size_t> takes = sd::stop_tracking_take_count(app);
  dialogs::dialog_window(
      p, spec,
      [&] {
        dialogs::intro_text(p, sd::stop_tracking_warning(takes), 0.83);
        dialogs::gap(16);
        dialogs::field_label(p, "Type DELETE to confirm");
        dialogs::gap(4);
        widgets::text_field(p, "##stop_tracking.confirm", app.session_dialogs.delete_confirm_text, "DELETE",
                            ImGui::CalcItemWidth());
      },
      [&](widgets::RightToLeft& row) {
        dialogs::action_row(
            p, row, sd::stop_tracking_actions(app.session_dialogs, app.busy()),
            [&app, folder] { sd::start_stop_tracking(app, folder); },
            [&app] { sd::close_stop_tracking(app.session_dialogs); });
      },
      [&app] { sd::close_stop_tracking(app.session_dialogs); });
}

void rename_dialog(GuiApp& app, const std::string& folder) {
  const Palette& p = app.palette;
  auto spec = dialogs::dialog_spec(app.jobs, "dialog.rename", "Rename", p.accent, "Rename this session", 480,
                                   JobDialog::Rename);
  dialogs::dialog_window(
      p, spec,
      [&] {
        dialogs::field_label(p, "Session name");
        dialogs::gap(4);
        widgets::text_field(p, "##rename.name", app.session_dialogs.rename_text, "");
      },
      [&](widgets::RightToLeft& row) {
        dialogs::action_row(
            p, row, sd::rename_actions(app.session_dialogs, app.busy()),
            [&app, folder] { sd::start_rename(app, folder); },
            [&app] { sd::close_rename(app.session_dialogs); });
      },
      [&app] { sd::close_rename(app.session_dialogs); });
}

void remove_session_dialog(GuiApp& app, const std::string& folder) {
  const Palette& p = app.palette;
  auto spec = dialogs::dialog_spec(app.jobs, "dialog.remove_session", "Local list only", fade(p.ink, 0.53),
                                   "Remove this session", 480, JobDialog::RemoveSession);
  spec.body = dialogs::BodyKind::Plain;
  std::optional<std::string> work_id = registered_work_id(app.registry.entries(), folder);
  dialogs::dialog_window(
      p, spec, [&] { dialogs::intro_text(p, sd::kRemoveSessionIntro, 0.83); },
      [&](widgets::RightToLeft& row) {
        dialogs::action_row(
            p, row, sd::remove_session_actions(work_id, app.busy()),
            [&app, work_id] { sd::start_remove_session(app, work_id); },
            [&app] { sd::close_remove_session(app.session_dialogs); });
      },
      [&app] { sd::close_remove_session(app.session_dialogs); });
}

}  // namespace

void show_session_dialogs(GuiApp& app, const std::string& folder) {
  const auto* project = app.opened_project();
  const std::string display_name =
      widgets::session_display_name(project != nullptr ? project->manifest.title : std::nullopt, folder);
  if (app.session_dialogs.stop_tracking_open) stop_tracking_dialog(app, folder, display_name);
  key_dialogs::show_key_dialogs(app.key_dialogs, app.palette, app.jobs, app.registry, app.signing_parts(),
                                app.ports.picker, folder, display_name);
  if (app.session_dialogs.rename_open) rename_dialog(app, folder);
  if (app.session_dialogs.remove_session_open) remove_session_dialog(app, folder);
  storage_dialogs::show_storage_dialogs(app.storage_dialogs, app.palette, app.jobs, app.registry, folder);
}

}  // namespace tamsel::gui::session_dialogs
