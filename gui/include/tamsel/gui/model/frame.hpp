// The model's half of one frame: everything that finished in the background is taken in before
// anything is drawn.
#pragma once

#include "tamsel/gui/model/gui_app.hpp"

namespace tamsel::gui {

// In order: the running operation's result, the probes' answers, the desktop's light or dark mode,
// the overview's snapshot (taken when made, started when there is none), and a history check that waited for
// the previous operation to end.
void begin_frame(GuiApp& app);

// Whether frames must keep coming without input: while an operation runs, its result is shown on the
// first frame after it arrives.
[[nodiscard]] bool wants_continuous_frames(const GuiApp& app);

}  // namespace tamsel::gui
