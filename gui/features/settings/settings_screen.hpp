// The settings screen's decisions: the theme cards and their miniature previews, the behaviour
// switches (following the desktop's light or dark mode, the sidebar preference, the background
// watcher, the automatic signing interval) and what changing each one does.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tamsel/gui/model/gui_app.hpp"
#include "tamsel/gui/model/palette.hpp"

namespace tamsel::gui::settings {

// ---- theme picker

struct ThemeCard {
  std::string id;
  const ThemeDef* def = nullptr;  // in the application's theme file
  Palette preview;                // the card's own theme
  bool current = false;           // the theme in force (never while following the desktop)
  bool clickable = false;
  std::string mode_label;  // the mode upper-cased: "DARK", "LIGHT"
  std::string hover;
};

// A card for each of the six built-in ids the theme file has, in picker order.
std::vector<ThemeCard> theme_cards(const GuiApp& app);

// A card clicked: following the desktop ends, and the theme applies and is saved at once.
void pick_theme(GuiApp& app, const std::string& id);

// One shape of a miniature preview, on a 220 x 78 unit grid: a fill, an outline drawn inside the
// rectangle, or a 1 px line from (x0, y0) to (x1, y1).
struct PreviewShape {
  enum class Kind { Fill, Outline, Line } kind = Kind::Fill;
  float x0 = 0;
  float y0 = 0;
  float x1 = 0;
  float y1 = 0;
  Color color;
};
inline constexpr float kPreviewUnits = 220;
inline constexpr float kPreviewWidth = 187;
// The shapes of a window in the palette `p`, in paint order.
std::vector<PreviewShape> preview_shapes(const Palette& p);

// ---- behaviour

// Writes the switch and saves the settings; turning it on applies the desktop's theme at once.
void set_follow_system(GuiApp& app, bool on);
// Kept and saved only.
void set_mark_unsigned(GuiApp& app, bool on);

struct WatcherRow {
  bool checking = true;  // no answer yet: "Checking the background watcher…"
  bool on = false;       // as last answered
  bool enabled = false;  // not while any operation runs
  std::string title;
  friend bool operator==(const WatcherRow&, const WatcherRow&) = default;
};
WatcherRow watcher_row(const GuiApp& app);

// The watcher checkbox's hover text. How it is turned on is said as Help says it: a service of the
// desktop session, which asks for no administrator permission.
inline constexpr std::string_view kWatcherHover =
    "Signs takes automatically as you work, between the times you click \u201cSign this take.\u201d It "
    "registers itself as a service of your desktop session; no administrator permission is needed.";

// The watcher checkbox changed to `on`: runs the install or uninstall away from the window. The
// checkbox keeps showing the last answer until a new status check answers. Returns whether it
// started (not while another operation runs).
bool set_watcher(GuiApp& app, bool on);

struct IntervalChoice {
  std::string_view label;
  std::optional<std::uint32_t> minutes;  // none: as changes happen
};
inline constexpr IntervalChoice kIntervalChoices[] = {
    {"As changes happen", std::nullopt}, {"Daily", 1440}, {"Weekly", 10080}, {"Monthly", 43200}};

bool interval_selected(const AppConfig& config, const IntervalChoice& choice);
// "Automatic signing interval", with "(working…)" while its own operation runs.
std::string interval_title(const GuiApp& app);
// A chip clicked: the default is saved, then every watched session gets it. Returns whether the
// operation started (not while another one runs; the chips are disabled then).
bool choose_interval(GuiApp& app, const IntervalChoice& choice);

}  // namespace tamsel::gui::settings
