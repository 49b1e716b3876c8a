// Ending the tracking of a session: deleting its whole signed history, or only dropping it from
// the list of sessions.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "tamsel/core/credential_store.hpp"
#include "tamsel/core/result.hpp"

namespace tamsel::ops {

using Warn = std::function<void(const std::string&)>;

// Deletes the session's signed history for good: the registry entries (a registry failure only
// warns), the central history folder, the pointer file and every contributor's key in
// `credentials` (a key that cannot be deleted only warns), in an order that never leaves a
// listed session without its key: the history is moved out of the store's projects whole (into the
// store's "removing" folder) before the keys go, and its files are deleted last. A removal that an
// earlier stop tracking left unfinished (the process was killed) is finished first (finish_removals).
// The user's own files are never touched. First waits out a writer holding the ledger lock.
// Afterwards asks a running watcher to rescan so that it stops watching the session at once (a
// watcher that is not there is no failure).
Status stop_tracking(core::CredentialStore& credentials, const std::filesystem::path& folder,
                     const Warn& warn);

// Drops every registry entry with this work id (history, keys and pointer stay), then asks a
// running watcher to rescan.
Status remove_from_list(std::string_view work_id);

// Finishes the removals that stop trackings cut short (the process was killed) left in the store's
// "removing" folder: for each history there, the keys its manifest names (in `credentials`), then the folder.
// A history whose session is listed, or whose work id has a history in the store's projects, is left alone
// with its keys; with a list that does not read nothing is finished (a warning says so). Each removal is
// taken over by a rename first, so that two processes never finish the same one. A store without the folder
// is no failure. Run by stop tracking and by the application's key check.
void finish_removals(core::CredentialStore& credentials, const Warn& warn);

// Deletes a folder and everything in it without following symbolic links; folders lacking write
// or search permission for their owner are given it first. A missing folder is no failure.
Status remove_tree(const std::filesystem::path& folder);

}  // namespace tamsel::ops
