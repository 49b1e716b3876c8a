// The two windows of the new-session wizard, drawn while their flags are set: step 1 (folder, name,
// credit, full copies) and step 2 (one shared session, or one file in a subfolder of its own).
#pragma once

#include <string>
#include <string_view>

#include "tamsel/gui/model/gui_app.hpp"
#include "tamsel/gui/views/widgets.hpp"

namespace tamsel::gui::wizard {

// Both steps' windows; the side panel calls this every frame.
void show_windows(GuiApp& app);

// Step 1's body and action row.
void step_details(GuiApp& app);
void details_buttons(GuiApp& app, widgets::RightToLeft& row);
// Step 2's body and action row.
void step_layout(GuiApp& app);
void layout_buttons(GuiApp& app, widgets::RightToLeft& row);

// One choice card, as wide as the available width and 58 px high; returns whether it was clicked.
bool option_card(const Palette& p, const char* id, bool selected, std::string_view title,
                 std::string_view subtitle);

}  // namespace tamsel::gui::wizard
