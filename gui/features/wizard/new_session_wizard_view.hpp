// The two windows of the new-session wizard, drawn while their flags are set: step 1 (folder, name,
// credit, full copies) and step 2 (one shared session, or one file in a subfolder of its own).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "features/wizard/new_session_wizard_state.hpp"
#include "tamsel/core/credential_store.hpp"
#include "tamsel/gui/model/jobs.hpp"
#include "tamsel/gui/model/palette.hpp"
#include "tamsel/gui/model/ports.hpp"
#include "tamsel/gui/views/widgets.hpp"

namespace tamsel::gui::wizard {

// Both steps' windows; the side panel calls this every frame. The wizard's operations run as
// new_session_wizard.hpp says: through `jobs`, "Browse" through `picker`, the session made with the
// keys in `credentials`.
void show_windows(NewSessionWizardState& w, const Palette& p, Jobs& jobs, FilePicker* picker,
                  std::shared_ptr<core::CredentialStore> credentials);

// One choice card, as wide as the available width and 58 px high; returns whether it was clicked.
bool option_card(const Palette& p, const char* id, bool selected, std::string_view title,
                 std::string_view subtitle);

}  // namespace tamsel::gui::wizard
