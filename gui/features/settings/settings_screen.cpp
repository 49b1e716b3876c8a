#include "features/settings/settings_screen.hpp"

#include <algorithm>

#include "tamsel/gui/model/appearance.hpp"
#include "tamsel/gui/model/job_start.hpp"
#include "tamsel/gui/model/themes.hpp"
#include "tamsel/ops/watcher/watcher_control.hpp"

namespace tamsel::gui::settings {
namespace {

std::string upper_ascii(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : static_cast<char>(c);
  });
  return text;
}

}  // namespace

std::vector<ThemeCard> theme_cards(const GuiApp& app) {
  std::vector<ThemeCard> cards;
  for (std::string_view id : theme::kBuiltinIds) {
    auto it = app.themes.themes.find(std::string(id));
    if (it == app.themes.themes.end()) continue;
    ThemeCard c;
    c.id = std::string(id);
    c.def = &it->second;
    c.preview = theme::resolve_palette(app.themes, id);
    c.current = !app.config.follow_system && theme::palette_key(it->second.name) == app.palette.key;
    c.clickable = !c.current;
    c.mode_label = upper_ascii(it->second.mode);
    c.hover = c.clickable ? "Switch to this theme. Applies immediately, everywhere." : "Currently in use.";
    cards.push_back(std::move(c));
  }
  return cards;
}

void pick_theme(GuiApp& app, const std::string& id) {
  app.config.follow_system = false;
  apply_theme(app, id);
}

std::vector<PreviewShape> preview_shapes(const Palette& p) {
  using K = PreviewShape::Kind;
  const float content = 216 - 38;
  return {
      {K::Fill, 0, 0, 220, 78, p.ground},
      {K::Outline, 0, 0, 220, 78, fade(p.ink, 0.15)},
      {K::Fill, 0, 0, 220, 12, p.header},
      {K::Fill, 4, 4, 7, 8, p.accent},
      {K::Fill, 11, 4.5f, 41, 7.5f, fade(p.ink, 0.7)},
      {K::Fill, 0, 12, 34, 78, p.sidebar},
      {K::Fill, 3, 16, 31, 22, p.accent},
      {K::Fill, 3, 25, 31, 31, fade(p.ink, 0.3)},
      {K::Fill, 3, 34, 31, 40, fade(p.ink, 0.3)},
      {K::Fill, 38, 16, 38 + content * 0.6f, 21, fade(p.ink, 0.85)},
      {K::Line, 38, 26, 216, 26, fade(p.ink, p.hairline)},
      {K::Fill, 38, 31, 216, 34, fade(p.ink, 0.4)},
      {K::Fill, 38, 38, 38 + content * 0.75f, 41, fade(p.ink, 0.4)},
      {K::Fill, 38, 66, 62, 74, p.accent},
  };
}

void set_follow_system(GuiApp& app, bool on) {
  app.config.follow_system = on;
  save_settings(app);
  follow_system_theme(app);
}

void set_mark_unsigned(GuiApp& app, bool on) {
  app.config.mark_unsigned_in_sidebar = on;
  save_settings(app);
}

WatcherRow watcher_row(const GuiApp& app) {
  WatcherRow r;
  r.checking = !app.watcher_answered.has_value();
  r.on = app.watcher_answered.value_or(false);
  r.enabled = !app.busy();
  r.title = app.busy() && app.jobs.pending == JobKind::ToggleWatcher
                ? "Run the background watcher (working\u2026)"
                : "Run the background watcher";
  return r;
}

bool set_watcher(GuiApp& app, bool on) {
  return start_job(app.jobs, operation::toggle_watcher, NoticePlace::Banner, "switch the background watcher",
                   [on] { return ops::set_watcher_enabled(on); });
}

bool interval_selected(const AppConfig& config, const IntervalChoice& choice) {
  return config.default_checkpoint_interval_minutes == choice.minutes;
}

std::string interval_title(const GuiApp& app) {
  return app.busy() && app.jobs.pending == JobKind::SetSigningInterval
             ? "Automatic signing interval (working\u2026)"
             : "Automatic signing interval";
}

bool choose_interval(GuiApp& app, const IntervalChoice& choice) {
  if (app.busy()) return false;
  app.config.default_checkpoint_interval_minutes = choice.minutes;
  save_settings(app);
  return start_job(app.jobs, operation::set_signing_interval, NoticePlace::Banner,
                   "update the signing interval",
                   [minutes = choice.minutes] { return ops::set_signing_interval(minutes); });
}

}  // namespace tamsel::gui::settings
