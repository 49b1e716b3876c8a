#include "features/session_page/session_results.hpp"

#include <utility>

namespace tamsel::gui::session_page {

void on_take_signed(SessionPageState& page, Jobs& jobs, Host& host, ops::TakeSignedTexts texts) {
  page.take_description.clear();
  if (texts.repaired && page.signing_folder) {
    page.repaired_save = RepairedSave{*page.signing_folder, *texts.repaired};
  }
  jobs.outcome = success(std::move(texts.status), std::move(texts.summary));
  host.reload_session();
}

void on_take_failed(Jobs& jobs, Host& host, const Error& error, JobDialog from) {
  show_failure(jobs, error, from);
  host.ask_shown_key_again();
}

void on_history_checked(SessionPageState& page, std::optional<PageCache>& cache, Jobs& jobs, Host& host,
                        core::ChainReport report) {
  Outcome checked{core::verify::summary_line(report), !report.issue.has_value(),
                  core::verify::report_text(report)};
  if (cache && page.checked_folder == cache->folder) {
    if (report.issue) {
      cache->history_problem =
          HistoryProblem{checked.text, *checked.detail, cache->files.ledger, report.entries_verified};
    } else {
      cache->history_problem.reset();
    }
    host.refresh_signers();
  }
  if (!std::exchange(page.check_keeps_outcome, false)) jobs.outcome = std::move(checked);
}

void on_history_check_failed(SessionPageState& page, std::optional<PageCache>& cache, Jobs& jobs,
                             const Error& error, JobDialog from) {
  if (!std::exchange(page.check_keeps_outcome, false)) {
    show_failure(jobs, error, from);
    return;
  }
  if (cache && page.checked_folder == cache->folder) {
    cache->history_problem = HistoryProblem{error.chain(), error.chain(), cache->files.ledger};
  }
}

void on_relinked(Jobs& jobs, Host& host, std::string folder) {
  jobs.outcome = success("Session re-linked to its new folder.");
  host.go_to(Route::session(std::move(folder)));
  host.leave_session();
}

void on_folder_watch_switched(Jobs& jobs, Host& host, bool on) {
  jobs.outcome = success(on ? "This folder will be watched automatically."
                            : "Automatic watching turned off for this folder.");
  host.reload_session();
  host.reload_watched_sessions();
}

}  // namespace tamsel::gui::session_page
