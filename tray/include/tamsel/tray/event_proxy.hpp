// Posting events into the tray's GLib event loop from any thread. Events are queued and delivered
// one at a time on the loop's thread, those of one sender in the order they were posted; a post
// never runs the handler inside the caller, even on the loop's own thread.
#pragma once

#include <glib.h>

#include <atomic>
#include <functional>
#include <memory>

#include "tamsel/tray/tray_state.hpp"

namespace tamsel::tray {

class EventProxy {
 public:
  // Delivers every event to `handler` on the thread that runs `context`.
  EventProxy(GMainContext* context, std::function<void(TrayEvent)> handler);

  // Queues `event`. False (and the event dropped) once the proxy is closed: the loop has ended.
  bool post(TrayEvent event) const;

  // Ends delivery: later posts fail and events not yet delivered are dropped. Call on the loop's
  // thread.
  void close() const;

 private:
  struct Shared {
    GMainContext* context = nullptr;
    std::function<void(TrayEvent)> handler;
    std::atomic<bool> open{true};
  };
  std::shared_ptr<Shared> shared_;
};

}  // namespace tamsel::tray
