// The session page's dialogs that rename the session, stop tracking it and take it off the list,
// and the one call through which the page draws these and the key and storage dialogs.
#pragma once

#include <string>

#include "tamsel/gui/model/gui_app.hpp"

namespace tamsel::gui::session_dialogs {

// Draws every open dialog of the session page of `folder` that acts on the session itself, in this
// order: stop tracking, move to a new machine, new key, back up, restore, rename, remove from the
// list, manage saved files, remove saved copies. The page calls it after its own content.
void show_session_dialogs(GuiApp& app, const std::string& folder);

}  // namespace tamsel::gui::session_dialogs
