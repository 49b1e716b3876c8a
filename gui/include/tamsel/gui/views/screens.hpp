// The screens of the central area and the side panel, each called by the router or the frame. Each
// screen keeps its decisions in the model and draws here; the frame around them never changes when
// a screen grows.
#pragma once

#include <optional>
#include <string>

#include "tamsel/core/registry.hpp"
#include "tamsel/gui/model/gui_app.hpp"

namespace tamsel::gui {

namespace overview {
// The studio overview's heading block and its body (the body sits in a scroll area).
void heading(GuiApp& app);
void body(GuiApp& app);
}  // namespace overview

namespace settings {
// The settings screen's heading block, the rule under it, and its body (in a scroll area); each in the
// page's inset column.
void heading(GuiApp& app);
void heading_rule(GuiApp& app);
void body(GuiApp& app);
}  // namespace settings

namespace sessions {
// The list of every registered session; returns the folder of a row the user clicked.
std::optional<std::string> show_list(GuiApp& app, const std::vector<core::RegistryEntry>& entries);
}  // namespace sessions

namespace session_page {
// The page of the session in `folder` (the router has opened it into `app.opened`).
void show_session_page(GuiApp& app, const std::string& folder);
}  // namespace session_page

namespace sidebar {
// The side panel's content; returns the folder of a session the user picked.
std::optional<std::string> show_side_panel(GuiApp& app);
}  // namespace sidebar

}  // namespace tamsel::gui
