// The tray's poller thread: asks the watcher for its status at once, then again 5 seconds after
// each outcome has been posted, one request at a time. A request gives up after the control
// client's own limit, so a watcher that hangs never holds the poller for long.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "tamsel/tray/event_proxy.hpp"

namespace tamsel::tray {

// The pause between the end of one status request and the start of the next.
inline constexpr std::chrono::seconds kStatusPollInterval{5};

class StatusPoller {
 public:
  // Starts the (detached) poller thread; it posts each outcome through `proxy` and ends when a
  // post fails or stop() is called.
  void start(EventProxy proxy);

  // Cuts the current pause short: the next request starts as soon as the one in flight (if any)
  // has been posted.
  void poll_soon() const;

  // Ends the thread after the request in flight; it posts nothing more.
  void stop() const;

 private:
  struct Wake {
    std::mutex mu;
    std::condition_variable cv;
    bool soon = false;
    bool stop = false;
  };
  std::shared_ptr<Wake> wake_ = std::make_shared<Wake>();

  static void poll_daemon_status(EventProxy proxy, std::shared_ptr<Wake> wake);
};

}  // namespace tamsel::tray
