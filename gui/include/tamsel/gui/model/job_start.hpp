// Starting work away from the window's thread: one operation at a time, whose one JobResult the
// frame drains, and the probes that answer about the signing key and the watcher over channels of
// their own.
//
// Every start makes a fresh channel and hands the sending end to a worker through the job launcher.
// The worker always sends exactly one message: when the operation throws, or ends without
// answering, the starter's fallback is sent in its place.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "tamsel/core/result.hpp"
#include "tamsel/core/store.hpp"
#include "tamsel/gui/model/gui_app.hpp"
#include "tamsel/ops/jobs/channel.hpp"
#include "tamsel/ops/jobs/job_result.hpp"
#include "tamsel/ops/session/session_folder.hpp"

namespace tamsel::gui {

// What a start does to the outcome line.
enum class NoticePlace {
  Page,    // clears the outcome; the result belongs to the session page
  Banner,  // clears the outcome; the result shows as the banner above any screen
  Keep,    // leaves the outcome and its place as they are
};

using JobBody = std::function<void(ops::Sender<ops::JobResult>)>;

// Starts an operation. Refused (false, nothing started) while another one runs, so that no result
// is ever dropped unseen: every control that starts an operation is disabled while one runs, and
// this is the guard behind them. `what` completes "failed to {what}", the error sent when the
// operation throws or ends without sending; `fallback` wraps that error in the operation's kind.
bool start_job(GuiApp& app, JobKind kind, NoticePlace notice, std::string what, JobBody body,
               std::function<ops::JobResult(Error)> fallback);

// start_job for an operation whose result kind is `Kind`.
template <typename Kind>
bool start_job(GuiApp& app, JobKind kind, NoticePlace notice, std::string what, JobBody body) {
  return start_job(app, kind, notice, std::move(what), std::move(body),
                   [](Error e) { return ops::JobResult(Kind{std::move(e)}); });
}

// The work id of the row of the list of sessions that names `folder` (the first one), if any.
std::optional<std::string> listed_work_id(GuiApp& app, const std::string& folder);

// start_job for an operation on the session whose page shows `folder`: when a row of the list names
// the folder, the operation first checks, on its worker, that the folder still belongs to that row's
// session (ops::for_listed_session) and otherwise fails with the refusal, touching nothing.
template <typename Kind>
bool start_session_job(GuiApp& app, JobKind kind, NoticePlace notice, std::string what,
                       const std::string& folder, JobBody body) {
  std::optional<std::string> work_id = listed_work_id(app, folder);
  if (!work_id) return start_job<Kind>(app, kind, notice, std::move(what), std::move(body));
  return start_job<Kind>(
      app, kind, notice, what,
      [folder, work_id = std::move(*work_id), what, body = std::move(body)](ops::Sender<ops::JobResult> tx) {
        ops::for_listed_session<Kind>(folder, work_id, what, std::move(tx), body);
      });
}

// Marks the operation a dialog has just started (`started`) as that dialog's, so that its failure
// shows in the dialog; returns `started`.
bool started_from(GuiApp& app, bool started, JobDialog dialog);

// Starts a probe and returns its receiver. `fallback` is sent when the probe throws or ends without
// answering; with no fallback the probe then stays unanswered.
template <typename T>
ops::Receiver<T> launch_probe(GuiApp& app, std::function<void(ops::Sender<T>)> body,
                              std::optional<T> fallback) {
  auto [tx, rx] = ops::make_channel<T>();
  app.ports.jobs->launch([tx = std::move(tx), body = std::move(body), fallback = std::move(fallback)]() {
    auto [inner_tx, inner_rx] = ops::make_channel<T>();
    try {
      body(std::move(inner_tx));
    } catch (...) {
    }
    if (auto answer = inner_rx.try_recv()) {
      tx.send(std::move(*answer));
    } else if (fallback) {
      tx.send(*fallback);
    }
  });
  return std::move(rx);
}

// The watcher probes of the frame, each replacing an earlier receiver of its kind.
void start_watcher_status_query(GuiApp& app);
void start_watched_sessions_load(GuiApp& app);
void start_watcher_version_check(GuiApp& app);
// Whether this computer holds a signing key of one of the session's contributors.
void start_key_check(GuiApp& app, const core::OpenedProject& project);
// Whether the watcher watches the session `work_id`.
void start_watcher_poll(GuiApp& app, std::string work_id);
// The session page's check of the history in `folder`: an operation of its own, shown on the page.
// A quiet one (`keep_outcome`) leaves the outcome on show as it is: what it finds goes to the page's
// problem card only.
bool start_history_check(GuiApp& app, const std::string& folder, bool keep_outcome = false);
// The check of every registered session ("Check everything"), shown in the banner.
bool start_sweep(GuiApp& app);
// First run: makes sure the watcher runs (installing it when none answers) and starts the tray.
void start_first_run(GuiApp& app);

// Makes a new session of `folder` (the new-session wizard's inputs), its key stored in
// `credentials`, and sends ProjectCreated.
void create_session(core::CredentialStore& credentials, std::filesystem::path folder, std::string credit,
                    std::optional<std::string> title, bool keep_full_copies,
                    ops::Sender<ops::JobResult> result);

}  // namespace tamsel::gui
