#include "tamsel/gui/model/gui_app.hpp"

#include "tamsel/gui/model/job_start.hpp"

namespace tamsel::gui {

const core::OpenedProject* GuiApp::opened_project() const {
  if (!opened) return nullptr;
  return std::get_if<core::OpenedProject>(&*opened);
}

std::shared_ptr<core::CredentialStore> GuiApp::credentials() const {
  if (ports.credentials) return ports.credentials;
  return std::make_shared<core::NoCredentialStore>();
}

SigningParts GuiApp::signing_parts() const {
  return {credentials(), known_ledgers};
}

GuiApp make_gui_app(const Ports& ports, const std::optional<std::filesystem::path>& app_folder) {
  GuiApp app;
  app.ports = ports;
  app.jobs.launcher = ports.jobs;
  app.themes = theme::load_themes(app_folder).themes;
  if (app_folder) app.config_path = *app_folder / "config.json";
  auto loaded = settings::load_app_config(app.config_path);
  // An unusable file was set aside: the user hears of it once, in the outcome line.
  if (auto notice = settings::load_notice(loaded, app.config_path)) {
    app.jobs.outcome = Outcome{std::move(*notice), false, std::nullopt};
    app.jobs.outcome_on_page = false;
  }
  app.config = std::move(loaded.config);
  app.config_writable = loaded.writable;
  app.palette = theme::resolve_palette(app.themes, app.config.theme_id);
  app.style_dirty = true;

  if (!app.config.has_launched_before) {
    app.config.has_launched_before = true;
    save_settings(app);
    start_first_run(app);
  }
  start_watcher_status_query(app);
  start_watched_sessions_load(app);
  start_watcher_version_check(app);
  return app;
}

void save_settings(GuiApp& app) {
  if (!app.config_writable) return;
  (void)settings::save_app_config(app.config_path, app.config);
}

}  // namespace tamsel::gui
