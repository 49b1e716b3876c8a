#include "tamsel/gui/model/job_start.hpp"

namespace tamsel::gui {

bool start_job(Jobs& jobs, const OperationRow& row, NoticePlace notice, std::string what,
               std::function<FinishedJob()> run) {
  if (jobs.busy()) return false;
  if (notice != NoticePlace::Keep) {
    jobs.outcome.reset();
    jobs.finished = JobKind::None;
    jobs.outcome_on_page = notice == NoticePlace::Page;
  }
  jobs.pending = row.kind;
  jobs.dialog = JobDialog::None;
  auto [tx, rx] = ops::make_channel<FinishedJob>();
  jobs.rx.emplace(std::move(rx));
  auto if_failed = [row = &row, what = std::move(what)](Error reason) -> std::optional<FinishedJob> {
    return FinishedJob{row, std::move(reason).context("failed to " + what), {}};
  };
  if (jobs.launcher == nullptr) {
    tx.send(*if_failed(Error("no worker to run it")));
  } else {
    launch_to<FinishedJob>(*jobs.launcher, std::move(tx), std::move(run), std::move(if_failed));
  }
  return true;
}

std::optional<std::string> listed_work_id(RegistryCache& registry, const std::string& folder) {
  return registered_work_id(registry.current(), folder);
}

bool started_from(Jobs& jobs, bool started, JobDialog dialog) {
  if (started) jobs.dialog = dialog;
  return started;
}

}  // namespace tamsel::gui
