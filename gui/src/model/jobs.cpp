/*
 * Builds job outcomes and ties a failure to the dialog it came from, so that only this dialog
 * shows it, and only while no job is busy.
 */
#include "tamsel/gui/model/jobs.hpp"

#include <utility>

namespace tamsel::gui {

Outcome success(std::string text, std::optional<std::string> detail) {
  return {std::move(text), true, std::move(detail)};
}

void show_failure(Jobs& jobs, const Error& error, JobDialog from) {
  jobs.outcome = Outcome{error.chain(), false, std::nullopt, from};
}

std::optional<std::string> dialog_error(const Jobs& jobs, JobDialog dialog) {
  if (dialog == JobDialog::None || jobs.busy() || !jobs.outcome) return std::nullopt;
  const Outcome& o = *jobs.outcome;
  if (o.ok || o.from != dialog) return std::nullopt;
  return o.text;
}

void forget_dialog_error(Jobs& jobs, JobDialog dialog) {
  // Only the link is cut: the failure itself stays in jobs.outcome.
  if (jobs.outcome && jobs.outcome->from == dialog) jobs.outcome->from = JobDialog::None;
}

}  // namespace tamsel::gui
