// One frame of the application: everything the background finished is taken in, then the window is
// laid out: footer, header, side panel, the central area chosen by the route, and the dialogs.
#pragma once

#include <imgui.h>

#include "tamsel/gui/model/gui_app.hpp"

namespace tamsel::gui::app {

inline constexpr float kSidePanelWidth = 236;

// What the runner uploaded for the views.
struct FrameResources {
  ImTextureID logo = nullptr;
};

// The application's only per-frame entry, between the toolkit's NewFrame and Render.
void update(GuiApp& app, const FrameResources& resources);

// The central area: the outcome banner, then the screen of the current route.
void show_central_panel(GuiApp& app);

}  // namespace tamsel::gui::app
