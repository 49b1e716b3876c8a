/*
 * Walks a session's ledger chain and remembers the outcome. verify_history only reads and reports,
 * check_history also records the result, and check_everything does this for the registered
 * sessions and sums up. A broken chain is still a successful check, with the issue inside its
 * report; an error means the session could not be read.
 */
#include "tamsel/ops/session/history_check.hpp"

#include "tamsel/core/project_head.hpp"
#include "tamsel/core/registry.hpp"
#include "tamsel/core/store.hpp"
#include "tamsel/core/timestamp.hpp"
#include "tamsel/ops/session/session_name.hpp"

namespace tamsel::ops {

std::string problem_text(const core::ChainReport& report) {
  if (!report.issue) return {};
  // The entry after the last good one is at fault: with 41 entries verified, the text names save
  // #42.
  return "Problem found at save #" + std::to_string(report.entries_verified + 1) + ": " + report.issue->fmt();
}

void record_verification(core::ProjectConfig& config, const core::ProjectPaths& paths,
                         const core::ChainReport& report, const core::Clock& clock) {
  auto& h = config.verification_history;
  h.last_verified_at = core::timestamp::format_rfc3339(clock.now());
  h.last_verified_ok = !report.issue.has_value();
  if (report.issue) {
    h.last_verified_detail = problem_text(report);
  } else {
    // Clears the text of an earlier failure, which would otherwise stand beside a passing result.
    h.last_verified_detail.reset();
  }
  // The check's outcome stands whether or not it could be remembered.
  const core::VerificationHistory checked = h;
  (void)core::store::update_config(paths, [&](core::ProjectConfig& on_disk) -> Status {
    // Only this field is replaced in the configuration on disk, so other settings changed since
    // `config` was loaded survive.
    on_disk.verification_history = checked;
    return {};
  });
}

Result<VerifiedHistory> verify_history(const std::filesystem::path& folder,
                                       const std::atomic<bool>* unwanted) {
  // The session without its ledger, opened as a whole opening opens it (store files made private).
  TAMSEL_TRY_ASSIGN(head, core::store::open_project_head(folder));
  core::store::make_store_private(head.paths);
  // The check takes each chunk of the ledger over as it is read and lets it go once walked.
  core::verify::ChainCheck chain(head.manifest.contributors);
  TAMSEL_TRY(core::store::scan_project_ledger(head.paths, [&](std::vector<core::LedgerEntry>& chunk) {
    // Once the flag is set, further chunks are dropped while the scan runs on, so the report
    // covers only what was added before and is no verdict on the whole ledger. Relaxed order is
    // enough because the flag guards no other data.
    if (unwanted == nullptr || !unwanted->load(std::memory_order_relaxed)) chain.add(std::move(chunk));
  }));
  core::ChainReport report = chain.report();
  return VerifiedHistory{std::move(head.paths), std::move(head.config), std::move(report)};
}

Result<core::ChainReport> check_history(const std::filesystem::path& folder, const core::Clock& clock) {
  // A session that cannot be read returns here, leaving its last recorded result as it was.
  TAMSEL_TRY_ASSIGN(verified, verify_history(folder));
  record_verification(verified.config, verified.paths, verified.report, clock);
  return std::move(verified.report);
}

SweepSummary check_everything(const core::Clock& clock) {
  SweepSummary sweep;
  auto entries = core::registry::load_entries();
  if (!entries.ok()) return sweep;
  for (const auto& entry : *entries) {
    auto report = check_history(entry.project_path, clock);
    if (!report.ok()) {
      ++sweep.sessions_unreachable;
      continue;
    }
    if (report->issue) {
      sweep.failures.emplace_back(session_display_name(entry.title, entry.project_path),
                                  problem_text(*report));
    }
    // Counts completed checks, including those that found a problem. Of five sessions with one
    // unreadable and one broken, four are verified, one is unreachable and one is in failures.
    ++sweep.sessions_verified;
  }
  return sweep;
}

}  // namespace tamsel::ops
