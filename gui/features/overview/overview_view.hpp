// The studio overview as the router draws it: its heading block and its body.
#pragma once

#include "tamsel/gui/model/gui_app.hpp"

namespace tamsel::gui::overview {

// The studio overview's heading block and its body (the body sits in a scroll area).
void heading(GuiApp& app);
void body(GuiApp& app);

}  // namespace tamsel::gui::overview
