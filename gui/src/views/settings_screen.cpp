// The settings screen.
#include <algorithm>

#include "tamsel/gui/views/dialogs.hpp"
#include "tamsel/gui/views/fonts.hpp"
#include "tamsel/gui/views/screens.hpp"
#include "tamsel/gui/views/widgets.hpp"

namespace tamsel::gui::settings {

void heading(GuiApp& app) {
  const Palette& p = app.palette;
  ImGui::Indent(26);
  // The color is compared with accent and warn in section_label(); a faded ink that equals neither
  // gives the Regular face.
  widgets::section_label("Settings", fade(p.ink, 0.53), 11, p.accent, p.warn);
  dialogs::gap(3 - ImGui::GetStyle().ItemSpacing.y);
  widgets::text(text_style_font(TextStyle::H3), p.ink, "Appearance");
  ImGui::Unindent(26);
}

void second_block(GuiApp& app) {
  const Palette& p = app.palette;
  // The cap keeps the opacity from passing 1.0: a text_3 of 0.95 gives 1.03 and is held at 1.0.
  // The last argument wraps the text at the window's edge.
  widgets::text(
      text_style_font(TextStyle::Body), fade(p.ink, std::min(p.text_3 + 0.08, 1.0)),
      "Six looks, one layout. Structure, spacing and type never change; only the ground you're working "
      "on and the color that marks what matters.",
      true);
}

void body(GuiApp& /*app*/) {}

}  // namespace tamsel::gui::settings
