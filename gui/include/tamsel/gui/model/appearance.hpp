// Which theme is shown: switching to one by id, and following the desktop's light or dark mode
// while the user asked for that.
#pragma once

#include <string_view>

#include "tamsel/gui/model/gui_app.hpp"

namespace tamsel::gui {

// Resolves the palette of `id`, stores `id` as the chosen theme (also when the palette fell back to
// another theme), saves the settings and asks the runner to restyle.
void apply_theme(GuiApp& app, std::string_view id);

// While following is on and the desktop reports a mode, switches to the theme file's light or dark
// theme when it is not the chosen one already. Cheap enough for every frame.
void follow_system_theme(GuiApp& app);

}  // namespace tamsel::gui
