#include "tamsel/gui/model/operations.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "features/overview/overview.hpp"
#include "features/wizard/new_session_wizard.hpp"
#include "tamsel/core/fsutil.hpp"
#include "tamsel/core/timestamp.hpp"
#include "tamsel/gui/model/job_start.hpp"
#include "tamsel/gui/model/opened_session.hpp"
#include "tamsel/gui/model/session_loader.hpp"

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
  app.jobs.outcome = Outcome{error.chain(), false, std::nullopt, from};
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
    app.page.repaired_save = RepairedSave{*app.page.signing_folder, *texts.repaired};
  }
  app.jobs.outcome = ok(std::move(texts.status), std::move(texts.summary));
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
  if (!std::exchange(app.page.check_keeps_outcome, false)) app.jobs.outcome = std::move(checked);
}

void history_deleted(GuiApp& app) {
  app.jobs.outcome = ok("Project deleted.");
  app.route = Route::sessions();
  leave(app);
}

void headline(GuiApp& app, ops::HeadlineDetail shown) {
  app.jobs.outcome = ok(std::move(shown.headline), std::move(shown.detail));
  refresh(app);
}

void key_backed_up(GuiApp& app, std::filesystem::path file) {
  app.jobs.outcome = ok("Key backed up.", fmt::format("Saved to {}.", core::display_path(file)));
  refresh(app);
}

void key_restored(GuiApp& app, bool already_there) {
  app.jobs.outcome = ok(already_there ? "This key was already available; nothing to restore."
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
  app.jobs.outcome = ok(fmt::format("Renamed to \u201c{}\u201d.", name));
  refresh(app);
}

void project_files_found(GuiApp& app, std::vector<std::filesystem::path> files) {
  wizard::on_files_scanned(app, std::move(files));
}

void session_created(GuiApp& app, core::InitOutcome created) {
  wizard::on_created(app, created);
  app.jobs.outcome = ok("Project created.");
  app.route = Route::session(core::display_path(created.project_dir));
  leave(app);
}

void session_opened(GuiApp& app, session_list::OpenedFolder opened) {
  // A folder the list names as another session: its page says so, and nothing says it opened.
  if (opened.another_session) {
    app.jobs.outcome.reset();
  } else {
    app.jobs.outcome = ok("Project opened.");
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
  app.jobs.outcome = ok("Storage settings saved.");
  app.storage_dialogs.storage_open = false;
  app.storage_dialogs.storage_scan.reset();
  refresh(app);
}

void copies_removed(GuiApp& app, std::uint64_t freed) {
  app.jobs.outcome = ok(fmt::format("Removed {}.", core::fsutil::human_size(freed)));
  app.storage_dialogs.remove_copies_open = false;
  app.storage_dialogs.storage_open = false;
  app.storage_dialogs.storage_scan.reset();
  refresh(app);
}

// The viewer shows the preview; nothing changes here.
void certificate_opened(GuiApp&) {}

void evidence_pack_built(GuiApp& app, std::filesystem::path folder) {
  app.jobs.outcome = ok(fmt::format("Evidence pack built at {}.", core::display_path(folder)));
  app.pack.pack_open = false;
  app.pack.pack_take_id.reset();
}

void relinked(GuiApp& app, std::string folder) {
  app.jobs.outcome = ok("Session re-linked to its new folder.");
  app.route = Route::session(std::move(folder));
  leave(app);
}

void removed_from_list(GuiApp& app) {
  app.jobs.outcome = ok("Session removed from your list.");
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
    app.jobs.outcome = ok(fmt::format("Checked {} {}: all verified.", total, noun));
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
  app.jobs.outcome = std::move(out);
}

void watcher_toggled(GuiApp& app, bool on) {
  app.jobs.outcome = ok(on ? "Background watcher turned on." : "Background watcher turned off.");
  follow_watcher_change(app);
}

// An install or uninstall that failed may still have started or stopped a watcher (one that came up
// later than it was waited for): the screens ask again what runs.
void watcher_toggle_failed(GuiApp& app, const Error& error, JobDialog from) {
  show_failure(app, error, from);
  follow_watcher_change(app);
}

void folder_watch_toggled(GuiApp& app, bool on) {
  app.jobs.outcome = ok(on ? "This folder will be watched automatically."
                           : "Automatic watching turned off for this folder.");
  refresh(app);
  start_watched_sessions_load(app);
}

void interval_applied(GuiApp& app, std::uint64_t n) {
  app.jobs.outcome =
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

constexpr std::optional<RunningTexts> no_card = std::nullopt;
constexpr std::optional<std::string_view> no_line = std::nullopt;

constexpr std::optional<RunningTexts> card(std::string_view title, std::string_view second_line) {
  return RunningTexts{title, second_line};
}

}  // namespace

namespace operation {
#define TAMSEL_GUI_DEFINE_OPERATION(name, Kind, Value, running, after, succeeded, failed) \
  const Operation<Value> name = row<Value>(JobKind::Kind, running, after, succeeded, failed);
TAMSEL_GUI_OPERATIONS(TAMSEL_GUI_DEFINE_OPERATION)
#undef TAMSEL_GUI_DEFINE_OPERATION
}  // namespace operation

std::span<const OperationRow* const> all_operations() {
#define TAMSEL_GUI_LIST_OPERATION(name, ...) &operation::name,
  static const std::array<const OperationRow*, kOperationCount> kAll{
      TAMSEL_GUI_OPERATIONS(TAMSEL_GUI_LIST_OPERATION)};
#undef TAMSEL_GUI_LIST_OPERATION
  return kAll;
}

const OperationRow* operation_of(JobKind kind) {
  // The kinds follow the rows' order.
  const auto index = static_cast<std::size_t>(kind);
  return index < kOperationCount ? all_operations()[index] : nullptr;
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
