// The list of every registered session.
#include "tamsel/gui/views/dialogs.hpp"
#include "tamsel/gui/views/fonts.hpp"
#include "tamsel/gui/views/screens.hpp"
#include "tamsel/gui/views/widgets.hpp"

namespace tamsel::gui::sessions {

std::optional<std::string> show_list(GuiApp& app, const std::vector<core::RegistryEntry>& /*entries*/) {
  const Palette& p = app.palette;
  // With an item spacing of 8 this passes 22 - 8 = 14.
  dialogs::gap(22 - ImGui::GetStyle().ItemSpacing.y);
  ImGui::Indent(26);
  // The label's color is the accent itself, which is how section_label() decides on the ExtraBold
  // face. It also turns the text into capitals.
  widgets::section_label("Your catalog", p.accent, 11, p.accent, p.warn);
  dialogs::gap(3 - ImGui::GetStyle().ItemSpacing.y);
  widgets::text(text_style_font(TextStyle::Heading), p.ink, "Sessions");
  ImGui::Unindent(26);
  return std::nullopt;
}

}  // namespace tamsel::gui::sessions
