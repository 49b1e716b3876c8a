/*
 * Builds the application object at start and holds its session, key and settings actions, most of
 * which hand over to functions that take the whole object. Start-up goes in order: themes and
 * settings are loaded, the palette is resolved from both, and then the first run and the watcher
 * queries are started. Their answers arrive later through the receivers that begin_frame polls.
 */
#include "tamsel/gui/model/gui_app.hpp"

#include "tamsel/gui/model/appearance.hpp"
#include "tamsel/gui/model/opened_session.hpp"
#include "tamsel/gui/model/probes.hpp"
#include "tamsel/gui/model/routing.hpp"

namespace tamsel::gui {

const core::OpenedProject* GuiApp::opened_project() const {
  if (!opened) return nullptr;
  return std::get_if<core::OpenedProject>(&*opened);
}

std::shared_ptr<core::CredentialStore> GuiApp::credentials() const {
  if (ports.credentials) return ports.credentials;
  // Callers get a store object even when the host gave none, so they needn't test for null.
  return std::make_shared<core::NoCredentialStore>();
}

SigningParts GuiApp::signing_parts() const {
  return {credentials(), known_ledgers};
}

// Clears only opened_path, so `opened` still holds the project while session_on_show() turns
// false; leave_session drops both.
void GuiApp::reload_session() {
  opened_path.reset();
  if (route.is_session()) reopen_keeps_outcome_for = route.folder;
}

void GuiApp::leave_session() {
  opened_path.reset();
  opened.reset();
  if (route.is_session()) reopen_keeps_outcome_for = route.folder;
}

void GuiApp::ask_key_again() {
  has_key.reset();
  if (const auto* project = opened_project()) {
    start_key_check(*this, *project);
  } else {
    // With no project open, dropping the receiver keeps a late answer about an earlier one from
    // setting has_key.
    key_check_rx.reset();
  }
}

void GuiApp::refresh_signers() {
  refresh_header_identities(*this);
}

void GuiApp::watcher_changed() {
  follow_watcher_change(*this);
}

void GuiApp::reload_watched_sessions() {
  start_watched_sessions_load(*this);
}

bool GuiApp::session_on_show() const {
  return opened_project() != nullptr && route.is_session() && opened_path == route.folder;
}

void GuiApp::ask_watcher_status() {
  start_watcher_status_query(*this);
}

void GuiApp::open_session(std::string folder) {
  show_session(*this, std::move(folder));
}

void GuiApp::save_settings() {
  gui::save_settings(*this);
}

void GuiApp::show_theme(std::string_view id) {
  apply_theme(*this, id);
}

void GuiApp::follow_desktop_theme() {
  follow_system_theme(*this);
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
    // Set and saved before the first run starts, so that once the save has succeeded, a later
    // start doesn't repeat it even if this one is cut short.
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
  // False when an unusable settings file couldn't be moved aside; changes then last only as long
  // as the application runs.
  if (!app.config_writable) return;
  (void)settings::save_app_config(app.config_path, app.config);
}

}  // namespace tamsel::gui
