// The bars that frame every screen: the header with the logo, the word-mark, the navigation toggles
// and the signing-key state; the footer with the release line; and the About window's content.
#pragma once

#include <imgui.h>

#include "tamsel/gui/model/gui_app.hpp"
#include "tamsel/gui/model/routing.hpp"

namespace tamsel::gui::app {

inline constexpr float kHeaderHeight = 63;
inline constexpr float kFooterHeight = 24;

// The header bar (63 px) at the top of the window; returns which of its buttons were clicked.
// `logo` may be null (a placeholder square is drawn).
HeaderClicks show_header(const GuiApp& app, ImTextureID logo, const Route& start_route);

// The footer bar (24 px) at the bottom of the window.
void show_footer(const GuiApp& app);

// The word-mark alone.
void wordmark(Color ink);

// The About window's content.
void about_content(const Palette& p, ImTextureID logo);

// The About window, while its flag is set.
void show_about(GuiApp& app, ImTextureID logo);

}  // namespace tamsel::gui::app
