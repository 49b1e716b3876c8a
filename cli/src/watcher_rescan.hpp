// Asking a running watcher to reread the registry now, for operations that change which sessions
// exist or where they live.
#pragma once

namespace tamsel::ops::detail {

// Sends a rescan request over the control socket; no watcher, or any other failure, is ignored.
void ask_watcher_to_rescan();

}  // namespace tamsel::ops::detail
