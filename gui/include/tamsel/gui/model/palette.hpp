// A theme resolved into ready colours: the palette every view paints with.
#pragma once

#include <cstdint>
#include <string_view>

#include "tamsel/gui/model/themes.hpp"

namespace tamsel::gui {

// 8-bit RGBA with premultiplied alpha.
struct Color {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  std::uint8_t a = 255;
  friend bool operator==(const Color&, const Color&) = default;
};

// `c` faded to opacity `a`: each channel times `a`, plus 0.5, truncated and clamped to 0..255.
Color fade(Color c, double a);

// White, opaque.
inline constexpr Color kWhite{255, 255, 255, 255};

struct Palette {
  std::uint64_t key = 0;  // theme::palette_key of the theme's name
  // ground, titlebar, header, …, scrim: the theme's colours (themes.hpp).
#define TAMSEL_PALETTE_COLOR(name) Color name;
  TAMSEL_THEME_COLORS(TAMSEL_PALETTE_COLOR)
#undef TAMSEL_PALETTE_COLOR
  float scrim_alpha = 0;
  // divider, hairline, …, faint: the shared opacities; the divider is the file's divider_light on a
  // light theme.
#define TAMSEL_PALETTE_ALPHA(name) float name = 0;
  TAMSEL_THEME_ALPHAS(TAMSEL_PALETTE_ALPHA)
#undef TAMSEL_PALETTE_ALPHA
  Color success{0x5c, 0xc9, 0x6b, 255};
  bool is_light = false;
  friend bool operator==(const Palette&, const Palette&) = default;
};

namespace theme {

// The palette of theme `id`; when the file has no such theme, of its `default`, else of the first
// of the six built-in ids it has. A file that has none of them (which parse_themes refuses) gives
// the built-in palette of `id`.
Palette resolve_palette(const ThemesFile& themes, std::string_view id);

// SipHash-1-3 with zero keys over the name's bytes followed by one byte 0xFF.
std::uint64_t palette_key(std::string_view name);

// "#rrggbb" (any number of leading "#", an optional "+", up to 32 bits of hexadecimal, of which
// the lower 24 are used). Anything else is opaque black.
Color parse_hex_color(std::string_view text);

// The overlay behind a modal dialog: the scrim colour at scrim_alpha, premultiplied.
Color scrim_color(const Palette& palette);

}  // namespace theme
}  // namespace tamsel::gui
