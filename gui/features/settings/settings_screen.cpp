/*
 * Turns the application's settings, its themes and the state of the running job into plain values
 * for a view to draw, and carries out what changing a setting does. Nothing here draws or keeps
 * state between calls. A change is written into `AppConfig` before `Host` is called, so the host
 * already finds the new value there. The watcher and the signing interval also go through `Jobs`:
 * one function starts the operation, and an `on_...` function later records its outcome and has
 * `Host` ask again for what may have changed.
 */
#include "features/settings/settings_screen.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "tamsel/gui/model/job_start.hpp"
#include "tamsel/gui/model/themes.hpp"
#include "tamsel/ops/watcher/watcher_control.hpp"

namespace tamsel::gui::settings {
namespace {

// Changes only a to z, whatever the locale; bytes of multi-byte UTF-8 characters pass through as
// they are.
std::string upper_ascii(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : static_cast<char>(c);
  });
  return text;
}

}  // namespace

std::vector<ThemeCard> theme_cards(const ThemesFile& themes, const AppConfig& config, const Palette& shown) {
  std::vector<ThemeCard> cards;
  // The id list sets the order of the cards; an id the theme file lacks is skipped.
  for (std::string_view id : theme::kBuiltinIds) {
    auto it = themes.themes.find(std::string(id));
    if (it == themes.themes.end()) continue;
    ThemeCard c;
    c.id = std::string(id);
    // Points into `themes`, so a card must not outlive the theme file it was made from.
    c.def = &it->second;
    c.preview = theme::resolve_palette(themes, id);
    // Compares the key made from the theme's name with the palette on screen. While the desktop is
    // followed no card is current, so even the theme on screen can be clicked to keep it.
    c.current = !config.follow_system && theme::palette_key(it->second.name) == shown.key;
    c.clickable = !c.current;
    c.mode_label = upper_ascii(it->second.mode);
    c.hover = c.clickable ? "Switch to this theme. Applies immediately, everywhere." : "Currently in use.";
    cards.push_back(std::move(c));
  }
  return cards;
}

void pick_theme(AppConfig& config, Host& host, const std::string& id) {
  config.follow_system = false;
  host.show_theme(id);
}

std::vector<PreviewShape> preview_shapes(const Palette& p) {
  using K = PreviewShape::Kind;
  // The width between x = 38 and x = 216, which is 178: the 0.6 bar ends at 144.8 and the 0.75 bar
  // at 171.5.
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

void set_follow_system(AppConfig& config, Host& host, bool on) {
  config.follow_system = on;
  // Saved for either value of `on`, and before the host looks at the desktop's theme.
  host.save_settings();
  host.follow_desktop_theme();
}

void set_mark_unsigned(AppConfig& config, Host& host, bool on) {
  config.mark_unsigned_in_sidebar = on;
  host.save_settings();
}

WatcherRow watcher_row(std::optional<bool> answered, const Jobs& jobs) {
  WatcherRow r;
  r.checking = !answered.has_value();
  // False also stands for "no answer yet", so `checking` has to be read first.
  r.on = answered.value_or(false);
  r.enabled = !jobs.busy();
  r.title = jobs.busy() && jobs.pending == JobKind::ToggleWatcher
                ? "Run the background watcher (working\u2026)"
                : "Run the background watcher";
  return r;
}

bool set_watcher(Jobs& jobs, bool on) {
  return start_job(jobs, operation::toggle_watcher, NoticePlace::Banner, "switch the background watcher",
                   [on] { return ops::set_watcher_enabled(on); });
}

bool interval_selected(const AppConfig& config, const IntervalChoice& choice) {
  // Two empty values are equal, so "As changes happen" is selected when no interval is set. A
  // stored value outside the choices, such as 60, selects none.
  return config.default_checkpoint_interval_minutes == choice.minutes;
}

std::string interval_title(const Jobs& jobs) {
  return jobs.busy() && jobs.pending == JobKind::SetSigningInterval
             ? "Automatic signing interval (working\u2026)"
             : "Automatic signing interval";
}

bool choose_interval(AppConfig& config, Host& host, Jobs& jobs, const IntervalChoice& choice) {
  // Tested before anything is written, so a refused click leaves the saved default alone.
  if (jobs.busy()) return false;
  config.default_checkpoint_interval_minutes = choice.minutes;
  host.save_settings();
  return start_job(jobs, operation::set_signing_interval, NoticePlace::Banner, "update the signing interval",
                   [minutes = choice.minutes] { return ops::set_signing_interval(minutes); });
}

void on_watcher_switched(Jobs& jobs, Host& host, bool on) {
  jobs.outcome = success(on ? "Background watcher turned on." : "Background watcher turned off.");
  host.watcher_changed();
}

void on_watcher_switch_failed(Jobs& jobs, Host& host, const Error& error, JobDialog from) {
  show_failure(jobs, error, from);
  host.watcher_changed();
}

void on_interval_applied(Jobs& jobs, Host& host, std::uint64_t n) {
  // With `n` = 1 the text ends in "1 watched session.", with 3 in "3 watched sessions."
  jobs.outcome = success(
      n == 0 ? std::string("Signing interval saved. Nothing is watching automatically yet.")
             : fmt::format("Signing interval updated for {} watched session{}.", n, n == 1 ? "" : "s"));
  host.reload_watched_sessions();
}

}  // namespace tamsel::gui::settings
