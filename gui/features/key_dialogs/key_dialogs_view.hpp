// The key dialogs of the session page: back up the key, move to a new machine, start a new key,
// restore from a backup; each drawn while its flag is set.
#pragma once

#include <string>

#include "features/key_dialogs/key_dialogs_state.hpp"
#include "tamsel/gui/model/jobs.hpp"
#include "tamsel/gui/model/palette.hpp"
#include "tamsel/gui/model/ports.hpp"
#include "tamsel/gui/model/registry_cache.hpp"
#include "tamsel/gui/model/signing_parts.hpp"

namespace tamsel::gui::key_dialogs {

// Draws the open key dialogs of the session in `folder`, named `display_name`, in this order: move to
// a new machine, new key, back up, restore. Their operations run as key_dialogs.hpp says.
void show_key_dialogs(KeyDialogsState& state, const Palette& p, Jobs& jobs, RegistryCache& registry,
                      const SigningParts& signing, FilePicker* picker, const std::string& folder,
                      const std::string& display_name);

}  // namespace tamsel::gui::key_dialogs
