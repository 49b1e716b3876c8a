/*
 * Turns a theme from a themes file into a Palette of ready colours and opacities, and derives
 * faded and scrim colours from it. resolve_palette always ends with some theme, falling back step
 * by step, and unreadable colour texts become opaque black, so a faulty file still gives a usable
 * palette.
 */
#include "tamsel/gui/model/palette.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "tamsel/ops/watcher/pipe_name.hpp"

namespace tamsel::gui {
namespace {

std::uint8_t scale_channel(std::uint8_t v, double a) {
  const double x = static_cast<double>(v) * a + 0.5;
  // Written as a negation so that NaN also gives 0. Both range checks must precede the cast, which
  // is undefined for values that do not fit. For example, 255 at 0.5 gives 128.
  if (!(x > 0)) return 0;
  if (x >= 255) return 255;
  return static_cast<std::uint8_t>(x);
}

const ThemeDef* find_theme(const ThemesFile& themes, std::string_view id) {
  auto it = themes.themes.find(std::string(id));
  return it == themes.themes.end() ? nullptr : &it->second;
}

}  // namespace

// Alpha is scaled along with the colour channels, as premultiplied colours require.
Color fade(Color c, double a) {
  return {scale_channel(c.r, a), scale_channel(c.g, a), scale_channel(c.b, a), scale_channel(c.a, a)};
}

namespace theme {

std::uint64_t palette_key(std::string_view name) {
  std::string bytes(name);
  // The byte 0xFF cannot occur in UTF-8 text, so it marks the end of the name in the hashed bytes.
  bytes.push_back(static_cast<char>(0xFF));
  return ops::pipe_name::siphash13(bytes);
}

Color parse_hex_color(std::string_view text) {
  constexpr Color kBlack{0, 0, 0, 255};
  while (!text.empty() && text.front() == '#') text.remove_prefix(1);
  if (text.empty()) return kBlack;
  if (text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return kBlack;
  std::uint64_t value = 0;
  for (char c : text) {
    int digit = 0;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return kBlack;
    }
    value = value * 16 + static_cast<std::uint64_t>(digit);
    // Checking after each digit keeps the next multiplication by 16 well inside 64 bits, however
    // long the text is.
    if (value > 0xFFFFFFFFull) return kBlack;
  }
  // Only the low 24 bits count: "#1E90FF" gives 30, 144, 255, and an eight-digit text loses its
  // top byte. Short forms are not expanded, so "FFF" gives 0, 15, 255.
  return {static_cast<std::uint8_t>((value >> 16) & 0xFF), static_cast<std::uint8_t>((value >> 8) & 0xFF),
          static_cast<std::uint8_t>(value & 0xFF), 255};
}

Color scrim_color(const Palette& p) {
  const double scaled = std::round(static_cast<double>(p.scrim_alpha) * 255.0);
  const int a = static_cast<int>(std::clamp(std::isnan(scaled) ? 0.0 : scaled, 0.0, 255.0));
  if (a == 0) return {0, 0, 0, 0};
  if (a == 255) return p.scrim;
  // Premultiplies by the rounded alpha: an opacity of 0.5 gives 128, and a channel of 200 becomes
  // 100.
  auto pre = [a](std::uint8_t v) { return static_cast<std::uint8_t>(v * a / 255.0 + 0.5); };
  return {pre(p.scrim.r), pre(p.scrim.g), pre(p.scrim.b), static_cast<std::uint8_t>(a)};
}

Palette resolve_palette(const ThemesFile& themes, std::string_view id) {
  const ThemeDef* def = find_theme(themes, id);
  const ThemesFile* source = &themes;
  if (def == nullptr) def = find_theme(themes, themes.default_id);
  // Reached with def still null only if neither id nor the file's default exists; the first
  // built-in id found wins.
  for (auto builtin : kBuiltinIds) {
    if (def == nullptr) def = find_theme(themes, builtin);
  }
  if (def == nullptr) {
    // Only a file that was never read through parse_themes can get here.
    source = &builtin_themes();
    return resolve_palette(*source, id);
  }
  Palette p;
  p.is_light = def->mode == "light";
  p.key = palette_key(def->name);
#define TAMSEL_COLOR_FROM_TEXT(name) p.name = parse_hex_color(def->name);
  TAMSEL_THEME_COLORS(TAMSEL_COLOR_FROM_TEXT)
#undef TAMSEL_COLOR_FROM_TEXT
  p.scrim_alpha = static_cast<float>(def->scrim_alpha);
  // Opacities belong to the file, not to the theme. The light divider is assigned after the shared
  // ones so that it prevails.
  const AlphaDef& a = source->alpha;
#define TAMSEL_OPACITY(name) p.name = static_cast<float>(a.name);
  TAMSEL_THEME_ALPHAS(TAMSEL_OPACITY)
#undef TAMSEL_OPACITY
  if (p.is_light) p.divider = static_cast<float>(a.divider_light);
  return p;
}

}  // namespace theme
}  // namespace tamsel::gui
