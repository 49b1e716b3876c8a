// The storage dialogs of the session page: "Manage saved files" and, over it, the removal of the
// saved copies its policy lets go.
#pragma once

#include <string>

#include "features/storage_dialogs/storage_dialogs_state.hpp"
#include "tamsel/gui/model/jobs.hpp"
#include "tamsel/gui/model/palette.hpp"
#include "tamsel/gui/model/registry_cache.hpp"

namespace tamsel::gui::storage_dialogs {

// Draws "Manage saved files" while its flag is set, then the removal dialog while its flag is set
// and a storage check is held (without a check its flag is cleared). They act on the session in
// `folder` (storage_dialogs.hpp).
void show_storage_dialogs(StorageDialogsState& state, const Palette& p, Jobs& jobs, RegistryCache& registry,
                          const std::string& folder);

}  // namespace tamsel::gui::storage_dialogs
