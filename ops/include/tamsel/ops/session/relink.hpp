// Pointing a session that the user moved by hand at its new folder.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "tamsel/core/clock.hpp"
#include "tamsel/core/result.hpp"
#include "tamsel/ops/keys/signing.hpp"

namespace tamsel::ops {

// Checks that `folder` holds the session `work_id`, records the move as a signed `config_change`
// entry naming `previous_folder` and the new folder (repairing a torn ledger tail first, under the
// ledger lock), points the session's first registry entry at the new folder and asks a running
// watcher to rescan. The new folder is recorded, in the note and the registry, and returned as its
// absolute path, whatever working directory a relative `folder` was given against. The entry is
// signed and appended through `signing` and dated by `clock`.
Result<std::string> relink_session(Signing signing, const std::filesystem::path& folder,
                                   std::string_view work_id, std::string_view previous_folder,
                                   const core::Clock& clock = core::system_clock());

}  // namespace tamsel::ops
