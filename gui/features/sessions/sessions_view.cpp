// The list of every registered session: its heading, and a table whose rows open the session's page,
// or the welcome block while the list is empty. Only the rows in view are checked, each from the
// cache of session checks.
#include "features/sessions/sessions_view.hpp"

#include <imgui_internal.h>

#include "features/sessions/empty_session_list_view.hpp"
#include "features/sessions/session_list.hpp"
#include "features/sessions/session_list_cells_view.hpp"
#include "tamsel/gui/views/dialogs.hpp"
#include "tamsel/gui/views/fonts.hpp"
#include "tamsel/gui/views/style.hpp"
#include "tamsel/gui/views/widgets.hpp"

namespace tamsel::gui::sessions {
namespace {

using session_list::Cell;
using session_list::Columns;

void heading(const Palette& p, bool any) {
  const float space = ImGui::GetStyle().ItemSpacing.y;
  ImGui::Indent(26);
  ImGui::BeginGroup();
  widgets::section_label("Your catalog", p.accent, 11, p.accent, p.warn);
  dialogs::gap(3 - space);
  widgets::text(text_style_font(TextStyle::Heading), p.ink, "Sessions");
  // The intro is left out when there are no entries; the welcome block brings its own text.
  if (any) {
    dialogs::gap(6 - space);
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 600);
    widgets::text(text_style_font(TextStyle::Body), fade(p.ink, 0.63), session_list::kIntro);
    ImGui::PopTextWrapPos();
  }
  ImGui::EndGroup();
  ImGui::Unindent(26);
}

void column_rule(const Palette& p) {
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  // 52 is the 26 px margin on both sides: with 900 px available the rule runs from 26 to 874.
  const float w = ImGui::GetContentRegionAvail().x - 52;
  ImGui::GetWindowDrawList()->AddLine({pos.x + 26, pos.y + 1}, {pos.x + 26 + w, pos.y + 1},
                                      to_u32(fade(p.ink, p.divider)), 2);
  // Draw-list lines take no layout space, so this reserves the rule's 2 px for whatever follows.
  ImGui::Dummy({w, 2});
}

void header_row(const Palette& p, float table_width) {
  // Same geometry call as session_row, with the same width, which keeps the headings above their
  // cells.
  const Columns c = session_list::columns(table_width);
  // Moves the cursor for this one item, so unlike Indent it needs no undoing.
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + 26);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // Serves only to reserve the header's area; its result is ignored, so clicking a heading does
  // nothing.
  ImGui::InvisibleButton("sessions.header", {table_width, Columns::kHeaderHeight});
  ImDrawList* d = ImGui::GetWindowDrawList();
  ImFont* f = assets::font(assets::Family::Regular, 11);
  const float y = at.y + (Columns::kHeaderHeight - f->FontSize) / 2;
  const struct {
    float x;
    const char* text;
  } heads[] = {{0, "SESSION"}, {c.last_save_x, "LAST SAVE"}, {c.history_x, "HISTORY"}};
  for (const auto& h : heads) {
    d->AddText(f, f->FontSize, {at.x + h.x, y}, to_u32(fade(p.ink, 0.5)), h.text);
  }
  // A 2 px line centred 1 px above the lower edge fills the header's last two pixels.
  const float bottom = at.y + Columns::kHeaderHeight - 1;
  d->AddLine({at.x, bottom}, {at.x + table_width, bottom}, to_u32(fade(p.ink, p.divider)), 2);
}

// One row; returns whether it was clicked.
bool session_row(GuiApp& app, const core::RegistryEntry& entry, float table_width, int index) {
  const Palette& p = app.palette;
  const Columns c = session_list::columns(table_width);
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + 26);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // Every row's button is named "row", so the index is what keeps their ImGui ids apart.
  ImGui::PushID(index);
  const bool clicked = ImGui::InvisibleButton("row", {table_width, Columns::kRowHeight});
  ImGui::PopID();
  const bool hovered = ImGui::IsItemHovered();
  // A row outside the visible area still takes its space and reports its click, but returns before
  // its session is checked or anything is painted.
  if (!ImGui::IsItemVisible()) return clicked;
  ImDrawList* d = ImGui::GetWindowDrawList();
  const ImVec2 end{at.x + table_width, at.y + Columns::kRowHeight};
  if (hovered) d->AddRectFilled(at, end, to_u32(fade(p.ink, 0.055)));

  const CheckedProject& checked = app.project_checks.checked(entry);
  const session_list::Row row = session_list::row(entry, checked.health);
  // Builds a cell from an offset and width in the table, spanning the row's full height.
  auto cell = [&](float x, float w) { return Cell{{at.x + x, at.y}, {at.x + x + w, end.y}}; };
  if (row.healthy) {
    session_list::name_cell(cell(0, c.session_width), p, entry, row.daw);
    session_list::last_save_cell(cell(c.last_save_x, Columns::kLastSaveWidth), p, row.last_saved_at,
                                 *app.ports.clock);
    session_list::history_cell(cell(c.history_x, Columns::kHistoryWidth), p, row.take_count);
    session_list::chevron_cell(cell(c.chevron_x, Columns::kChevronWidth), p);
  } else {
    session_list::problem_name_cell(cell(0, c.session_width), p, entry);
    // The label takes the history column; a problem row has no last-save cell and no chevron, yet
    // it can still be clicked.
    session_list::folder_moved_cell(cell(c.history_x, Columns::kHistoryWidth), p, problem_label(checked));
  }
  // Held back while any item is active, such as during a mouse press on the row.
  if (hovered && !ImGui::IsAnyItemActive()) widgets::hover_text(row.hover);
  // Half a pixel above the edge, so the 1 px line fills the row's last pixel line.
  d->AddLine({at.x, end.y - 0.5f}, {end.x, end.y - 0.5f}, to_u32(fade(p.ink, p.hairline)), 1);
  return clicked;
}

}  // namespace

// Returns the folder of the row clicked in this frame, or none; opening the page is left to the
// caller. The heading and rule are drawn in every case, followed by the reading note, the welcome
// block or the table.
std::optional<std::string> show_list(GuiApp& app, const std::vector<core::RegistryEntry>& entries) {
  const Palette& p = app.palette;
  const float space = ImGui::GetStyle().ItemSpacing.y;
  dialogs::gap(22 - space);
  heading(p, !entries.empty());
  dialogs::gap(16 - space);
  column_rule(p);
  // Must come before the plain empty test, or the welcome block would show while the registry is
  // still being read. Entries already known are listed even during a read.
  if (entries.empty() && app.registry.reading()) {
    // Not an empty list: the sessions are not known yet.
    dialogs::gap(8 - space);
    ImGui::Indent(26);
    widgets::text(text_style_font(TextStyle::Small), fade(p.ink, 0.43), kReadingSessions);
    ImGui::Unindent(26);
    return std::nullopt;
  }
  if (entries.empty()) {
    dialogs::gap(8 - space);
    ImGui::Indent(26);
    // Indent has already taken the left margin off the available width, so subtracting 26 once
    // more leaves the same margin on the right.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x - 26);
    empty_state(app);
    ImGui::PopTextWrapPos();
    ImGui::Unindent(26);
    return std::nullopt;
  }

  std::optional<std::string> clicked;
  // The table scrolls inside this child while the heading and rule above stay put; the header row
  // is inside, so it scrolls with the rows. EndChild is needed whatever BeginChild returns.
  ImGui::BeginChild("sessions.list", {0, 0}, false);
  // Measured inside the child, so a vertical scrollbar's width is already taken off.
  const float table_width = ImGui::GetContentRegionAvail().x - 52;
  dialogs::gap(10 - space);
  header_row(p, table_width);
  // Only the rows in view are laid out, checked and drawn.
  ImGuiListClipper clipper;
  // The height must equal what a row really advances, its 58 px plus the item spacing: with 4 px
  // spacing, row 10 starts 620 px below row 0. A mismatch would make the clipper choose the wrong
  // rows.
  clipper.Begin(static_cast<int>(entries.size()), Columns::kRowHeight + space);
  while (clipper.Step()) {
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
      const auto& entry = entries[static_cast<std::size_t>(i)];
      // The loop goes on after a click, so the remaining rows are still drawn and the clipper
      // finishes its steps.
      if (session_row(app, entry, table_width, i)) clicked = entry.project_path;
    }
  }
  clipper.End();
  ImGui::EndChild();
  return clicked;
}

}  // namespace tamsel::gui::sessions
