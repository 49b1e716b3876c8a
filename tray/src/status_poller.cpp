/*
 * A detached thread asks the watcher for its status, posts the answer to the event loop and sleeps
 * until the interval ends or a flag in the shared Wake rouses it.
 */
#include "tamsel/tray/status_poller.hpp"

#include <exception>
#include <thread>

#include "tamsel/ops/watcher/daemon_client.hpp"

namespace tamsel::tray {
namespace {

// An exception leaving the thread would end the process, so it becomes an error result.
Result<std::vector<ops::ProjectStatus>> ask_watcher() {
  try {
    return ops::daemon_client::request_status();
  } catch (const std::exception& e) {
    return Error("failed to ask the watcher for its status", {e.what()});
  } catch (...) {
    return Error("failed to ask the watcher for its status");
  }
}

}  // namespace

void StatusPoller::start(EventProxy proxy) {
  // The thread owns its proxy and a share of Wake, so it may outlive the poller.
  std::thread(poll_daemon_status, std::move(proxy), wake_).detach();
}

void StatusPoller::poll_soon() const {
  {
    std::lock_guard lock(wake_->mu);
    wake_->soon = true;
  }
  wake_->cv.notify_all();
}

void StatusPoller::stop() const {
  {
    std::lock_guard lock(wake_->mu);
    wake_->stop = true;
  }
  wake_->cv.notify_all();
}

void StatusPoller::poll_daemon_status(EventProxy proxy, std::shared_ptr<Wake> wake) {
  for (;;) {
    TrayEvent event{TrayEvent::StatusReply{ask_watcher()}};
    {
      std::lock_guard lock(wake->mu);
      if (wake->stop) return;
    }
    if (!proxy.post(std::move(event))) return;
    std::unique_lock lock(wake->mu);
    // The flags are tested before sleeping, so a request made during the poll is not lost.
    wake->cv.wait_for(lock, kStatusPollInterval, [&] { return wake->soon || wake->stop; });
    if (wake->stop) return;
    wake->soon = false;
  }
}

}  // namespace tamsel::tray
