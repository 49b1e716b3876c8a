// The tabs of the Help window, which the application remembers between openings.
#pragma once

namespace tamsel::gui {

enum class HelpTab { App, BackgroundService, Evidence };

}  // namespace tamsel::gui
