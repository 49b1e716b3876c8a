// The program tamsel-tray: its start, its event loop on the main thread, the poller thread, one
// worker thread per Start or Stop, and starting the desktop application.
#pragma once

#include <optional>
#include <string>

#include "tamsel/tray/event_proxy.hpp"
#include "tamsel/tray/tray_state.hpp"

namespace tamsel::tray {

// Runs the tray until Quit (or SIGINT or SIGTERM) and returns the exit status: 0 then, and 0 at
// once, with a line on standard error, when a tray already runs for this store; 1 with "failed to
// create tray icon: {cause}" when the icon cannot be made.
int run_tray();

// Body of one worker thread: runs tamsel-daemon (install for Start, uninstall for Stop) from this
// program's folder, waits for it and posts exactly one ActionDone.
void run_daemon_action(const EventProxy& proxy, DaemonAction action);

// Starts tamsel-gui from this program's folder, without arguments, detached. Nothing on success,
// else the text to show: "Couldn't find Quaverlyn to open it." or the system's reason.
std::optional<std::string> open_gui();

}  // namespace tamsel::tray
