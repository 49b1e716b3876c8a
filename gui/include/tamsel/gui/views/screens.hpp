// The side panel, called by the frame. The screens of the central area are drawn by their features
// (features/<name>/*_view.hpp); the frame around them never changes when a screen grows.
#pragma once

#include <optional>
#include <string>

#include "tamsel/gui/model/gui_app.hpp"

namespace tamsel::gui::sidebar {

// The side panel's content; returns the folder of a session the user picked.
std::optional<std::string> show_side_panel(GuiApp& app);

}  // namespace tamsel::gui::sidebar
