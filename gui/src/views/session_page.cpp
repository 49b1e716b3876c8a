// The page of one session.
#include <variant>

#include "tamsel/gui/model/moved_folder.hpp"
#include "tamsel/gui/model/texts.hpp"
#include "tamsel/gui/views/audio_choice_dialog.hpp"
#include "tamsel/gui/views/dialogs.hpp"
#include "tamsel/gui/views/evidence_pack_dialog.hpp"
#include "tamsel/gui/views/fonts.hpp"
#include "tamsel/gui/views/moved_folder_actions.hpp"
#include "tamsel/gui/views/screens.hpp"
#include "tamsel/gui/views/session_dialogs.hpp"
#include "tamsel/gui/views/widgets.hpp"

namespace tamsel::gui::project_detail {

void show_session_page(GuiApp& app, const std::string& folder) {
  const Palette& p = app.palette;
  dialogs::gap(20 - ImGui::GetStyle().ItemSpacing.y);
  ImGui::Indent(26);
  // The project can be null, for instance when the folder did not open. The name is then worked
  // out from the folder alone.
  const auto* project = app.opened_project();
  const std::string name =
      widgets::session_display_name(project != nullptr ? project->manifest.title : std::nullopt, folder);
  widgets::text(text_style_font(TextStyle::Title), p.ink, name);
  widgets::text(text_style_font(TextStyle::Monospace), fade(p.ink, 0.48), folder);
  // `opened` is empty or holds one of several alternatives; the string one is the reason the
  // folder could not be opened.
  if (app.opened && std::holds_alternative<std::string>(*app.opened)) {
    widgets::text(text_style_font(TextStyle::Body), p.warn, "Can't find this session's folder.");
    // Has to follow the warning directly, since hover_text() tests the item submitted last.
    widgets::hover_text(std::get<std::string>(*app.opened));
    dialogs::gap(16 - ImGui::GetStyle().ItemSpacing.y);
    moved_folder_actions(app, moved_folder::registered_work_id(app.registry.entries(), folder), folder);
  }
  ImGui::Unindent(26);

  // The dialogs come after the unindent and outside the branch above, so they are run even when
  // the folder was not found.
  show_session_dialogs(app, folder);
  audio_choice_dialog(app, folder);
  evidence_pack_dialog(app, folder);
}

}  // namespace tamsel::gui::project_detail
