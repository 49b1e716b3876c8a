// The parts the application hands a feature that takes many of them at once, made from the
// application object for one frame or one operation's result.
#pragma once

#include "features/overview/overview.hpp"
#include "tamsel/gui/model/gui_app.hpp"

namespace tamsel::gui {

overview::OverviewParts overview_parts(GuiApp& app);

}  // namespace tamsel::gui
