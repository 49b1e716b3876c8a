// The typefaces and text sizes of the application, baked into the toolkit's font atlas: Archivo in
// three weights with DejaVu Sans merged in for every character Archivo lacks, DejaVu Sans Mono for
// monospace, at every size the screens use. Every font bakes the characters of the program's own texts
// from the start. Beyond those, glyphs cost what the screen shows: each character of the data is baked
// only in the fonts that drew it in recent frames, into an atlas of bounded size, on a worker, and
// swapped in between frames; until then it shows as the replacement character for a frame or two.
// When the atlas is full, the glyphs not on screen make room. A character neither bundled font has
// comes from a fallback font of the system, found through fontconfig; characters above U+FFFF, which
// the toolkit cannot bake, are drawn as the replacement character.
#pragma once

#include <imgui.h>

#include <compare>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace tamsel::gui::assets {

enum class Family { Regular, SemiBold, ExtraBold, Monospace };

// A glyph beyond the base characters: a character in one of the atlas's fonts (by the font's place in
// the atlas, the same in every atlas baked).
struct Glyph {
  std::uint16_t font = 0;
  char16_t c = 0;
  friend auto operator<=>(const Glyph&, const Glyph&) = default;
};

// An atlas baked with the base characters and the glyphs asked for, its pixels ready for the renderer.
struct BakedFonts {
  std::unique_ptr<ImFontAtlas> atlas;
  // The glyph ranges of each font (the atlas keeps pointers to them).
  std::vector<std::vector<ImWchar>> ranges;
  // The atlas's fonts, by place.
  std::vector<ImFont*> fonts;
  // The glyphs baked beyond the base characters, and those asked for that no font has (ascending).
  std::vector<Glyph> baked;
  std::vector<Glyph> undrawable;
};

// Bakes an atlas with `glyphs` (ascending) on any thread, while the window draws with the one in use;
// it touches no toolkit context. Its pixels are converted for the renderer here too. A system font
// the toolkit cannot read is left out (its characters become undrawable); the bundled fonts always
// build.
BakedFonts bake_fonts(const std::vector<Glyph>& glyphs);

// After each frame, on the window's thread: ends the frame's count of the glyphs drawn, and when the
// frame drew a character that a font lacks and no bake is under way, gives the glyphs to bake: those
// on screen first, then the ones baked before as long as the atlas has room (the others are evicted).
// The caller bakes them (`bake_fonts`, on a worker) and hands the result to `use_fonts`.
std::optional<std::vector<Glyph>> glyphs_to_bake();

// After a bake that failed (the worker sends no atlas): the glyphs lacking stay so, drawn as the
// replacement character, until a frame draws another one.
void baking_failed();

// Between frames, on the window's thread: makes `baked` the atlas of `io` (its default font Body) and
// returns it; the caller keeps it while it is in use and gives the renderer its texture.
std::unique_ptr<ImFontAtlas> use_fonts(ImGuiIO& io, BakedFonts&& baked);

// Builds `io.Fonts` in place, at once, with the base characters and the glyphs drawn so far (as far
// as they fit), and makes Body the default font: before the first frame of a window that has no
// worker (tests and benchmarks), or whenever such a caller wants what was drawn baked.
void install_fonts(ImGuiIO& io);

// The default font of the atlas in use: Body.
ImFont* default_font();

// The font of `family` at `size` px in the atlas in use; the nearest baked size when that one was not
// baked.
ImFont* font(Family family, float size);

// How many square pixels of atlas the glyphs beyond the base characters may take together (about a
// 2048 x 1024 texture unless set).
void set_glyph_room(std::size_t square_pixels);
std::size_t glyph_room();

}  // namespace tamsel::gui::assets

namespace tamsel::gui {

// The named text styles.
enum class TextStyle { Heading, H3, Title, Row, Entry, Button, Body, Meta, Small, Monospace, Label };

ImFont* text_style_font(TextStyle style);

}  // namespace tamsel::gui
