// The toolkit's look: spacing and sizes set once, colours from the palette.
#pragma once

#include <imgui.h>

#include "tamsel/gui/model/palette.hpp"

namespace tamsel::gui {

// A palette colour for the toolkit, which blends with straight alpha: the premultiplied channels
// are divided by alpha once here. to_u32 also applies the style's current alpha, so that what a
// disabled area paints is faded like the toolkit's own widgets.
ImU32 to_u32(Color c);
ImVec4 to_vec4(Color c);

namespace app {
// Spacing, padding, margins and scroll bars; fixed in every theme.
void apply_style(ImGuiStyle& style);
}  // namespace app

namespace theme {
// Rewrites the style's colours from the palette; sizes and spacing are left alone.
void apply_theme_to_style(ImGuiStyle& style, const Palette& palette);
}  // namespace theme

}  // namespace tamsel::gui
