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
// store's "removing" folder) before the keys go, and its files are deleted last. The pointer is read
// once, when the session is opened (held to a listed row's work id inside for_listed_session), and
// everything removed is named by the work id that reading gave; the pointer itself is removed only
// while it still names that id. A key that a listed session's manifest names too stays (with a list
// or a listed manifest that does not read, every key stays, with the history in "removing", for a
// later finish_removals). A removal that an earlier stop tracking left unfinished (the process was
// killed) is finished first (finish_removals). The user's own files are never touched. First waits
// out a writer holding the ledger lock. Afterwards asks a running watcher to rescan so that it stops
// watching the session at once (a watcher that is not there is no failure).
Status stop_tracking(core::CredentialStore& credentials, const std::filesystem::path& folder,
                     const Warn& warn);

// Drops every registry entry with this work id (history, keys and pointer stay), then asks a
// running watcher to rescan.
Status remove_from_list(std::string_view work_id);

// Finishes the removals that stop trackings cut short (the process was killed) left in the store's
// "removing" folder: for each folder there, the keys its manifest names (in `credentials`), then the
// folder. Every entry is looked at alike, whatever its name (one a finisher took over and was cut
// short in too): one whose session is listed, or whose work id (its name, or the one its manifest
// names) has a history in the store's projects, is left alone with its keys; a link or a file is
// never followed nor deleted. Everything is reached from the store's folder without following links.
// A key is deleted only when no listed session's manifest names its contributor. With a list, or a
// listed session's manifest, that does not read nothing is finished (a warning says so). Each
// removal is taken over by a rename first, so that two processes never finish the same one, and
// looked at again once taken. A store without the folder is no failure. Run by stop tracking and by
// the application's key check.
void finish_removals(core::CredentialStore& credentials, const Warn& warn);

// Deletes a folder and everything in it without following symbolic links; folders lacking write
// or search permission for their owner are given it first. A missing folder is no failure.
Status remove_tree(const std::filesystem::path& folder);

}  // namespace tamsel::ops
