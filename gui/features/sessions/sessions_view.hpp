// The full session list as the router draws it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "features/wizard/new_session_wizard_state.hpp"
#include "tamsel/core/clock.hpp"
#include "tamsel/core/registry.hpp"
#include "tamsel/gui/model/jobs.hpp"
#include "tamsel/gui/model/palette.hpp"
#include "tamsel/gui/model/ports.hpp"
#include "tamsel/gui/model/project_check_cache.hpp"
#include "tamsel/gui/model/registry_cache.hpp"

namespace tamsel::gui::sessions {

// What the list is drawn with: the palette, the list of sessions (still being read or not), the
// sessions' health checks, the clock, and what its buttons start ("Choose a session folder" opens
// the wizard, "Open existing" asks for a folder).
struct ListParts {
  const Palette& palette;
  const RegistryCache& registry;
  ProjectCheckCache& checks;
  const core::Clock* clock = nullptr;
  NewSessionWizardState& wizard;
  Jobs& jobs;
  FilePicker* picker = nullptr;
};

// The list of every registered session; returns the folder of a row the user clicked.
std::optional<std::string> show_list(ListParts& parts, const std::vector<core::RegistryEntry>& entries);

}  // namespace tamsel::gui::sessions
