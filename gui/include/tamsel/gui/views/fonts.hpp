// The typefaces and text sizes of the application, baked into the toolkit's font atlas: Archivo in
// three weights with DejaVu Sans merged in for every character Archivo lacks, DejaVu Sans Mono for
// monospace, at every size the screens use. Only the characters in use are baked: those of the
// program's own texts at start, and each further character of the user's data (names, folders,
// descriptions) once it appears; a character neither bundled font has comes from a fallback font of
// the system, found through fontconfig.
#pragma once

#include <imgui.h>

#include <vector>

namespace tamsel::gui::assets {

enum class Family { Regular, SemiBold, ExtraBold, Monospace };

// Adds every (family, size) the screens use to `atlas` with the characters in use, and builds it.
// Touches no toolkit context: it may run on another thread while no context exists.
void build_fonts(ImFontAtlas& atlas);

// Builds `io.Fonts` as `build_fonts` does and makes Body the default font. Call before the first
// frame, and again between frames whenever `add_characters` asks for it (the renderer's texture
// must then be made again).
void install_fonts(ImGuiIO& io);

// The default font of the atlas last built: Body.
ImFont* default_font();

// Takes note of characters the screens draw (ascending, as a `CharacterSet` holds them). Returns
// whether the atlas lacks one of them that a font of the application or of the system can draw: the
// atlas must then be built again. A character no font has is looked for once and then drawn as the
// replacement character; so is every character above U+FFFF, which the toolkit cannot bake.
bool add_characters(const std::vector<char32_t>& characters);

// The baked font of `family` at `size` px; the nearest baked size when that one was not baked.
ImFont* font(Family family, float size);

}  // namespace tamsel::gui::assets

namespace tamsel::gui {

// The named text styles.
enum class TextStyle { Heading, H3, Title, Row, Entry, Button, Body, Meta, Small, Monospace, Label };

ImFont* text_style_font(TextStyle style);

}  // namespace tamsel::gui
