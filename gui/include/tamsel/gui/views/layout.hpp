// The small layout helpers the studio overview, the side panel and the settings screen share.
#pragma once

#include <imgui.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "tamsel/gui/model/palette.hpp"

namespace tamsel::gui {

namespace layout {

// Vertical space of exactly `height` between the previous item and the next.
void space(float height);

// The width of `text` on one line in `font` at its size.
float text_width(ImFont* font, std::string_view text);

// `text` wrapped at `width` in `font` and `color`, as one item `width` wide.
void wrapped(ImFont* font, Color color, std::string_view text, float width);

// A horizontal line `width` long and `thickness` thick at the cursor, taking no height.
void rule(float width, float thickness, Color color);

// Rows of known heights in the current window, of which only those in view are laid out and drawn
// (`draw(i)` must lay out exactly the height of row i); the rest take their place as space.
// `top(i)` is the summed height of the rows before row i (0 <= i <= count), so finding the rows in
// view does not walk the rows before or after them.
void clipped_rows(std::size_t count, const std::function<float(std::size_t)>& top,
                  const std::function<void(std::size_t)>& draw);

}  // namespace layout
}  // namespace tamsel::gui
