/*
 * Draws one or two buttons inside a single disabled block and passes clicks on to moved_folder,
 * which checks its own conditions again.
 */
#include "features/session_page/moved_folder_view.hpp"

#include "features/session_page/moved_folder.hpp"
#include "tamsel/gui/views/dialogs.hpp"
#include "tamsel/gui/views/widgets.hpp"

namespace tamsel::gui::session_page {

void moved_folder_actions(PageParts& parts, const std::optional<std::string>& work_id,
                          const std::string& folder, bool offer_relocation) {
  const Palette& p = parts.palette;
  // Read once, so the greyed state and both hover texts agree for the whole frame even if the
  // first button starts a job.
  const bool enabled = moved_folder::enabled(parts.jobs, work_id);
  ImGui::BeginDisabled(!enabled);
  if (offer_relocation) {
    if (widgets::secondary_button(p, "Point to a new location").clicked)
      moved_folder::relocate(parts.jobs, parts.picker, parts.signing, work_id, folder);
    if (enabled) widgets::hover_text(moved_folder::kRelocateHover);
    // Item spacing is taken off the wanted 8: with a spacing of 3, gap gets 5.
    dialogs::gap(8 - ImGui::GetStyle().ItemSpacing.y);
  }
  if (widgets::danger_button(p, "Remove this session").clicked)
    moved_folder::ask_remove(parts.session_dialogs, parts.jobs, work_id);
  if (enabled) widgets::hover_text(moved_folder::kRemoveHover);
  ImGui::EndDisabled();
}

}  // namespace tamsel::gui::session_page
