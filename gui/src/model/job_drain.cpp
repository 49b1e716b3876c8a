#include "tamsel/gui/model/job_drain.hpp"

#include <fmt/format.h>

#include <string>
#include <type_traits>
#include <utility>

#include "features/overview/overview.hpp"
#include "features/wizard/new_session_wizard.hpp"
#include "tamsel/core/fsutil.hpp"
#include "tamsel/core/timestamp.hpp"
#include "tamsel/core/verify.hpp"
#include "tamsel/gui/model/job_start.hpp"

namespace tamsel::gui {
namespace {

using J = ops::JobResult;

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

void sweep_finished(GuiApp& app, const ops::SweepSummary& s) {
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

struct Apply {
  GuiApp& app;

  void operator()(J::TakeSigned& j) {
    // The description was for this take: the next one starts empty.
    app.page.take_description.clear();
    if (j.result->repaired && app.page.signing_folder) {
      app.page.repaired_save = project_detail::RepairedSave{*app.page.signing_folder, *j.result->repaired};
    }
    app.outcome = ok(std::move(j.result->status), std::move(j.result->summary));
    refresh(app);
  }
  void operator()(J::HistoryChecked& j) {
    const core::ChainReport& report = *j.result;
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
  void operator()(J::HistoryDeleted&) {
    app.outcome = ok("Project deleted.");
    app.route = Route::sessions();
    leave(app);
  }
  void operator()(J::KeyRotated& j) { headline(j.result); }
  void operator()(J::IdentityRecovered& j) { headline(j.result); }
  void operator()(J::KeyBackedUp& j) {
    app.outcome = ok("Key backed up.", fmt::format("Saved to {}.", core::display_path(*j.result)));
    refresh(app);
  }
  void operator()(J::KeyRestored& j) {
    app.outcome = ok(*j.result ? "This key was already available; nothing to restore."
                               : "Key restored. You can keep signing as before.");
    refresh(app);
    app.has_key.reset();
    if (const auto* project = app.opened_project()) {
      start_key_check(app, *project);
    } else {
      app.key_check_rx.reset();
    }
  }
  void operator()(J::Renamed& j) {
    app.outcome = ok(fmt::format("Renamed to \u201c{}\u201d.", *j.result));
    refresh(app);
  }
  void operator()(J::DawFilesScanned& j) { wizard::on_files_scanned(app, std::move(*j.result)); }
  void operator()(J::ProjectCreated& j) {
    wizard::on_created(app, *j.result);
    app.outcome = ok("Project created.");
    app.route = Route::session(core::display_path(j.result->project_dir));
    leave(app);
  }
  void operator()(J::ProjectAdded& j) {
    app.outcome = ok("Project opened.");
    app.route = Route::session(std::move(*j.result));
    leave(app);
  }
  void operator()(J::StorageScanned& j) {
    const auto& policy = j.result->retention_policy;
    app.page.storage_keep_copies = policy.store_blobs;
    app.page.retention_days_text =
        policy.purge_blobs_older_than_days ? std::to_string(*policy.purge_blobs_older_than_days) : "";
    app.page.retention_versions_text =
        policy.always_keep_latest_versions ? std::to_string(*policy.always_keep_latest_versions) : "";
    app.storage_scan = std::move(*j.result);
  }
  void operator()(J::StorageSettingsSaved&) {
    app.outcome = ok("Storage settings saved.");
    app.page.storage_open = false;
    app.storage_scan.reset();
    refresh(app);
  }
  void operator()(J::CopiesRemoved& j) {
    app.outcome = ok(fmt::format("Removed {}.", core::fsutil::human_size(*j.result)));
    app.page.remove_copies_open = false;
    app.page.storage_open = false;
    app.storage_scan.reset();
    refresh(app);
  }
  void operator()(J::CertificatePreviewOpened&) {}
  void operator()(J::EvidencePackBuilt& j) {
    app.outcome = ok(fmt::format("Evidence pack built at {}.", core::display_path(*j.result)));
    app.page.pack_open = false;
    app.pack.pack_take_id.reset();
  }
  void operator()(J::SessionRelinked& j) {
    app.outcome = ok("Session re-linked to its new folder.");
    app.route = Route::session(std::move(*j.result));
    leave(app);
  }
  void operator()(J::SessionRemoved&) {
    app.outcome = ok("Session removed from your list.");
    app.page.remove_session_open = false;
    app.route = Route::sessions();
    leave(app);
  }
  void operator()(J::SweepFinished& j) { sweep_finished(app, j.summary); }
  void operator()(J::WatcherToggled& j) {
    app.outcome = ok(*j.result ? "Background watcher turned on." : "Background watcher turned off.");
    start_watcher_status_query(app);
    start_watched_sessions_load(app);
  }
  void operator()(J::FolderWatchToggled& j) {
    app.outcome = ok(*j.result ? "This folder will be watched automatically."
                               : "Automatic watching turned off for this folder.");
    refresh(app);
    start_watched_sessions_load(app);
  }
  void operator()(J::IntervalApplied& j) {
    const std::uint64_t n = *j.result;
    app.outcome =
        ok(n == 0 ? std::string("Signing interval saved. Nothing is watching automatically yet.")
                  : fmt::format("Signing interval updated for {} watched session{}.", n, n == 1 ? "" : "s"));
    start_watched_sessions_load(app);
  }

  void headline(Result<ops::HeadlineDetail>& r) {
    app.outcome = ok(std::move(r->headline), std::move(r->detail));
    refresh(app);
  }
};

// The error a failed operation carries, if it failed.
template <typename Kind>
const Error* error_of(const Kind& kind) {
  if constexpr (std::is_same_v<Kind, J::SweepFinished>) {
    return nullptr;
  } else {
    return kind.result.ok() ? nullptr : &kind.result.error();
  }
}

// What a failed operation starts besides showing its error.
template <typename Kind>
void failed(GuiApp& app, const Kind&) {
  // A take fails when the key is gone (among other reasons): the header asks the key store again
  // rather than go on saying the key is on this machine.
  if constexpr (std::is_same_v<Kind, J::TakeSigned>) {
    if (const auto* project = app.opened_project();
        project != nullptr && app.route.is_session() && app.opened_path == app.route.folder) {
      app.has_key.reset();
      start_key_check(app, *project);
    }
  }
}

// A quiet history check that could not check leaves the outcome on show, and says so in the page's
// problem card instead: signing waits for a check that finds nothing.
template <typename Kind>
bool quiet_check_failed(GuiApp& app, const Kind&, const Error& error) {
  if constexpr (std::is_same_v<Kind, J::HistoryChecked>) {
    if (!std::exchange(app.page.check_keeps_outcome, false)) return false;
    if (app.page_cache && app.page.checked_folder == app.page_cache->folder) {
      PageCache& cache = *app.page_cache;
      cache.history_problem = HistoryProblem{error.chain(), error.chain(), cache.files.ledger};
    }
    return true;
  } else {
    return false;
  }
}

// Polls one probe: its answer, when there is one, goes to `use` and the receiver is dropped.
template <typename T, typename Use>
void poll(GuiApp& app, std::optional<ops::Receiver<T>>& rx, Use&& use) {
  if (!rx) return;
  auto answer = rx->try_recv();
  if (!answer) return;
  rx.reset();
  app.repaint_requested = true;
  use(std::move(*answer));
}

}  // namespace

void drain_job_results(GuiApp& app) {
  if (!app.job_rx) return;
  auto result = app.job_rx->try_recv();
  if (!result) return;
  app.job_rx.reset();
  // A quiet history check leaves the outcome on show, and the operation that gave it, as they were.
  const bool quiet = app.pending_job == JobKind::CheckHistory && app.page.check_keeps_outcome;
  if (!quiet) app.finished_job = app.pending_job;
  app.pending_job = JobKind::None;
  const JobDialog from = std::exchange(app.job_dialog, JobDialog::None);
  app.registry.invalidate();
  app.project_checks.invalidate();
  apply_job_result(app, std::move(*result), from);
  app.repaint_requested = true;
}

void apply_job_result(GuiApp& app, ops::JobResult result, JobDialog from) {
  std::visit(
      [&](auto& kind) {
        if (const Error* e = error_of(kind)) {
          if (quiet_check_failed(app, kind, *e)) return;
          app.outcome = Outcome{e->chain(), false, std::nullopt, from};
          failed(app, kind);
          return;
        }
        Apply{app}(kind);
      },
      result.value);
}

std::optional<std::string> dialog_error(const GuiApp& app, JobDialog dialog) {
  if (dialog == JobDialog::None || app.busy() || !app.outcome) return std::nullopt;
  const Outcome& o = *app.outcome;
  if (o.ok || o.from != dialog) return std::nullopt;
  return o.text;
}

void poll_probes(GuiApp& app) {
  poll(app, app.key_check_rx, [&](bool v) { app.has_key = v; });
  poll(app, app.watcher_poll_rx, [&](bool v) { app.watcher_polled = v; });
  poll(app, app.watcher_status_rx, [&](bool v) { app.watcher_answered = v; });
  poll(app, app.watched_sessions_rx, [&](ops::WatcherSummary v) { app.watched_sessions = std::move(v); });
  poll(app, app.version_check_rx, [&](ops::WatcherVersionChecked) { start_watcher_status_query(app); });
  poll(app, app.first_run_rx, [&](Status turned_on) {
    if (turned_on.ok()) {
      app.outcome = Outcome{"Background watcher turned on.", true, "Turn it off anytime in Settings."};
    } else {
      app.outcome = Outcome{std::move(turned_on).error().chain(), false, std::nullopt};
    }
    app.outcome_on_page = false;
    start_watcher_status_query(app);
    // What the watcher watches, now that one may run: the overview's card shows it.
    start_watched_sessions_load(app);
  });
}

}  // namespace tamsel::gui
