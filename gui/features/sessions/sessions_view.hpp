// The full session list as the router draws it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tamsel/core/registry.hpp"
#include "tamsel/gui/model/gui_app.hpp"

namespace tamsel::gui::sessions {

// The list of every registered session; returns the folder of a row the user clicked.
std::optional<std::string> show_list(GuiApp& app, const std::vector<core::RegistryEntry>& entries);

}  // namespace tamsel::gui::sessions
