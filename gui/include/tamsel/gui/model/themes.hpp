// The theme file `themes.toml`: its records, the built-in text with the six themes, reading it,
// and finding it in the application's folder.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "tamsel/core/result.hpp"

// The one list of a theme's colours, in the file's order: each is a key of a [themes.<id>] table, a
// text field of ThemeDef and a colour of the palette (palette.hpp). `X(name)` is expanded per colour.
#define TAMSEL_THEME_COLORS(X) \
  X(ground)                    \
  X(titlebar)                  \
  X(header)                    \
  X(sidebar)                   \
  X(surface)                   \
  X(actionbar)                 \
  X(input)                     \
  X(ink)                       \
  X(accent)                    \
  X(accent_hover)              \
  X(accent_press)              \
  X(on_accent)                 \
  X(warn)                      \
  X(scrim)

// The one list of the opacities every theme shares, in the file's order: each is a key of the
// [alpha] table, a field of AlphaDef and an opacity of the palette. The table's divider_light, which
// a light theme's palette takes as its divider, comes after them.
#define TAMSEL_THEME_ALPHAS(X) \
  X(divider)                   \
  X(hairline)                  \
  X(row_hover)                 \
  X(btn_hover)                 \
  X(btn_active)                \
  X(text_2)                    \
  X(text_3)                    \
  X(label)                     \
  X(faint)

namespace tamsel::gui {

// Opacities shared by every theme, from the file's [alpha] table.
struct AlphaDef {
#define TAMSEL_ALPHA_FIELD(name) double name = 0;
  TAMSEL_THEME_ALPHAS(TAMSEL_ALPHA_FIELD)
#undef TAMSEL_ALPHA_FIELD
  double divider_light = 0;
  friend bool operator==(const AlphaDef&, const AlphaDef&) = default;
};

// One [themes.<id>] table. Colours stay text until a palette is built.
struct ThemeDef {
  std::string name;
  std::string mode;  // "light" makes a light theme; anything else a dark one
  std::string description;
  std::string desk;
#define TAMSEL_COLOR_TEXT_FIELD(name) std::string name;
  TAMSEL_THEME_COLORS(TAMSEL_COLOR_TEXT_FIELD)
#undef TAMSEL_COLOR_TEXT_FIELD
  double scrim_alpha = 0;
  friend bool operator==(const ThemeDef&, const ThemeDef&) = default;
};

struct ThemesFile {
  std::string default_id;
  bool follow_system = false;  // read and kept; the settings file's switch is the one that counts
  std::string system_light;
  std::string system_dark;
  AlphaDef alpha;
  std::map<std::string, ThemeDef> themes;  // by id, in byte order
  friend bool operator==(const ThemesFile&, const ThemesFile&) = default;
};

namespace theme {

// The six built-in theme ids in the order the built-in text lists them, which is also the order a
// palette falls back through.
inline constexpr std::string_view kBuiltinIds[] = {"tape-room", "studio-white", "console",
                                                   "midnight",  "patch-bay",    "acetate"};

// The built-in text of themes.toml (UTF-8, CRLF line ends).
std::string_view builtin_themes_text();

// The built-in text, read (it always reads).
const ThemesFile& builtin_themes();

// Reads a whole theme text (a byte-order mark at its start is allowed). Fails when it is not TOML,
// lacks a required key, has a value of the wrong type, or holds no theme a palette can be built
// from: neither its `default` nor any of the six built-in ids names a theme it has.
Result<ThemesFile> parse_themes(std::string_view text);

// What loading the theme file did.
struct LoadedThemes {
  ThemesFile themes;
  bool from_file = false;  // false: the built-in themes are in force
};

// Loads `themes.toml` from `folder`: when the file is missing, the folder is created and the
// built-in text written into it (failures ignored); a file that cannot be read or does not parse is
// left alone and the built-in themes are used. No folder: the built-in themes.
LoadedThemes load_themes(const std::optional<std::filesystem::path>& folder);

}  // namespace theme
}  // namespace tamsel::gui
