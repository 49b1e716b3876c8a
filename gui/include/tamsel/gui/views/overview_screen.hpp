// Pieces of the studio overview that other screens draw too: the cells of a row of the full session
// list, the block that list shows while no session is tracked, and the small drawing helpers the
// overview, the side panel and the settings screen share.
#pragma once

#include <imgui.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "tamsel/gui/model/gui_app.hpp"
#include "tamsel/gui/model/overview.hpp"
#include "tamsel/gui/model/palette.hpp"

namespace tamsel::gui {

namespace overview {

// The cells of one session-list row, drawn into the row's rectangle (`min`, `width` x `height`):
// name (with the DAW badge), last save, history and chevron; or, for a problem, the name and the
// problem in the history cell's place. Reads nothing but `cells`.
void session_row_cells(ImVec2 min, float width, float height, const SessionRowCells& cells, const Palette& p);

// What the full session list shows while no session is tracked: what the app does, and the two ways
// to begin ("Choose a session folder", "Open existing").
void empty_state_card(GuiApp& app);

}  // namespace overview

namespace layout {

// `text` cut to fit `width` in `font` at its size, ending in "…" when it was cut.
std::string ellipsize(ImFont* font, std::string_view text, float width);

// Vertical space of exactly `height` between the previous item and the next.
void space(float height);

// The width of `text` on one line in `font` at its size.
float text_width(ImFont* font, std::string_view text);

// `text` wrapped at `width` in `font` and `color`, as one item `width` wide.
void wrapped(ImFont* font, Color color, std::string_view text, float width);

// A horizontal line `width` long and `thickness` thick at the cursor, taking no height.
void rule(float width, float thickness, Color color);

// Rows of known heights in the current window, of which only those in view are laid out and drawn
// (`draw(i)` must lay out exactly `height(i)` points); the rest take their place as space.
void clipped_rows(std::size_t count, const std::function<float(std::size_t)>& height,
                  const std::function<void(std::size_t)>& draw);

}  // namespace layout
}  // namespace tamsel::gui
