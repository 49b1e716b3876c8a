/*
 * Switches the palette to a chosen theme, saves the choice and asks for a restyle and repaint; the
 * desktop's light or dark mode can drive the same switch.
 */
#include "tamsel/gui/model/appearance.hpp"

namespace tamsel::gui {

void apply_theme(GuiApp& app, std::string_view id) {
  app.palette = theme::resolve_palette(app.themes, id);
  app.config.theme_id = std::string(id);
  save_settings(app);
  app.style_dirty = true;
  app.repaint_requested = true;
}

void follow_system_theme(GuiApp& app) {
  if (!app.config.follow_system || app.ports.system_theme == nullptr) return;
  const SystemMode mode = app.ports.system_theme->mode();
  if (mode == SystemMode::Unknown) return;
  const std::string& wanted = mode == SystemMode::Light ? app.themes.system_light : app.themes.system_dark;
  // begin_frame comes here for each frame; without this comparison the settings would be saved
  // every time.
  if (wanted != app.config.theme_id) apply_theme(app, std::string(wanted));
}

}  // namespace tamsel::gui
