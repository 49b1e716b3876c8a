// The typefaces and text sizes of the application, baked into the toolkit's font atlas once at
// start: Archivo in three weights with DejaVu Sans merged in for every character Archivo lacks,
// DejaVu Sans Mono for monospace, at every size the screens use.
#pragma once

#include <imgui.h>

namespace tamsel::gui::assets {

enum class Family { Regular, SemiBold, ExtraBold, Monospace };

// Adds every (family, size) the screens use to `io.Fonts` and builds the atlas; Body becomes the
// default font. Call once, before the first frame.
void install_fonts(ImGuiIO& io);

// The baked font of `family` at `size` px; the nearest baked size when that one was not baked.
ImFont* font(Family family, float size);

}  // namespace tamsel::gui::assets

namespace tamsel::gui {

// The named text styles.
enum class TextStyle { Heading, H3, Title, Row, Entry, Button, Body, Meta, Small, Monospace, Label };

ImFont* text_style_font(TextStyle style);

}  // namespace tamsel::gui
