// What the full session list shows while no session is tracked: a short welcome and the two ways to
// begin (a new session in a folder, or a folder that already has a signed history).
#pragma once

#include "tamsel/gui/model/gui_app.hpp"

namespace tamsel::gui::sessions {

// The welcome block, at most 560 px wide.
void empty_state(GuiApp& app);
// "Choose a session folder" and "Open existing".
void empty_state_buttons(GuiApp& app);

}  // namespace tamsel::gui::sessions
