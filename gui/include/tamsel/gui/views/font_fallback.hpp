// Fonts of this system for the characters the bundled fonts lack (Chinese, Japanese, Korean and
// other scripts in users' names), found through fontconfig.
#pragma once

#include <optional>
#include <string>

namespace tamsel::gui::assets {

// One face of a font file (a collection holds several).
struct FontFile {
  std::string path;
  int index = 0;
  friend bool operator==(const FontFile&, const FontFile&) = default;
  friend auto operator<=>(const FontFile&, const FontFile&) = default;
};

// The style a fallback font is asked for in.
enum class FallbackStyle { Regular, SemiBold, ExtraBold, Monospace };

// The installed scalable font that fontconfig prefers for `c` in `style` (sans-serif at that weight,
// or monospace) among those with a glyph for it; none when no installed font has one. Colour
// (bitmap) fonts are passed over: the atlas draws in one colour.
std::optional<FontFile> find_fallback_font(char32_t c, FallbackStyle style);

}  // namespace tamsel::gui::assets
