/*
 * Draws the three dialogs on one shared pattern: a spec with the heading and width, a callback for
 * the body, one for the button row and one for closing. Text fields edit the feature's state in
 * place, and the button row is built from that state and from whether a job is busy. The main
 * button calls the matching start function, which checks the same rule again. No function here
 * reads its dialog's open flag, so the caller decides when to draw it.
 */
#include "features/session_dialogs/session_dialogs_view.hpp"

#include <imgui.h>

#include "features/session_dialogs/session_dialogs.hpp"
#include "tamsel/gui/model/texts.hpp"
#include "tamsel/gui/views/dialog_parts.hpp"
#include "tamsel/gui/views/dialogs.hpp"
#include "tamsel/gui/views/style.hpp"

namespace tamsel::gui::session_dialogs {
namespace {

namespace sd = session_dialogs;

}  // namespace

void show_stop_tracking(SessionDialogsState& state, const Palette& p, Jobs& jobs, RegistryCache& registry,
                        std::shared_ptr<core::CredentialStore> credentials, std::optional<std::size_t> takes,
                        const std::string& folder, const std::string& display_name) {
  auto spec = dialogs::dialog_spec(jobs, "dialog.stop_tracking", "Cannot be undone", p.warn,
                                   sd::stop_tracking_title(display_name), 520, JobDialog::StopTracking);
  spec.rule = Stroke{1, fade(p.warn, 0.4)};
  dialogs::dialog_window(
      p, spec,
      [&] {
        dialogs::intro_text(p, sd::stop_tracking_warning(takes), 0.83);
        dialogs::gap(16);
        dialogs::field_label(p, "Type DELETE to confirm");
        dialogs::gap(4);
        // The field writes straight into the state, where stop_tracking_actions looks for the word
        // that enables the deletion.
        widgets::text_field(p, "##stop_tracking.confirm", state.delete_confirm_text, "DELETE",
                            ImGui::CalcItemWidth());
      },
      [&](widgets::RightToLeft& row) {
        // The main callback owns copies of `credentials` and `folder`, but refers to the state,
        // jobs and registry, which must outlive it.
        dialogs::action_row(
            p, row, sd::stop_tracking_actions(state, jobs.busy()),
            [&state, &jobs, &registry, credentials, folder] {
              sd::start_stop_tracking(state, jobs, registry, credentials, folder);
            },
            [&state] { sd::close_stop_tracking(state); });
      },
      [&state] { sd::close_stop_tracking(state); });
}

void show_rename(SessionDialogsState& state, const Palette& p, Jobs& jobs, RegistryCache& registry,
                 const std::string& folder) {
  auto spec = dialogs::dialog_spec(jobs, "dialog.rename", "Rename", p.accent, "Rename this session", 480,
                                   JobDialog::Rename);
  dialogs::dialog_window(
      p, spec,
      [&] {
        dialogs::field_label(p, "Session name");
        dialogs::gap(4);
        widgets::text_field(p, "##rename.name", state.rename_text, "");
      },
      [&](widgets::RightToLeft& row) {
        // Cancelling and closing both empty the field through close_rename, while "Save" goes
        // through start_rename, which leaves the text.
        dialogs::action_row(
            p, row, sd::rename_actions(state, jobs.busy()),
            [&state, &jobs, &registry, folder] { sd::start_rename(state, jobs, registry, folder); },
            [&state] { sd::close_rename(state); });
      },
      [&state] { sd::close_rename(state); });
}

void show_remove_session(SessionDialogsState& state, const Palette& p, Jobs& jobs, RegistryCache& registry,
                         const std::string& folder) {
  auto spec = dialogs::dialog_spec(jobs, "dialog.remove_session", "Local list only", fade(p.ink, 0.53),
                                   "Remove this session", 480, JobDialog::RemoveSession);
  spec.body = dialogs::BodyKind::Plain;
  // Looked up from the registry on each draw, so the button follows its entries. The click
  // captures the same id that enabled the button; a folder with no id leaves "Remove" disabled.
  std::optional<std::string> work_id = registered_work_id(registry.entries(), folder);
  dialogs::dialog_window(
      p, spec, [&] { dialogs::intro_text(p, sd::kRemoveSessionIntro, 0.83); },
      [&](widgets::RightToLeft& row) {
        dialogs::action_row(
            p, row, sd::remove_session_actions(work_id, jobs.busy()),
            [&jobs, work_id] { sd::start_remove_session(jobs, work_id); },
            [&state] { sd::close_remove_session(state); });
      },
      [&state] { sd::close_remove_session(state); });
}

}  // namespace tamsel::gui::session_dialogs
