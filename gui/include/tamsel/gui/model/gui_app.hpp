// The application object: the shell's state (theme, settings, route, the opened session), the
// channels of the running operation and of the probes, their answers, and the state record of each
// feature that holds state across frames (features/<name>/<name>_state.hpp; the list of sessions and
// the settings screen hold none of their own: they show the shell's). Only the window's
// thread touches it; worker threads see nothing but their own inputs and the sending end of their
// channel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "features/audio_choice/audio_choice_state.hpp"
#include "features/key_dialogs/key_dialogs_state.hpp"
#include "features/overview/overview_state.hpp"
#include "features/pack_builder/pack_builder_state.hpp"
#include "features/session_dialogs/session_dialogs_state.hpp"
#include "features/session_page/session_page_state.hpp"
#include "features/storage_dialogs/storage_dialogs_state.hpp"
#include "features/wizard/new_session_wizard_state.hpp"
#include "tamsel/core/credential_store.hpp"
#include "tamsel/core/known_ledgers.hpp"
#include "tamsel/core/result.hpp"
#include "tamsel/core/store.hpp"
#include "tamsel/gui/model/app_config.hpp"
#include "tamsel/gui/model/finished_job.hpp"
#include "tamsel/gui/model/help_tab.hpp"
#include "tamsel/gui/model/host.hpp"
#include "tamsel/gui/model/job_kind.hpp"
#include "tamsel/gui/model/jobs.hpp"
#include "tamsel/gui/model/palette.hpp"
#include "tamsel/gui/model/ports.hpp"
#include "tamsel/gui/model/project_check_cache.hpp"
#include "tamsel/gui/model/registry_cache.hpp"
#include "tamsel/gui/model/secret_input.hpp"
#include "tamsel/gui/model/session_loader.hpp"
#include "tamsel/gui/model/signing_parts.hpp"
#include "tamsel/gui/model/themes.hpp"
#include "tamsel/ops/jobs/channel.hpp"
#include "tamsel/ops/keys/signing.hpp"
#include "tamsel/ops/session/storage.hpp"
#include "tamsel/ops/watcher/watcher_control.hpp"

namespace tamsel::gui {

// The session the router opened, or the text of the error opening it gave.
using OpenedSession = std::variant<core::OpenedProject, std::string>;

struct GuiApp final : Host {
  Ports ports;
  // What this application's appends know of the ledgers they went to (so that the next append to an
  // unchanged ledger checks only its end); shared with the jobs that append.
  std::shared_ptr<core::KnownLedgers> known_ledgers = std::make_shared<core::KnownLedgers>();

  // ---- shell state
  ThemesFile themes;
  AppConfig config;
  // Where the settings file lives (none: nothing is ever written) and whether it may be written.
  std::optional<std::filesystem::path> config_path;
  bool config_writable = true;
  Palette palette;
  Route route = Route::overview();
  std::optional<OpenedSession> opened;
  std::optional<std::string> opened_path;
  // The registry, read again when its file changes.
  RegistryCache registry;
  // What the session page derives from `opened`, and the read of a session in flight.
  std::optional<PageCache> page_cache;
  SessionLoading session_loading;
  // The health of each registered session, checked again when its files change.
  ProjectCheckCache project_checks;

  // The running operation, its channel and the outcome of the last one: handed to what starts one.
  Jobs jobs;
  // The session folder whose next opening was asked for by a result: that opening keeps the
  // result's outcome on screen.
  std::optional<std::string> reopen_keeps_outcome_for;
  // The opened session whose history check waits until the running operation has finished, and
  // whether that check is a quiet one (start_history_check).
  std::optional<std::string> history_check_due;
  bool history_check_due_quiet = false;

  bool help_open = false;
  bool about_open = false;
  HelpTab help_tab = HelpTab::App;

  // ---- probes: each receiver yields at most one answer
  std::optional<ops::Receiver<Status>> first_run_rx;
  std::optional<ops::Receiver<bool>> watcher_status_rx;
  std::optional<bool> watcher_answered;
  std::optional<ops::Receiver<ops::WatcherSummary>> watched_sessions_rx;
  std::optional<ops::WatcherSummary> watched_sessions;
  std::optional<ops::Receiver<ops::WatcherVersionChecked>> version_check_rx;
  std::optional<ops::Receiver<bool>> key_check_rx;
  std::optional<bool> has_key;
  std::optional<ops::Receiver<bool>> watcher_poll_rx;
  std::optional<bool> watcher_polled;

  // ---- features: the state of each screen and dialog
  OverviewState overview;
  SessionPageState page;
  AudioChoiceState audio_choice;
  KeyDialogsState key_dialogs;
  SessionDialogsState session_dialogs;
  StorageDialogsState storage_dialogs;
  PackBuilderState pack;
  NewSessionWizardState wizard;

  // ---- requests to the runner, cleared by it
  bool repaint_requested = false;  // draw another frame soon
  bool style_dirty = true;         // the palette changed: restyle the toolkit

  [[nodiscard]] bool busy() const { return jobs.busy(); }

  // What the features ask of it (host.hpp).
  [[nodiscard]] const Route& current_route() const override { return route; }
  [[nodiscard]] bool session_on_show() const override;
  void go_to(Route to) override { route = std::move(to); }
  void reload_session() override;
  void leave_session() override;
  void ask_key_again() override;
  void refresh_signers() override;
  void watcher_changed() override;
  void reload_watched_sessions() override;
  void ask_watcher_status() override;
  void open_session(std::string folder) override;
  void save_settings() override;
  void show_theme(std::string_view id) override;
  void follow_desktop_theme() override;
  void repaint() override { repaint_requested = true; }

  // The opened session when it opened, else null.
  [[nodiscard]] const core::OpenedProject* opened_project() const;
  // The ports' credential store, or, when they give none, one that refuses every operation.
  [[nodiscard]] std::shared_ptr<core::CredentialStore> credentials() const;
  // That store and the ledger cache, for a job that signs.
  [[nodiscard]] SigningParts signing_parts() const;
};

// Builds the application object: reads the theme file and the settings from `app_folder` (none:
// built-in themes and defaults, nothing written), resolves the palette, turns the background
// watcher on when this is the very first run (saving `has_launched_before` first) and starts the
// start-up probes of the watcher.
GuiApp make_gui_app(const Ports& ports, const std::optional<std::filesystem::path>& app_folder);

// Saves the settings when the file may be written; a failure is dropped.
void save_settings(GuiApp& app);

}  // namespace tamsel::gui
