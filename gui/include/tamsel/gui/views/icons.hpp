// The application's icons, drawn as strokes on the toolkit's painter in one colour at any size.
// Each is designed on a 24 x 24 grid with a 2-unit stroke.
#pragma once

#include <imgui.h>

#include <cstdint>

#include "tamsel/gui/model/palette.hpp"

namespace tamsel::gui {

enum class Icon : std::uint8_t {
  Key = 0,
  Help = 1,
  Plus = 2,
  Warning = 3,
  ShieldCheck = 4,
  ChevronRight = 5,
  Save = 6,
  Package = 7,
  Check = 8,
  Spinner = 9,
  Pencil = 10,
  Gear = 11,
  Grid = 12,
  None = 255,  // no icon (buttons only)
};

namespace icons {

// Paints `icon` into the rectangle [min, max) in `color`. The spinner turns with the toolkit's clock
// and asks for the next frame.
void paint_icon(ImDrawList* draw, Icon icon, ImVec2 min, ImVec2 max, Color color);

// A square of `size` that senses hover only, with the icon in it. Returns whether it is hovered.
bool icon(Icon icon, float size, Color color);

// A clickable, focusable square of `size`: the icon in `hover_color` while hovered, else in `color`.
// No background, no outline. Returns whether it was clicked.
bool icon_button(const char* id, Color hover_color, Icon icon, float size, Color color);

// Whether something animated (a spinner) was painted since the last call: the runner then draws the
// next frame at once instead of waiting for input.
bool take_animation_request();
bool& animation_requested();

}  // namespace icons
}  // namespace tamsel::gui
