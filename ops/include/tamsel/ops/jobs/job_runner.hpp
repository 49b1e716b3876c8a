// Running one operation for the desktop application: whatever happens, exactly one JobResult of
// the operation's kind is sent.
#pragma once

#include <exception>
#include <string>
#include <utility>

#include "tamsel/ops/jobs/channel.hpp"
#include "tamsel/ops/jobs/job_result.hpp"

namespace tamsel::ops::detail {

// Runs `steps` (returning the kind's Result) and sends its outcome as `Kind`. An exception thrown
// inside becomes the error "failed to {what}" with the exception's text as its cause.
template <typename Kind, typename Steps>
void run_job(const Sender<JobResult>& result, const std::string& what, Steps&& steps) {
  decltype(std::declval<Kind&>().result) outcome = Error("failed to " + what);
  try {
    outcome = std::forward<Steps>(steps)();
  } catch (const std::exception& e) {
    outcome = Error("failed to " + what, {e.what()});
  } catch (...) {
    outcome = Error("failed to " + what);
  }
  result.send(JobResult(Kind{std::move(outcome)}));
}

}  // namespace tamsel::ops::detail
