// Managing which sessions exist and how they are listed: renaming, adding an existing session to the
// list, finding DAW project files in a folder, and giving one file a session of its own.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tamsel/core/clock.hpp"
#include "tamsel/core/credential_store.hpp"
#include "tamsel/core/result.hpp"
#include "tamsel/core/store.hpp"

namespace tamsel::ops {

using Warn = std::function<void(const std::string&)>;

// Sets the session's title to `new_name` without surrounding white space (refusing a blank one),
// on the manifest as it is on disk, under the ledger lock; then updates the cached title of its
// first registry entry (failing that only warns). Returns the trimmed name.
Result<std::string> rename_session(const std::filesystem::path& folder, const std::string& new_name,
                                   const Warn& warn);

// Puts an existing session on the list, unless an entry with its work id is there already (failing
// that only warns), registered at the time `clock` shows. The folder is listed, and returned, as its
// absolute path.
Result<std::string> add_to_registry(const std::filesystem::path& folder, const Warn& warn,
                                    const core::Clock& clock = core::system_clock());

// The regular files directly in `folder` (links and folders excluded) whose extension names a DAW,
// in path order.
Result<std::vector<std::filesystem::path>> scan_for_sessions(const std::filesystem::path& folder);

// Moves `file` (absolute, or relative to `folder`) into a new subfolder of `folder` named
// `subfolder_name`, or after the file's stem, and makes that subfolder a new session. Prints
// "Moved {} -> {}" on standard output. The new session's key goes into `credentials`; the session is
// dated by `clock`. Whatever its name says, the file is moved, never copied: the name is the one the
// operation is known by.
Result<core::InitOutcome> isolate_copy(core::CredentialStore& credentials,
                                       const std::filesystem::path& folder, const std::filesystem::path& file,
                                       const std::optional<std::string>& subfolder_name,
                                       const std::string& contributor_name, bool keep_copies,
                                       const core::Clock& clock = core::system_clock());

}  // namespace tamsel::ops
