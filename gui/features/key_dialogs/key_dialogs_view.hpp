// The key dialogs of the session page: back up the key, move to a new machine, start a new key,
// restore from a backup; each drawn while its flag is set.
#pragma once

#include <string>

#include "tamsel/gui/model/gui_app.hpp"

namespace tamsel::gui::key_dialogs {

// Draws the open key dialogs of the session in `folder`, named `display_name`, in this order: move to
// a new machine, new key, back up, restore.
void show_key_dialogs(GuiApp& app, const std::string& folder, const std::string& display_name);

}  // namespace tamsel::gui::key_dialogs
