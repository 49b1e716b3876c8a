// The settings screen as the router draws it: its heading block, the rule under it, and its body.
#pragma once

#include "tamsel/gui/model/gui_app.hpp"

namespace tamsel::gui::settings {

// The settings screen's heading block, the rule under it, and its body (in a scroll area); each in the
// page's inset column.
void heading(GuiApp& app);
void heading_rule(GuiApp& app);
void body(GuiApp& app);

}  // namespace tamsel::gui::settings
