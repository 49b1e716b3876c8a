/*
 * Carries the answer of a history check to the page. The stored problem changes only while the
 * cached session is the one that was checked, and each answer takes and resets
 * check_keeps_outcome, so the flag covers a single check.
 */
#include "features/session_page/session_results.hpp"

#include <utility>

namespace tamsel::gui::session_page {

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
  // A quiet check that failed counts as a problem too, so sign_blocked_reason refuses takes while
  // it stands.
  if (cache && page.checked_folder == cache->folder) {
    cache->history_problem = HistoryProblem{error.chain(), error.chain(), cache->files.ledger};
  }
}

}  // namespace tamsel::gui::session_page
