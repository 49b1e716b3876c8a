// What the full session list shows while no session is tracked: a short welcome and the two ways to
// begin (a new session in a folder, or a folder that already has a signed history).
#pragma once

#include "features/sessions/sessions_view.hpp"

namespace tamsel::gui::sessions {

// The welcome block, at most 560 px wide.
void empty_state(ListParts& parts);
// "Choose a session folder" and "Open existing".
void empty_state_buttons(ListParts& parts);

}  // namespace tamsel::gui::sessions
