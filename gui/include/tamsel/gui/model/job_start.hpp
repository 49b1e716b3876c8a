// Starting work away from the window's thread: one operation at a time, whose one FinishedJob the
// frame drains. What starts one is handed the Jobs (and, for a session's operation, the list of
// sessions); the application's own probes are in probes.hpp.
//
// Every start makes a fresh channel and hands its sending end to a worker through the job launcher
// (launch_to). The worker always sends exactly one message: what the work returns, or, when it
// throws or no worker can be started, the starter's fallback in its place.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "tamsel/core/result.hpp"
#include "tamsel/core/store.hpp"
#include "tamsel/gui/model/jobs.hpp"
#include "tamsel/gui/model/operations.hpp"
#include "tamsel/gui/model/registry_cache.hpp"
#include "tamsel/ops/jobs/channel.hpp"
#include "tamsel/ops/session/session_folder.hpp"

namespace tamsel::gui {

// Runs `work` on a worker of `jobs` and sends what it returns on `tx`. The one place where what a
// worker throws is caught: the exception's text (or "unknown exception") goes to `if_failed`, as
// does the launcher's error when no worker can be started, and what `if_failed` returns is sent in
// the answer's place (nothing when it returns none).
template <typename T>
void launch_to(JobLauncher& jobs, ops::Sender<T> tx, std::function<T()> work,
               std::function<std::optional<T>(Error)> if_failed) {
  Status started = jobs.launch([tx, work = std::move(work), if_failed]() {
    std::optional<Error> thrown;
    try {
      tx.send(work());
      return;
    } catch (const std::exception& e) {
      thrown = Error(e.what());
    } catch (...) {
      thrown = Error("unknown exception");
    }
    if (auto fallback = if_failed(std::move(*thrown))) tx.send(std::move(*fallback));
  });
  if (started.ok()) return;
  if (auto fallback = if_failed(std::move(started).error())) tx.send(std::move(*fallback));
}

// Starts a probe on a worker of `launcher` and returns its receiver. `fallback` is sent when the probe
// throws or cannot start; with no fallback the probe then stays unanswered.
template <typename T>
ops::Receiver<T> launch_probe(JobLauncher& launcher, std::function<T()> body, std::optional<T> fallback) {
  auto [tx, rx] = ops::make_channel<T>();
  launch_to<T>(launcher, std::move(tx), std::move(body),
               [fallback = std::move(fallback)](const Error&) { return fallback; });
  return std::move(rx);
}

// Starts the operation of `row`, whose work `run` ends with its message. Refused (false, nothing
// started) while another one runs, so that no result is ever dropped unseen: every control that
// starts an operation is disabled while one runs, and this is the guard behind them. When `run`
// throws, or no worker can start it, the operation fails with "failed to {what}" over the reason.
bool start_job(Jobs& jobs, const OperationRow& row, NoticePlace notice, std::string what,
               std::function<FinishedJob()> run);

// start_job for an operation of `row` whose `body` returns its Result (or its value).
template <typename T, typename Body>
bool start_job(Jobs& jobs, const Operation<T>& row, NoticePlace notice, std::string what, Body body) {
  return start_job(jobs, static_cast<const OperationRow&>(row), notice, std::move(what),
                   [&row, body = std::move(body)]() mutable { return finished(row, Result<T>(body())); });
}

// The work id of the row of the list of sessions that names `folder` (the first one), if any.
std::optional<std::string> listed_work_id(RegistryCache& registry, const std::string& folder);

// start_job for an operation on the session whose page shows `folder`: when a row of the list names
// the folder, the operation first checks, on its worker, that the folder still belongs to that row's
// session (ops::for_listed_session) and otherwise fails with the refusal, touching nothing.
template <typename T, typename Body>
bool start_session_job(Jobs& jobs, RegistryCache& registry, const Operation<T>& row, NoticePlace notice,
                       std::string what, const std::string& folder, Body body) {
  std::optional<std::string> work_id = listed_work_id(registry, folder);
  if (!work_id) return start_job(jobs, row, notice, std::move(what), std::move(body));
  return start_job(jobs, row, notice, what,
                   [folder, work_id = std::move(*work_id), what, body = std::move(body)]() mutable {
                     return ops::for_listed_session(folder, work_id, what, [&] { return Result<T>(body()); });
                   });
}

// Marks the operation a dialog has just started (`started`) as that dialog's, so that its failure
// shows in the dialog; returns `started`.
bool started_from(Jobs& jobs, bool started, JobDialog dialog);

}  // namespace tamsel::gui
