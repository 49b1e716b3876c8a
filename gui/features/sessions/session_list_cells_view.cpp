/*
 * Paints row cells straight into the window's draw list, so no function here moves the ImGui
 * cursor or reserves layout space; the caller supplies each rectangle. Every cell function pushes
 * its rectangle as a clip, paints, and pops it again. Both name cells go through name_lines, which
 * shortens the name to leave room for the badge and then places the badge right after the
 * shortened text.
 */
#include "features/sessions/session_list_cells_view.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "features/sessions/session_list.hpp"
#include "tamsel/gui/model/texts.hpp"
#include "tamsel/gui/views/fonts.hpp"
#include "tamsel/gui/views/icons.hpp"
#include "tamsel/gui/views/style.hpp"
#include "tamsel/gui/views/widgets.hpp"

namespace tamsel::gui::session_list {
namespace {

// Used both to measure the badge and to draw it; the two must agree or the room reserved for it
// would be wrong.
constexpr float kBadgeSpacing = 0.95f;

// Space above a one-line cell of height `h`, in steps of 1/32 px (halves away from zero).
float centred(const Cell& cell, float h) {
  // A 17 px line in a 58 px row gets (58 - 17) / 2 = 20.5 px above it.
  return std::round((cell.height() - h) * 0.5f * 32.0f) / 32.0f;
}

// Leaves the clip pushed: each caller must call PopClipRect when done. Passing true intersects it
// with the clip already in force, so a row scrolled partly out of view does not paint outside the
// list.
ImDrawList* clipped(const Cell& cell) {
  ImDrawList* d = ImGui::GetWindowDrawList();
  d->PushClipRect(cell.min, cell.max, true);
  return d;
}

void paint(ImDrawList* d, ImFont* f, ImVec2 pos, Color c, const std::string& text) {
  d->AddText(f, f->FontSize, pos, to_u32(c), text.c_str(), text.c_str() + text.size());
}

// The name line and the folder line of both name cells. `reserve` is the room the badge takes.
void name_lines(const Cell& cell, const Palette& p, const core::RegistryEntry& entry, float reserve,
                const std::optional<std::string>& daw_name) {
  ImDrawList* d = clipped(cell);
  ImFont* row = text_style_font(TextStyle::Row);
  ImFont* mono = text_style_font(TextStyle::Monospace);
  const std::string name = widgets::session_display_name(entry.title, entry.project_path);
  // The room left for the name is held at 0 when the badge needs more than the cell's width.
  const std::string shown = widgets::fit_text(row, name, std::max(cell.width() - reserve, 0.0f));
  const ImVec2 at{cell.min.x, cell.min.y + 14};
  paint(d, row, at, p.ink, shown);
  // Measured on the shortened text, so the badge follows what is actually drawn.
  const float name_w = row->CalcTextSizeA(row->FontSize, 1e9f, 0, shown.c_str()).x;
  // Centres the badge, 10.5 + 4 = 14.5 px high, on the name line: with a 16.5 px name font it sits
  // 1 px lower than the text.
  if (daw_name) daw_badge({at.x + name_w + 6, at.y + (row->FontSize - 10.5f - 4) / 2}, p, *daw_name);
  const float path_y = at.y + row->FontSize + 3;
  paint(d, mono, {cell.min.x, path_y}, fade(p.ink, 0.48),
        widgets::fit_text(mono, entry.project_path, cell.width()));
  d->PopClipRect();
  // A cut name shows in full under the pointer.
  if (shown != name && ImGui::IsMouseHoveringRect(at, {at.x + name_w, at.y + row->FontSize})) {
    // The name goes in as an argument, not as the format, so a percent sign in it is shown
    // literally.
    ImGui::SetTooltip("%s", name.c_str());
  }
}

ImFont* badge_font() {
  return assets::font(assets::Family::Regular, 10.5f);
}

std::string badge_text(const std::string& daw_name) {
  std::string up = daw_name;
  // The cast to unsigned char is required: toupper is undefined for negative values, which
  // non-ASCII bytes have where char is signed.
  for (auto& ch : up) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return up;
}

}  // namespace

// Pads the text by 6 px left and right and 2 px above and below, so 40 px of text makes a 52 px
// badge. It pushes no clip of its own and relies on the one name_lines has in force.
float daw_badge(ImVec2 pos, const Palette& p, const std::string& daw_name) {
  ImFont* f = badge_font();
  const std::string shown = badge_text(daw_name);
  const float text_w = widgets::spaced_text_width(f, shown, kBadgeSpacing);
  const ImVec2 max{pos.x + text_w + 12, pos.y + f->FontSize + 4};
  ImDrawList* d = ImGui::GetWindowDrawList();
  d->AddRectFilled(pos, max, to_u32(fade(p.ink, 0.08)));
  widgets::spaced_text(d, f, {pos.x + 6, pos.y + 2}, fade(p.ink, 0.68), shown, kBadgeSpacing);
  return max.x - pos.x;
}

void name_cell(const Cell& cell, const Palette& p, const core::RegistryEntry& entry,
               const std::optional<std::string>& daw_name) {
  // The room the badge takes as drawn (its spaced capitals), so that a long name stops before it.
  float reserve = 0;
  if (daw_name)
    reserve = widgets::spaced_text_width(badge_font(), badge_text(*daw_name), kBadgeSpacing) + 12 + 6;
  name_lines(cell, p, entry, reserve, daw_name);
}

void last_save_cell(const Cell& cell, const Palette& p, const std::optional<std::string>& last_take_at,
                    const core::Clock& clock) {
  ImDrawList* d = clipped(cell);
  paint(d, text_style_font(TextStyle::Body), {cell.min.x, cell.min.y + centred(cell, 17)}, fade(p.ink, 0.86),
        last_save_text(last_take_at, clock));
  d->PopClipRect();
}

void history_cell(const Cell& cell, const Palette& p, std::uint64_t take_count) {
  ImDrawList* d = clipped(cell);
  const float y = cell.min.y + centred(cell, 17);
  // The 15 px icon sits in a 17 px band with 1 px above and below, and the text starts 6 px after
  // it.
  icons::paint_icon(d, Icon::ShieldCheck, {cell.min.x, y + 1}, {cell.min.x + 15, y + 16}, fade(p.ink, 0.78));
  paint(d, assets::font(assets::Family::Regular, 13.5f), {cell.min.x + 15 + 6, y + 1}, fade(p.ink, 0.86),
        takes_text(take_count));
  d->PopClipRect();
}

void chevron_cell(const Cell& cell, const Palette& p) {
  ImDrawList* d = clipped(cell);
  const float y = cell.min.y + centred(cell, 16);
  icons::paint_icon(d, Icon::ChevronRight, {cell.min.x, y}, {cell.min.x + 16, y + 16}, fade(p.ink, 0.32));
  d->PopClipRect();
}

void problem_name_cell(const Cell& cell, const Palette& p, const core::RegistryEntry& entry) {
  // No badge is drawn here, so nothing is reserved and the name may use the full width.
  name_lines(cell, p, entry, 0, std::nullopt);
}

void folder_moved_cell(const Cell& cell, const Palette& p, std::string_view label) {
  ImDrawList* d = clipped(cell);
  const float y = cell.min.y + centred(cell, 17);
  icons::paint_icon(d, Icon::Warning, {cell.min.x, y + 1}, {cell.min.x + 15, y + 16}, p.warn);
  paint(d, assets::font(assets::Family::ExtraBold, 13.5f), {cell.min.x + 15 + 6, y + 1}, p.warn,
        std::string(label));
  d->PopClipRect();
}

}  // namespace tamsel::gui::session_list
