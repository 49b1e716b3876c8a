// The settings screen as the router draws it: its heading block, the rule under it, and its body.
#pragma once

#include <optional>

#include "tamsel/gui/model/app_config.hpp"
#include "tamsel/gui/model/host.hpp"
#include "tamsel/gui/model/jobs.hpp"
#include "tamsel/gui/model/palette.hpp"
#include "tamsel/gui/model/themes.hpp"

namespace tamsel::gui::settings {

// The settings screen's heading block, the rule under it, and its body (in a scroll area); each in the
// page's inset column. The body shows and changes `config` (settings_screen.hpp), picks among
// `themes`, and shows the watcher as it last answered (`watcher_answered`; none: not yet).
void heading(const Palette& p);
void heading_rule(const Palette& p);
void body(const Palette& shown, const ThemesFile& themes, AppConfig& config,
          std::optional<bool> watcher_answered, Jobs& jobs, Host& host);

}  // namespace tamsel::gui::settings
