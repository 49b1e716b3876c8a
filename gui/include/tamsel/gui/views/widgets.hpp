// The shared widgets every screen draws with, so the whole application has one look: square
// buttons with an extra-bold label, upper-case letter-spaced labels, thin rules, indented notes,
// icon toggles, and a right-to-left row for action buttons. Stateless: each call lays out and
// paints one widget in the current frame.
#pragma once

#include <imgui.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "tamsel/gui/model/palette.hpp"
#include "tamsel/gui/views/fonts.hpp"
#include "tamsel/gui/views/icons.hpp"

namespace tamsel::gui {

struct Stroke {
  float width = 1;
  Color color;
};

// What an interactive widget reports for this frame.
struct Response {
  bool clicked = false;
  bool hovered = false;
  ImVec2 min;
  ImVec2 max;
};

namespace widgets {

// The size `button` takes (without full width).
ImVec2 button_size(std::string_view label, Icon icon);

// A button of the application's family: label in Archivo ExtraBold 15 px, an optional icon before
// it, square corners, fill by state, optional outline. Disabled (inside ImGui::BeginDisabled) it
// shows the idle fill and its content at 0.45.
Response button(const char* id, Icon icon, std::string_view label, Color text, Color idle, Color hover,
                Color pressed, std::optional<Stroke> outline, bool full_width);

// The main action's look: on_accent on accent.
Response primary_button(const Palette& p, std::string_view label, Icon icon = Icon::None,
                        bool full_width = false);
// Second choices ("Cancel", "Close"): ink, outlined in ink at divider.
Response secondary_button(const Palette& p, std::string_view label, bool full_width = false);
// Destructive confirmations: warn, outlined in warn at 0.38.
Response danger_button(const Palette& p, std::string_view label);

// Upper-cased, letter-spaced (1.4 px) label; Archivo ExtraBold when `color` is exactly the
// palette's accent or warn, else Archivo Regular.
void section_label(std::string_view text, Color color, float size, Color accent, Color warn);

// A horizontal line across the available width at the cursor, taking no height of its own:
// `stroke`, or 2 px of ink at divider.
void section_rule(const Palette& p, std::optional<Stroke> stroke = std::nullopt);

// An explanatory note indented 12 px, in small text at 0.63, with a bar on its left.
void side_note(const Palette& p, std::string_view text);

// The header's square toggles: 32 x 32, accent at 0.14 behind the icon when active.
Response icon_toggle(const char* id, const Palette& p, Icon icon, bool active);

// A 1 x 12 px vertical rule at mid-height, ink at 0.22.
void vertical_separator(const Palette& p);

// Text in a font and colour: wrapped at the window's content edge when `wrap` is set, else on one line
// (or wrapped at a position the caller pushed).
void text(ImFont* font, Color color, std::string_view text, bool wrap = false);

// A tooltip on the last item while it is hovered (also when it is disabled).
void hover_text(std::string_view text);

// An outline of `width` px drawn inside the rectangle's edge, as four filled bands, so that it stays
// sharp at any width.
void paint_outline(ImDrawList* draw, ImVec2 min, ImVec2 max, Color color, float width = 1);

// A check box without text, smaller than the toolkit's own; returns whether it was toggled.
bool checkbox(const char* id, bool& value);

// How many bytes of `text` a line `max_width` wide shows in `font`: all of them when it fits, else
// the longest start that fits with an ellipsis after it, ending between two characters.
std::size_t shown_length(ImFont* font, std::string_view text, float max_width);

// Paints `text` on one line from `pos`, cut with an ellipsis where it would pass `max_width`;
// returns whether it was cut. Lays nothing out.
bool paint_cut_text(ImDrawList* draw, ImFont* font, Color color, ImVec2 pos, float max_width,
                    std::string_view text);

// A one-line label at most `max_width` wide, cut with an ellipsis when longer; while it is cut,
// hovering it shows the whole text. Returns its response (hover, rectangle).
Response cut_label(ImFont* font, Color color, std::string_view text, float max_width);

// A frame painted behind what is laid out inside it: opened at the cursor, `width` wide (at least),
// with inner margins; the fill and outline are painted when it closes, under its content.
class Framed {
 public:
  struct Margins {
    float left = 0;
    float right = 0;
    float top = 0;
    float bottom = 0;
  };
  Framed(float width, Margins margins, Color fill, std::optional<Stroke> outline);
  ~Framed();
  Framed(const Framed&) = delete;
  Framed& operator=(const Framed&) = delete;
  // The frame's rectangle; known once it has closed (see `close`).
  ImVec2 min() const { return min_; }
  ImVec2 max() const { return max_; }
  // Closes the frame now (the destructor then does nothing).
  void close();

 private:
  ImVec2 min_;
  ImVec2 max_;
  float width_;
  Margins margins_;
  Color fill_;
  std::optional<Stroke> outline_;
  bool open_ = true;
};

// A single-line text field `width` wide (the available width when 0 or less) bound to `value`, with a
// hint shown while it is empty, outlined as field_outline says. Returns whether the text changed in
// this frame.
bool text_field(const Palette& p, const char* id, std::string& value, std::string_view hint, float width = 0);

// The outline of the text field just drawn (the last item), over its edge: 1 px of ink at 0.2 while
// idle, at 0.3 under the pointer, 1.5 px of accent while it is being edited. It shows on every
// ground, also where the field's fill is the dialog's own colour.
void field_outline(const Palette& p);

// A small tag: Archivo ExtraBold 9.5 px, 0.8 px extra letter spacing, in `color`.
void tag_label(std::string_view text, Color color);

// Text with `spacing` px of extra space after each character, painted at `pos` (no layout).
// Returns its width.
float spaced_text(ImDrawList* draw, ImFont* font, ImVec2 pos, Color color, std::string_view text,
                  float spacing);
// The width spaced_text would take.
float spaced_text_width(ImFont* font, std::string_view text, float spacing);
// spaced_text as one item at the cursor.
void spaced_text_line(ImFont* font, Color color, std::string_view text, float spacing);

// `text` cut to fit `max_width` in `font`, ending in "…" when cut; the whole text when it fits.
std::string fit_text(ImFont* font, std::string_view text, float max_width);

// Places items from the right edge of the available width leftwards, vertically centred in a row
// of `height`: before each item, `next(width, item_height)` moves the cursor to where it goes.
class RightToLeft {
 public:
  explicit RightToLeft(float height);
  ~RightToLeft();
  RightToLeft(const RightToLeft&) = delete;
  RightToLeft& operator=(const RightToLeft&) = delete;
  void next(float width, float item_height);
  void space(float width) { right_ -= width; }

 private:
  ImVec2 origin_;
  float right_;
  float height_;
};

}  // namespace widgets
}  // namespace tamsel::gui
