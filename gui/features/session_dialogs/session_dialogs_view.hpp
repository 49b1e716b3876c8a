// The session page's dialogs that rename the session, stop tracking it and take it off the list,
// and the one call through which the page draws these and the key and storage dialogs.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "features/session_dialogs/session_dialogs_state.hpp"
#include "tamsel/core/credential_store.hpp"
#include "tamsel/gui/model/jobs.hpp"
#include "tamsel/gui/model/palette.hpp"
#include "tamsel/gui/model/registry_cache.hpp"

namespace tamsel::gui {
struct GuiApp;
}  // namespace tamsel::gui

namespace tamsel::gui::session_dialogs {

// The page's entry (defined by the application, which hands each dialog its parts): draws every
// open dialog of the session page of `folder` that acts on the session itself, in this order: stop
// tracking, move to a new machine, new key, back up, restore, rename, remove from the list, manage
// saved files, remove saved copies. The page calls it after its own content.
void show_session_dialogs(GuiApp& app, const std::string& folder);

// The dialogs of this feature, each drawn while it is open; their operations run as
// session_dialogs.hpp says. The stop-tracking warning names `takes` (stop_tracking_take_count).
void show_stop_tracking(SessionDialogsState& state, const Palette& p, Jobs& jobs, RegistryCache& registry,
                        std::shared_ptr<core::CredentialStore> credentials, std::optional<std::size_t> takes,
                        const std::string& folder, const std::string& display_name);
void show_rename(SessionDialogsState& state, const Palette& p, Jobs& jobs, RegistryCache& registry,
                 const std::string& folder);
void show_remove_session(SessionDialogsState& state, const Palette& p, Jobs& jobs, RegistryCache& registry,
                         const std::string& folder);

}  // namespace tamsel::gui::session_dialogs
