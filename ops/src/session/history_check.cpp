#include "tamsel/ops/session/history_check.hpp"

#include "tamsel/core/registry.hpp"
#include "tamsel/core/store.hpp"
#include "tamsel/core/timestamp.hpp"
#include "tamsel/ops/jobs/job_runner.hpp"
#include "tamsel/ops/session/session_name.hpp"

namespace tamsel::ops {

std::string problem_text(const core::ChainReport& report) {
  if (!report.issue) return {};
  return "Problem found at save #" + std::to_string(report.entries_verified + 1) + ": " + report.issue->fmt();
}

void record_verification(core::ProjectConfig& config, const core::ProjectPaths& paths,
                         const core::ChainReport& report) {
  auto& h = config.verification_history;
  h.last_verified_at = core::timestamp::now_rfc3339();
  h.last_verified_ok = !report.issue.has_value();
  if (report.issue) {
    h.last_verified_detail = problem_text(report);
  } else {
    h.last_verified_detail.reset();
  }
  // The check's outcome stands whether or not it could be remembered.
  const core::VerificationHistory checked = h;
  (void)core::store::update_config(paths, [&](core::ProjectConfig& on_disk) -> Status {
    on_disk.verification_history = checked;
    return {};
  });
}

namespace {

core::ChainReport verify_and_record(core::OpenedProject& project) {
  core::ChainReport report = core::verify::verify_chain(project.manifest.contributors, project.entries);
  record_verification(project.config, project.paths, report);
  return report;
}

}  // namespace

Result<core::ChainReport> check_history(const std::filesystem::path& folder) {
  TAMSEL_TRY_ASSIGN(project, Result<core::OpenedProject>(core::store::open_project(folder)));
  return verify_and_record(project);
}

SweepSummary check_everything() {
  SweepSummary sweep;
  auto entries = core::registry::load_entries();
  if (!entries.ok()) return sweep;
  for (const auto& entry : *entries) {
    auto project = Result<core::OpenedProject>(core::store::open_project(entry.project_path));
    if (!project.ok()) {
      ++sweep.sessions_unreachable;
      continue;
    }
    const core::ChainReport report = verify_and_record(*project);
    if (report.issue) {
      sweep.failures.emplace_back(session_display_name(entry.title, entry.project_path),
                                  problem_text(report));
    }
    ++sweep.sessions_verified;
  }
  return sweep;
}

void check_history(std::filesystem::path folder, Sender<JobResult> result) {
  detail::run_job<JobResult::HistoryChecked>(result, "check this session's history",
                                             [&] { return check_history(folder); });
}

void check_everything(Sender<JobResult> result) {
  SweepSummary summary;
  try {
    summary = check_everything();
  } catch (...) {
    // The sweep never fails; what was found before the fault is lost with it.
  }
  result.send(JobResult(JobResult::SweepFinished{std::move(summary)}));
}

}  // namespace tamsel::ops
