// The folder watch loop of one watched session: gathers the saves of DAW project files in the session
// folder over a collapse window and records the changed ones as one `session_save` take.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "tamsel/core/clock.hpp"
#include "tamsel/core/project_head.hpp"
#include "tamsel/core/result.hpp"
#include "tamsel/ops/keys/signing.hpp"
#include "tamsel/ops/take/fingerprint.hpp"
#include "tamsel/ops/watch/watch_history.hpp"
#include "tamsel/platform/change_notifier.hpp"

namespace tamsel::ops::watch_loop {

// How a watch ended.
struct WatchEnd {
  // Set when the watch stopped on a history it must not sign on (a ledger that does not read, or
  // one the append refuses): what is wrong and where, as its "Stopped watching" line said.
  std::optional<std::string> halted;
};

// Watches the session folder of `project` (not its subfolders) until `stop` is requested, recording
// a take for every collapse window in which project files changed content. Prints its start lines,
// one line per take and "Stopped watching." on standard output, failed takes on standard error;
// every name in them has its control characters escaped.
//
// The history is read once, a line at a time, keeping per recorded file only its newest fingerprint;
// afterwards only what was appended is read. When watching starts, each project file in the folder
// whose content differs from its newest recorded fingerprint (or was never recorded) is taken as
// changed, exactly as if a change had just been noticed, so that a save made while nobody watched is
// not lost. A batch settles and fingerprints each file once, the same reading serving the change
// check and the take; a path that is not a regular file (a pipe, a device) is left out with a
// warning and never opened, and a project file deleted before its batch is no longer part of it.
//
// The thread sleeps until a change arrives, the collapse window ends or `stop` is requested; the
// stop ends a wait at once. Changes are watched through `notifier` (shared by many watches) or,
// without one, through a notifier of its own.
//
// Fails before watching anything when a torn ledger tail cannot be repaired, no contributor's key is
// in the credential store, or the folder cannot be watched. Before each take it opens the session
// again from its folder (pointer, manifest and configuration only) and stops, with a line saying
// why, when it no longer opens there or belongs to another session; it also stops when the folder
// itself is removed or moved away, and halts (WatchEnd::halted) when the history cannot be read or
// the append refuses it. Each take uses the manifest and configuration as they are on disk at that
// moment, and is dated by `clock`, which must outlive the loop; when the manifest's contributors
// have changed since the signing key was found (a key rotation or an identity recovery), the key is
// looked up again. A lookup that finds no key fails that take ("ERROR: checkpoint failed: ...") and
// the watch goes on. Keys are looked up and takes appended through `signing`, which must outlive
// the loop.
Result<WatchEnd> run(Signing signing, core::ProjectHead project, std::chrono::nanoseconds collapse_window,
                     std::stop_token stop, std::shared_ptr<platform::ChangeNotifier> notifier = nullptr,
                     const core::Clock& clock = core::system_clock());

// The files of a batch that belong in the next take, each in path order with its fingerprint.
struct ChangedFiles {
  std::vector<std::filesystem::path> files;
  std::vector<std::optional<core::hash::FileDigest>> digests;
};

// Waits for each file of `batch` to settle and fingerprints it (copying it into the content store
// when `options` asks; a file whose content is its newest take's is then not written again), each
// file read once, and keeps those whose fingerprint is new to `history`: the newest fingerprint
// recorded for the file's path relative to `watched_folder` differs, or there is none. A path that is
// not a regular file (a pipe, a device) is left out with a warning and never opened; so is what
// fingerprint_files leaves out under `options`. Fails with the fingerprinting's error ("failed to
// hash {}", ...).
Result<ChangedFiles> settle_and_hash(const std::filesystem::path& watched_folder, const WatchHistory& history,
                                     const std::vector<std::filesystem::path>& batch,
                                     const FingerprintOptions& options);

// Whether a changed path counts as a save: an entry directly in `watched_folder` whose extension is a
// DAW project-file extension (ASCII case ignored).
bool is_project_file_in(const std::filesystem::path& watched_folder, const std::filesystem::path& path);

// "Watching {folder} for changes to: .rpp, .als, ..."
std::string watching_line(const std::filesystem::path& folder);

// "Collapse window: {}s (rapid saves collapse into one checkpoint)", seconds with one decimal.
std::string collapse_window_line(std::chrono::nanoseconds window);

// A path or name as the watcher's lines show it: invalid UTF-8 replaced, control characters escaped.
std::string shown(const std::filesystem::path& path);

}  // namespace tamsel::ops::watch_loop
