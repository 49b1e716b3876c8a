// Running one operation for the desktop application: whatever happens, exactly one reply of the
// operation's kind is sent.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "tamsel/ops/jobs/channel.hpp"
#include "tamsel/ops/jobs/job_result.hpp"

namespace tamsel::ops::detail {

// What `steps` returns, or, when it throws, what `if_thrown` makes of the exception's text (absent
// for an exception that is not a std::exception).
template <typename T, typename Steps, typename IfThrown>
T outcome_of(Steps&& steps, IfThrown&& if_thrown) {
  try {
    return std::forward<Steps>(steps)();
  } catch (const std::exception& e) {
    return if_thrown(std::optional<std::string>(e.what()));
  } catch (...) {
    return if_thrown(std::optional<std::string>());
  }
}

// Runs `steps` (returning the kind's Result) and sends its outcome as `Kind`. An exception thrown
// inside becomes the error "failed to {what}" with the exception's text as its cause.
template <typename Kind, typename Steps>
void run_job(const Sender<JobResult>& result, const std::string& what, Steps&& steps) {
  using Outcome = decltype(std::declval<Kind&>().result);
  Outcome outcome = outcome_of<Outcome>(std::forward<Steps>(steps), [&](std::optional<std::string> text) {
    return Outcome(text ? Error("failed to " + what, {std::move(*text)}) : Error("failed to " + what));
  });
  result.send(JobResult(Kind{std::move(outcome)}));
}

// Runs `steps` of an operation that answers on a channel of its own and sends what it returns; when
// it throws, `if_thrown` is sent instead.
template <typename T, typename Steps>
void run_job(const Sender<T>& reply, T if_thrown, Steps&& steps) {
  reply.send(outcome_of<T>(std::forward<Steps>(steps),
                           [&](const std::optional<std::string>&) { return std::move(if_thrown); }));
}

}  // namespace tamsel::ops::detail
