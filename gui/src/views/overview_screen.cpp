// The studio overview.
#include "tamsel/gui/views/dialogs.hpp"
#include "tamsel/gui/views/fonts.hpp"
#include "tamsel/gui/views/screens.hpp"
#include "tamsel/gui/views/widgets.hpp"

namespace tamsel::gui::overview {

void heading(GuiApp& app) {
  const Palette& p = app.palette;
  ImGui::Indent(26);
  widgets::section_label("Studio overview", p.accent, 11, p.accent, p.warn);
  // The argument is the wanted distance less the spacing ImGui adds after an item. With the 8
  // points apply_style() sets, it is 3 - 8 = -5.
  dialogs::gap(3 - ImGui::GetStyle().ItemSpacing.y);
  widgets::text(text_style_font(TextStyle::H3), p.ink, "Everything's on the record");
  ImGui::Unindent(26);
}

void body(GuiApp& /*app*/) {}

}  // namespace tamsel::gui::overview
