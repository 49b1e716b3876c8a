#include "tamsel/gui/model/operations.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "features/overview/overview.hpp"
#include "features/session_page/session_loader.hpp"
#include "features/wizard/new_session_wizard.hpp"
#include "tamsel/core/fsutil.hpp"
#include "tamsel/core/timestamp.hpp"
#include "tamsel/gui/model/job_start.hpp"

namespace tamsel::gui {
namespace {

Outcome ok(std::string text, std::optional<std::string> detail = std::nullopt) {
  return {std::move(text), true, std::move(detail)};
}

// The open session is loaded again by the router in this frame; the outcome stays on screen.
void refresh(GuiApp& app) {
  app.opened_path.reset();
  if (app.route.is_session()) app.reopen_keeps_outcome_for = app.route.folder;
}

// The open session is forgotten; the router opens whatever the route names next.
void leave(GuiApp& app) {
  app.opened_path.reset();
  app.opened.reset();
  if (app.route.is_session()) app.reopen_keeps_outcome_for = app.route.folder;
}

// ---- failures

// The error shows as the outcome, inside the dialog the operation was started from.
void show_failure(GuiApp& app, const Error& error, JobDialog from) {
  app.outcome = Outcome{error.chain(), false, std::nullopt, from};
}

// A take fails when the key is gone (among other reasons): the header asks the key store again
// rather than go on saying the key is on this machine.
void take_failed(GuiApp& app, const Error& error, JobDialog from) {
  show_failure(app, error, from);
  if (const auto* project = app.opened_project();
      project != nullptr && app.route.is_session() && app.opened_path == app.route.folder) {
    app.has_key.reset();
    start_key_check(app, *project);
  }
}

// A quiet history check that could not check leaves the outcome on show, and says so in the page's
// problem card instead: signing waits for a check that finds nothing.
void history_check_failed(GuiApp& app, const Error& error, JobDialog from) {
  if (!std::exchange(app.page.check_keeps_outcome, false)) {
    show_failure(app, error, from);
    return;
  }
  if (app.page_cache && app.page.checked_folder == app.page_cache->folder) {
    PageCache& cache = *app.page_cache;
    cache.history_problem = HistoryProblem{error.chain(), error.chain(), cache.files.ledger};
  }
}

void sweep_finished(GuiApp& app, ops::SweepSummary s);

// The sweep never fails: one that broke off sums up what it found, which is lost with it.
void sweep_failed(GuiApp& app, const Error&, JobDialog) {
  sweep_finished(app, ops::SweepSummary{});
}

// ---- successes

void take_signed(GuiApp& app, ops::TakeSignedTexts texts) {
  // The description was for this take: the next one starts empty.
  app.page.take_description.clear();
  if (texts.repaired && app.page.signing_folder) {
    app.page.repaired_save = session_page::RepairedSave{*app.page.signing_folder, *texts.repaired};
  }
  app.outcome = ok(std::move(texts.status), std::move(texts.summary));
  refresh(app);
}

void history_checked(GuiApp& app, core::ChainReport report) {
  Outcome checked{core::verify::summary_line(report), !report.issue.has_value(),
                  core::verify::report_text(report)};
  // The page of the checked session holds on to a problem until a check finds none.
  if (app.page_cache && app.page.checked_folder == app.page_cache->folder) {
    PageCache& cache = *app.page_cache;
    if (report.issue) {
      cache.history_problem =
          HistoryProblem{checked.text, *checked.detail, cache.files.ledger, report.entries_verified};
    } else {
      cache.history_problem.reset();
    }
    refresh_header_identities(app);
  }
  if (!std::exchange(app.page.check_keeps_outcome, false)) app.outcome = std::move(checked);
}

void history_deleted(GuiApp& app) {
  app.outcome = ok("Project deleted.");
  app.route = Route::sessions();
  leave(app);
}

void headline(GuiApp& app, ops::HeadlineDetail shown) {
  app.outcome = ok(std::move(shown.headline), std::move(shown.detail));
  refresh(app);
}

void key_backed_up(GuiApp& app, std::filesystem::path file) {
  app.outcome = ok("Key backed up.", fmt::format("Saved to {}.", core::display_path(file)));
  refresh(app);
}

void key_restored(GuiApp& app, bool already_there) {
  app.outcome = ok(already_there ? "This key was already available; nothing to restore."
                                 : "Key restored. You can keep signing as before.");
  refresh(app);
  app.has_key.reset();
  if (const auto* project = app.opened_project()) {
    start_key_check(app, *project);
  } else {
    app.key_check_rx.reset();
  }
}

void renamed(GuiApp& app, std::string name) {
  app.outcome = ok(fmt::format("Renamed to \u201c{}\u201d.", name));
  refresh(app);
}

void project_files_found(GuiApp& app, std::vector<std::filesystem::path> files) {
  wizard::on_files_scanned(app, std::move(files));
}

void session_created(GuiApp& app, core::InitOutcome created) {
  wizard::on_created(app, created);
  app.outcome = ok("Project created.");
  app.route = Route::session(core::display_path(created.project_dir));
  leave(app);
}

void session_opened(GuiApp& app, session_list::OpenedFolder opened) {
  // A folder the list names as another session: its page says so, and nothing says it opened.
  if (opened.another_session) {
    app.outcome.reset();
  } else {
    app.outcome = ok("Project opened.");
  }
  app.route = Route::session(std::move(opened.folder));
  leave(app);
}

void storage_checked(GuiApp& app, ops::StorageScan scan) {
  const auto& policy = scan.retention_policy;
  app.storage_dialogs.storage_keep_copies = policy.store_blobs;
  app.storage_dialogs.retention_days_text =
      policy.purge_blobs_older_than_days ? std::to_string(*policy.purge_blobs_older_than_days) : "";
  app.storage_dialogs.retention_versions_text =
      policy.always_keep_latest_versions ? std::to_string(*policy.always_keep_latest_versions) : "";
  app.storage_dialogs.storage_scan = std::move(scan);
}

void storage_settings_saved(GuiApp& app) {
  app.outcome = ok("Storage settings saved.");
  app.storage_dialogs.storage_open = false;
  app.storage_dialogs.storage_scan.reset();
  refresh(app);
}

void copies_removed(GuiApp& app, std::uint64_t freed) {
  app.outcome = ok(fmt::format("Removed {}.", core::fsutil::human_size(freed)));
  app.storage_dialogs.remove_copies_open = false;
  app.storage_dialogs.storage_open = false;
  app.storage_dialogs.storage_scan.reset();
  refresh(app);
}

// The viewer shows the preview; nothing changes here.
void certificate_opened(GuiApp&) {}

void evidence_pack_built(GuiApp& app, std::filesystem::path folder) {
  app.outcome = ok(fmt::format("Evidence pack built at {}.", core::display_path(folder)));
  app.pack.pack_open = false;
  app.pack.pack_take_id.reset();
}

void relinked(GuiApp& app, std::string folder) {
  app.outcome = ok("Session re-linked to its new folder.");
  app.route = Route::session(std::move(folder));
  leave(app);
}

void removed_from_list(GuiApp& app) {
  app.outcome = ok("Session removed from your list.");
  app.session_dialogs.remove_session_open = false;
  app.route = Route::sessions();
  leave(app);
}

void sweep_finished(GuiApp& app, ops::SweepSummary s) {
  auto now = app.ports.clock->now();
  now.offset_minutes = 0;
  app.config.last_full_sweep = core::timestamp::format_rfc3339(now);
  save_settings(app);
  overview::refresh_snapshot(app);
  start_watched_sessions_load(app);
  const std::uint64_t total = s.sessions_verified + s.sessions_unreachable;
  const char* noun = total == 1 ? "session" : "sessions";
  if (s.failures.empty() && s.sessions_unreachable == 0) {
    app.outcome = ok(fmt::format("Checked {} {}: all verified.", total, noun));
    return;
  }
  std::string parts;
  if (!s.failures.empty()) parts = fmt::format("{} failed verification", s.failures.size());
  if (s.sessions_unreachable > 0) {
    if (!parts.empty()) parts += ", ";
    parts += fmt::format("{} unreachable", s.sessions_unreachable);
  }
  Outcome out{fmt::format("Checked {} {}: {}.", total, noun, parts), false, std::nullopt};
  if (!s.failures.empty()) {
    std::string detail;
    for (const auto& [name, problem] : s.failures) {
      if (!detail.empty()) detail += '\n';
      detail += name + ": " + problem;
    }
    out.detail = std::move(detail);
  }
  app.outcome = std::move(out);
}

void watcher_toggled(GuiApp& app, bool on) {
  app.outcome = ok(on ? "Background watcher turned on." : "Background watcher turned off.");
  follow_watcher_change(app);
}

// An install or uninstall that failed may still have started or stopped a watcher (one that came up
// later than it was waited for): the screens ask again what runs.
void watcher_toggle_failed(GuiApp& app, const Error& error, JobDialog from) {
  show_failure(app, error, from);
  follow_watcher_change(app);
}

void folder_watch_toggled(GuiApp& app, bool on) {
  app.outcome = ok(on ? "This folder will be watched automatically."
                      : "Automatic watching turned off for this folder.");
  refresh(app);
  start_watched_sessions_load(app);
}

void interval_applied(GuiApp& app, std::uint64_t n) {
  app.outcome =
      ok(n == 0 ? std::string("Signing interval saved. Nothing is watching automatically yet.")
                : fmt::format("Signing interval updated for {} watched session{}.", n, n == 1 ? "" : "s"));
  start_watched_sessions_load(app);
}

// A row: its kind, its running texts, its line after success, its failure and success handlers.
template <typename T>
constexpr Operation<T> row(JobKind kind, std::optional<RunningTexts> running,
                           std::optional<std::string_view> after, typename SuccessHandler<T>::type succeeded,
                           decltype(OperationRow::failed) failed = show_failure) {
  Operation<T> op;
  op.kind = kind;
  op.running = running;
  op.after_success = after;
  op.failed = failed;
  op.succeeded = succeeded;
  return op;
}

constexpr std::optional<RunningTexts> kNoCard = std::nullopt;
constexpr std::optional<std::string_view> kNoLine = std::nullopt;

}  // namespace

namespace operation {

// clang-format off
const Operation<ops::TakeSignedTexts> sign_take = row<ops::TakeSignedTexts>(JobKind::SignTake,
    RunningTexts{"Signing this take…", "sealing the entry with the key on this machine (you can keep working)"},
    "Signed with the key on this machine.", take_signed, take_failed);
const Operation<core::ChainReport> check_history = row<core::ChainReport>(JobKind::CheckHistory,
    RunningTexts{"Checking the history…", "re-reading every entry (you can keep working)"},
    "Nothing was edited or removed after the fact.", history_checked, history_check_failed);
const Operation<void> stop_tracking = row<void>(JobKind::StopTracking,
    RunningTexts{"Stopping tracking…", "removing the signed history from this folder"},
    "The signed history was removed from this folder.", history_deleted);
const Operation<ops::HeadlineDetail> move_to_new_machine = row<ops::HeadlineDetail>(JobKind::MoveToNewMachine,
    RunningTexts{"Moving to a new machine…", "authorizing the new key (you can keep working)"},
    "The new key is now authorized to keep signing.", headline);
const Operation<ops::HeadlineDetail> start_new_key = row<ops::HeadlineDetail>(JobKind::StartNewKey,
    RunningTexts{"Starting a new key…", "recording the new identity (you can keep working)"},
    "This is now part of the visible history.", headline);
const Operation<std::filesystem::path> back_up_key = row<std::filesystem::path>(JobKind::BackUpKey,
    RunningTexts{"Backing up your key…", "encrypting a copy with your passphrase"},
    "Keep it somewhere other than this computer.", key_backed_up);
const Operation<bool> restore_key = row<bool>(JobKind::RestoreKey,
    RunningTexts{"Restoring your key…", "putting it back into this computer's secure storage"},
    "You can keep signing as before.", key_restored);
const Operation<std::string> rename = row<std::string>(JobKind::Rename,
    RunningTexts{"Renaming…", "updating the session's name (you can keep working)"},
    kNoLine, renamed);
const Operation<std::vector<std::filesystem::path>> look_for_project_files =
    row<std::vector<std::filesystem::path>>(JobKind::None, kNoCard, kNoLine, project_files_found);
const Operation<core::InitOutcome> create_session =
    row<core::InitOutcome>(JobKind::None, kNoCard, kNoLine, session_created);
const Operation<session_list::OpenedFolder> open_session =
    row<session_list::OpenedFolder>(JobKind::None, kNoCard, kNoLine, session_opened);
const Operation<ops::StorageScan> check_storage = row<ops::StorageScan>(JobKind::CheckStorage,
    RunningTexts{"Checking storage…", "seeing what's saved and what's eligible to clean up"},
    kNoLine, storage_checked);
const Operation<void> save_storage_settings = row<void>(JobKind::SaveStorageSettings,
    RunningTexts{"Saving storage settings…", "updating this session's retention policy (you can keep working)"},
    "Your storage settings were updated.", storage_settings_saved);
const Operation<std::uint64_t> remove_saved_copies = row<std::uint64_t>(JobKind::RemoveSavedCopies,
    RunningTexts{"Removing saved copies…", "the signed history stays exactly as it was either way"},
    "The eligible copies were removed; the signed history is unchanged.", copies_removed);
const Operation<void> open_certificate = row<void>(JobKind::OpenCertificate,
    RunningTexts{"Opening the certificate…", "generating a preview copy"},
    kNoLine, certificate_opened);
const Operation<std::filesystem::path> build_evidence_pack = row<std::filesystem::path>(JobKind::BuildEvidencePack,
    RunningTexts{"Building the evidence pack…", "copying files, writing the certificate, and signing the folder"},
    "The folder was assembled and signed.", evidence_pack_built);
const Operation<std::string> relink = row<std::string>(JobKind::Relink,
    RunningTexts{"Re-linking this session…", "checking the folder and recording the move"},
    kNoLine, relinked);
const Operation<void> remove_from_list = row<void>(JobKind::RemoveFromList,
    RunningTexts{"Removing from your list…", "the signed history itself is untouched"},
    kNoLine, removed_from_list);
const Operation<ops::SweepSummary> check_everything =
    row<ops::SweepSummary>(JobKind::None, kNoCard, kNoLine, sweep_finished, sweep_failed);
const Operation<bool> toggle_watcher = row<bool>(JobKind::ToggleWatcher,
    RunningTexts{"Updating the background watcher…", "turning it on or off (you can keep working)"},
    kNoLine, watcher_toggled, watcher_toggle_failed);
const Operation<bool> set_auto_watch = row<bool>(JobKind::SetAutoWatch,
    RunningTexts{"Updating automatic watching…", "changing whether this folder signs itself between manual saves"},
    "This folder's automatic-watching setting was updated.", folder_watch_toggled);
const Operation<std::uint64_t> set_signing_interval = row<std::uint64_t>(JobKind::SetSigningInterval,
    RunningTexts{"Updating signing interval…",
                 "applying the new interval to every session that's watching (you can keep working)"},
    kNoLine, interval_applied);
// clang-format on

}  // namespace operation

std::span<const OperationRow* const> all_operations() {
  namespace o = operation;
  static const std::array<const OperationRow*, 22> kAll{
      &o::sign_take,
      &o::check_history,
      &o::stop_tracking,
      &o::move_to_new_machine,
      &o::start_new_key,
      &o::back_up_key,
      &o::restore_key,
      &o::rename,
      &o::look_for_project_files,
      &o::create_session,
      &o::open_session,
      &o::check_storage,
      &o::save_storage_settings,
      &o::remove_saved_copies,
      &o::open_certificate,
      &o::build_evidence_pack,
      &o::relink,
      &o::remove_from_list,
      &o::check_everything,
      &o::toggle_watcher,
      &o::set_auto_watch,
      &o::set_signing_interval,
  };
  return kAll;
}

const OperationRow* operation_of(JobKind kind) {
  if (kind == JobKind::None) return nullptr;
  const auto rows = all_operations();
  const auto found =
      std::find_if(rows.begin(), rows.end(), [&](const OperationRow* r) { return r->kind == kind; });
  return found == rows.end() ? nullptr : *found;
}

std::optional<RunningTexts> running_texts(JobKind kind) {
  const OperationRow* row = operation_of(kind);
  return row != nullptr ? row->running : std::nullopt;
}

std::optional<std::string_view> after_success_text(JobKind kind) {
  const OperationRow* row = operation_of(kind);
  return row != nullptr ? row->after_success : std::nullopt;
}

}  // namespace tamsel::gui
