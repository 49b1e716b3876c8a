// The settings screen's decisions: the theme cards and their miniature previews, the behaviour
// switches (following the desktop's light or dark mode, the sidebar preference, the background
// watcher, the automatic signing interval) and what changing each one does. The screen shows the
// application's own settings (`AppConfig`): they are its state; `Host` saves them and shows a theme.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tamsel/core/result.hpp"
#include "tamsel/gui/model/app_config.hpp"
#include "tamsel/gui/model/host.hpp"
#include "tamsel/gui/model/jobs.hpp"
#include "tamsel/gui/model/palette.hpp"
#include "tamsel/gui/model/themes.hpp"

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

// A card for each of the six built-in ids the theme file has, in picker order; `shown` is the
// palette on screen.
std::vector<ThemeCard> theme_cards(const ThemesFile& themes, const AppConfig& config, const Palette& shown);

// A card clicked: following the desktop ends, and the theme applies and is saved at once.
void pick_theme(AppConfig& config, Host& host, const std::string& id);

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
void set_follow_system(AppConfig& config, Host& host, bool on);
// Kept and saved only.
void set_mark_unsigned(AppConfig& config, Host& host, bool on);

struct WatcherRow {
  bool checking = true;  // no answer yet: "Checking the background watcher…"
  bool on = false;       // as last answered
  bool enabled = false;  // not while any operation runs
  std::string title;
  friend bool operator==(const WatcherRow&, const WatcherRow&) = default;
};
// `answered`: whether the watcher runs, as last answered (none: not yet).
WatcherRow watcher_row(std::optional<bool> answered, const Jobs& jobs);

// The watcher checkbox's hover text. How it is turned on is said as Help says it: a service of the
// desktop session, which asks for no administrator permission.
inline constexpr std::string_view kWatcherHover =
    "Signs takes automatically as you work, between the times you click \u201cSign this take.\u201d It "
    "registers itself as a service of your desktop session; no administrator permission is needed.";

// The watcher checkbox changed to `on`: runs the install or uninstall away from the window. The
// checkbox keeps showing the last answer until a new status check answers. Returns whether it
// started (not while another operation runs).
bool set_watcher(Jobs& jobs, bool on);

struct IntervalChoice {
  std::string_view label;
  std::optional<std::uint32_t> minutes;  // none: as changes happen
};
inline constexpr IntervalChoice kIntervalChoices[] = {
    {"As changes happen", std::nullopt}, {"Daily", 1440}, {"Weekly", 10080}, {"Monthly", 43200}};

bool interval_selected(const AppConfig& config, const IntervalChoice& choice);
// "Automatic signing interval", with "(working…)" while its own operation runs.
std::string interval_title(const Jobs& jobs);
// A chip clicked: the default is saved, then every watched session gets it. Returns whether the
// operation started (not while another one runs; the chips are disabled then).
bool choose_interval(AppConfig& config, Host& host, Jobs& jobs, const IntervalChoice& choice);

// ---- what the operations' results do (their rows in the table of operations name these)

// The watcher was switched: the outcome says which way; whether it runs is asked again.
void on_watcher_switched(Jobs& jobs, Host& host, bool on);
// A switch that failed may still have started or stopped a watcher (one that came up later than it
// was waited for): the failure shows, and whether it runs is asked again.
void on_watcher_switch_failed(Jobs& jobs, Host& host, const Error& error, JobDialog from);
// The interval went to `n` watched sessions: the outcome says so; what the watcher watches is asked
// again.
void on_interval_applied(Jobs& jobs, Host& host, std::uint64_t n);

}  // namespace tamsel::gui::settings
