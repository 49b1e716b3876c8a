// The application object: one plain record with the shell's state, the channels of the running
// operation and of the probes, their answers, and the form state of every screen. Only the window's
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

#include "features/overview/attention.hpp"
#include "features/pack_builder/pack_builder.hpp"
#include "features/session_page/session_loader.hpp"
#include "tamsel/core/credential_store.hpp"
#include "tamsel/core/known_ledgers.hpp"
#include "tamsel/core/result.hpp"
#include "tamsel/core/store.hpp"
#include "tamsel/gui/model/app_config.hpp"
#include "tamsel/gui/model/finished_job.hpp"
#include "tamsel/gui/model/job_kind.hpp"
#include "tamsel/gui/model/palette.hpp"
#include "tamsel/gui/model/ports.hpp"
#include "tamsel/gui/model/project_check_cache.hpp"
#include "tamsel/gui/model/registry_cache.hpp"
#include "tamsel/gui/model/secret_input.hpp"
#include "tamsel/gui/model/themes.hpp"
#include "tamsel/ops/jobs/channel.hpp"
#include "tamsel/ops/keys/signing.hpp"
#include "tamsel/ops/session/storage.hpp"
#include "tamsel/ops/watcher/watcher_control.hpp"

namespace tamsel::gui {

// The screen of the central area.
struct Route {
  enum class Kind { Overview, Settings, Sessions, Session };
  Kind kind = Kind::Overview;
  std::string folder;  // Session only: the session folder as text

  static Route overview() { return {Kind::Overview, {}}; }
  static Route settings() { return {Kind::Settings, {}}; }
  static Route sessions() { return {Kind::Sessions, {}}; }
  static Route session(std::string folder) { return {Kind::Session, std::move(folder)}; }
  [[nodiscard]] bool is_session() const { return kind == Kind::Session; }
  friend bool operator==(const Route&, const Route&) = default;
};

// The dialog an operation was started from. A failure of it is shown inside that dialog while the
// dialog is still open, not only on the screen behind it.
enum class JobDialog : std::uint8_t {
  None,
  Wizard,  // either step of the new-session wizard
  EvidencePack,
  SavedFiles,  // "Manage saved files": its storage check and its saving
  RemoveCopies,
  RemoveSession,
  Backup,
  NewMachine,
  Restore,
  NewKey,
  Rename,
  StopTracking,
  AudioChoice,
};

// The last operation's outcome or a notice: one line, success or not, and an optional longer text.
struct Outcome {
  std::string text;
  bool ok = true;
  std::optional<std::string> detail;
  JobDialog from = JobDialog::None;  // the dialog whose operation gave it
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

// The session the router opened, or the text of the error opening it gave.
using OpenedSession = std::variant<core::OpenedProject, std::string>;

// The session page's dialogs and forms.
struct SessionPageState {
  std::string take_description;
  bool keep_full_copies = false;  // set from the session's store_blobs each time it is opened
  std::vector<std::filesystem::path> new_audio;
  std::vector<bool> new_audio_selected;
  std::optional<std::string> held_description;
  bool new_audio_open = false;
  bool stop_tracking_open = false;
  std::string delete_confirm_text;
  bool move_machine_open = false;
  std::string machine_name;
  bool wipe_old_key = false;
  bool new_key_open = false;
  std::string credit_name;
  bool backup_open = false;
  SecretInput backup_passphrase;
  SecretInput backup_passphrase_confirm;
  bool restore_open = false;
  std::optional<std::filesystem::path> restore_file;
  SecretInput restore_passphrase;
  bool rename_open = false;
  std::string rename_text;
  bool storage_open = false;
  bool storage_keep_copies = false;
  std::string retention_days_text;
  std::string retention_versions_text;
  bool storage_check_asked = false;  // the check of this opening has been started
  bool remove_copies_open = false;
  bool pack_open = false;
  bool remove_session_open = false;
  // The folder of the take being signed from the page, and the last repair such a take made to
  // its session's ledger.
  std::optional<std::string> signing_folder;
  std::optional<project_detail::RepairedSave> repaired_save;
  // The folder of the latest history check started from the page: its report belongs to it.
  std::optional<std::string> checked_folder;
  // That check was started quietly: its report goes to the page's problem card only, and the
  // outcome on show (and the operation that gave it) stay.
  bool check_keeps_outcome = false;
  // The stop-tracking warning's take count, worked out once per opening of the dialog.
  std::optional<std::size_t> stop_tracking_take_count;
  // A session newly opened on the page starts at the top of its scroll area; set by the router,
  // cleared by the page once it has scrolled there.
  bool scroll_to_top = false;
};

// The evidence-pack builder's choices.
struct PackChoices {
  std::optional<std::string> pack_take_id;  // none: the newest entry
  bool pack_include_project_file = true;
  bool pack_include_audio = true;
  bool pack_include_verify_txt = true;
  // The session (work id) the chosen take belongs to: a choice is never carried to another session.
  std::optional<std::string> pack_take_work_id;
  pack_builder::PackViewCache view;
};

// The new-session wizard.
struct NewSessionWizard {
  bool details_open = false;
  bool layout_open = false;
  std::optional<std::filesystem::path> folder;
  std::string name;
  std::string credit;
  bool keep_full_copies = true;
  std::vector<std::filesystem::path> found_project_files;
  std::size_t layout_choice = 0;
  std::string subdirectory_name;
  // Grows whenever the folder changes or the wizard is closed. An operation the wizard starts
  // remembers the generation and folder it was started for; a result that no longer matches them
  // does not touch the wizard.
  std::uint64_t generation = 0;
  std::optional<std::uint64_t> job_generation;
  std::optional<std::filesystem::path> job_folder;
};

// The credential store and the ledger cache, as a job that signs holds them while it runs.
struct SigningParts {
  std::shared_ptr<core::CredentialStore> credentials;
  std::shared_ptr<core::KnownLedgers> ledgers;
  [[nodiscard]] ops::Signing signing() const { return {*credentials, *ledgers}; }
};

// The tabs of the Help window.
enum class HelpTab { App, BackgroundService, Evidence };

struct GuiApp {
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
  // The studio overview's snapshot as last made (shared, so that a frame keeps drawing the one it
  // started with when it is replaced), and the run making the next one.
  std::shared_ptr<const overview::OverviewSnapshot> attention;
  std::optional<ops::Receiver<overview::OverviewSnapshot>> attention_rx;
  std::optional<ops::StorageScan> storage_scan;
  // The registry, read again when its file changes.
  RegistryCache registry;
  // What the session page derives from `opened`, and the read of a session in flight.
  std::optional<PageCache> page_cache;
  SessionLoading session_loading;
  // The health of each registered session, checked again when its files change.
  ProjectCheckCache project_checks;

  // The running operation: present exactly while its one result is awaited ("busy").
  std::optional<ops::Receiver<FinishedJob>> job_rx;
  JobKind pending_job = JobKind::None;
  JobDialog job_dialog = JobDialog::None;  // the dialog the running operation was started from
  // The kind of the operation whose result gave `outcome`; None for notices.
  JobKind finished_job = JobKind::None;
  std::optional<Outcome> outcome;
  bool outcome_on_page = false;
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

  // ---- screens
  SessionPageState page;
  PackChoices pack;
  NewSessionWizard wizard;

  // ---- requests to the runner, cleared by it
  bool repaint_requested = false;  // draw another frame soon
  bool style_dirty = true;         // the palette changed: restyle the toolkit

  [[nodiscard]] bool busy() const { return job_rx.has_value(); }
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
