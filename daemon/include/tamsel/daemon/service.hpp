// Making the watcher start at every log-on of the current user, or stop doing so.
//
// Where a systemd user service manager answers, the watcher is the user unit tamsel-daemon.service
// (enabled for default.target, restarted after a crash). Elsewhere it is an XDG autostart entry,
// and install starts the watcher at once itself.
#pragma once

#include <chrono>

#include "tamsel/core/result.hpp"

namespace tamsel::daemon::service {

// Registers this program as the user's watcher and starts it. Prints one line on success.
Status install();

// Stops the running watcher and removes the registration. Prints one line on success.
Status uninstall();

// Asks the watcher answering on this store root's control socket to end and waits at most `wait`
// for it. Succeeds at once when no watcher answers.
Status stop_running_watcher(std::chrono::milliseconds wait);

}  // namespace tamsel::daemon::service
