// The storage dialogs of the session page: "Manage saved files" and, over it, the removal of the
// saved copies its policy lets go.
#pragma once

#include <string>

#include "tamsel/gui/model/gui_app.hpp"

namespace tamsel::gui::storage_dialogs {

// Draws "Manage saved files" while its flag is set, then the removal dialog while its flag is set
// and a storage check is held (without a check its flag is cleared).
void show_storage_dialogs(GuiApp& app, const std::string& folder);

}  // namespace tamsel::gui::storage_dialogs
