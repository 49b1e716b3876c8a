// Stand-in for the run loop until it is built: watches nothing and waits for the stop request.
// Delete this file when the real run_service lands.
#include <thread>

#include "tamsel/daemon/watched_sessions.hpp"

namespace tamsel::daemon {

void run_service(const std::shared_ptr<std::atomic<bool>>& service_running,
                 const std::shared_ptr<WatchedSessions>& /*sessions*/,
                 const std::shared_ptr<std::atomic<bool>>& rescan_requested) {
  while (service_running->load()) {
    rescan_requested->exchange(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

}  // namespace tamsel::daemon
