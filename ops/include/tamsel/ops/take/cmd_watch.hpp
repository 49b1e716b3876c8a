// The folder watch loop of one watched session: gathers the saves of DAW project files in the session
// folder over a collapse window and records the changed ones as one `session_save` take.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tamsel/core/clock.hpp"
#include "tamsel/core/ledger_entry.hpp"
#include "tamsel/core/result.hpp"
#include "tamsel/core/store.hpp"

namespace tamsel::ops::cmd_watch {

// The longest the loop waits before it looks at its running flag again: short enough that a watcher
// program asked to stop has stopped every watcher within 200 ms.
inline constexpr std::chrono::milliseconds kWaitSlice{50};

// Watches the session folder of `project` (not its subfolders) until `running` is cleared, recording
// a take for every collapse window in which project files changed content. Prints its start lines,
// one line per take and "Stopped watching." on standard output, failed takes on standard error.
//
// Fails before watching anything when a torn ledger tail cannot be repaired, no contributor's key is
// in the credential store, or the folder cannot be watched. Before each take it opens the session
// again from its folder and stops, with a line saying why, when it no longer opens there or belongs to
// another session; it also stops when the folder itself is removed or moved away. Each take uses the
// history, manifest and configuration as they are on disk at that moment, and is dated by `clock`,
// which must outlive the loop; when the manifest's contributors have changed since the signing key
// was found (a key rotation or an identity recovery), the key is looked up again, so the take is
// signed by the contributor the lookup picks now. A lookup that finds no key fails that take
// ("ERROR: checkpoint failed: ...") and the watch goes on.
Status run(core::OpenedProject project, std::chrono::nanoseconds collapse_window,
           std::shared_ptr<const std::atomic<bool>> running, const core::Clock& clock = core::system_clock());

// Whether `file` belongs in the next take: true when it cannot be fingerprinted or when the newest
// reference to its path in `entries` (newest entry first) holds another fingerprint or there is none.
// Waits for the file to settle first.
bool settle_and_hash(const std::filesystem::path& watched_folder,
                     const std::vector<core::LedgerEntry>& entries, const std::filesystem::path& file);

// Whether a changed path counts as a save: an entry directly in `watched_folder` whose extension is a
// DAW project-file extension (ASCII case ignored).
bool is_project_file_in(const std::filesystem::path& watched_folder, const std::filesystem::path& path);

// "Watching {folder} for changes to: .rpp, .als, ..."
std::string watching_line(const std::filesystem::path& folder);

// "Collapse window: {}s (rapid saves collapse into one checkpoint)", seconds with one decimal.
std::string collapse_window_line(std::chrono::nanoseconds window);

}  // namespace tamsel::ops::cmd_watch
