// The studio overview as the router draws it: its heading block and its body.
#pragma once

#include "features/overview/overview.hpp"

namespace tamsel::gui::overview {

// The studio overview's heading block and its body (the body sits in a scroll area).
void heading(OverviewParts& parts);
void body(OverviewParts& parts);

}  // namespace tamsel::gui::overview
