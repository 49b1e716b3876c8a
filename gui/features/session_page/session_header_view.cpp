// The band at the top of a session's page: on the left the session's name (with the pencil that
// renames it), its folder and its facts; on the right "Evidence pack" and "STOP TRACKING".
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>

#include "features/session_page/session_header.hpp"
#include "features/session_page/session_page.hpp"
#include "features/session_page/session_page_view.hpp"
#include "tamsel/gui/views/dialogs.hpp"
#include "tamsel/gui/views/fonts.hpp"
#include "tamsel/gui/views/style.hpp"
#include "tamsel/gui/views/widgets.hpp"

namespace tamsel::gui::session_page {
namespace {

// The facts under the name, left to right on one line from `pos`, each followed by the next after a
// separator; returns the line's height.
float facts_row(PageParts& parts, ImVec2 pos, const core::OpenedProject& project) {
  const Palette& p = parts.palette;
  ImFont* body = text_style_font(TextStyle::Body);
  const Color ink = fade(p.ink, 0.78);
  const float gap = ImGui::GetStyle().ItemSpacing.x;
  const float line_h = body->FontSize;
  float x = pos.x;
  // Draws one text at x, then moves x past its measured right edge, so facts of any length follow
  // each other without overlap.
  auto fact = [&](const std::string& text, std::string_view hover) {
    ImGui::SetCursorScreenPos({x, pos.y});
    widgets::text(body, ink, text);
    widgets::hover_text(hover);
    x = ImGui::GetItemRectMax().x + gap;
  };
  auto separator = [&] {
    // Centres the 12-high separator on the text line: with a line height of 16 it starts 2 lower.
    ImGui::SetCursorScreenPos({x, pos.y + (line_h - 12) / 2});
    widgets::vertical_separator(p);
    x += 1 + gap;
  };
  // Without a cache the signers are blank and the takes read "0 takes", but the row keeps its
  // shape.
  fact(parts.shown.cache ? parts.shown.cache->signed_by : std::string(), kSignedByHover);
  separator();
  fact(takes_label(parts.shown.cache ? parts.shown.cache->history.take_count : 0), {});
  separator();
  fact(since_label(project.manifest.created_at), since_hover(project.manifest.created_at));
  // The separator belongs to this fact, so none is left dangling while the watcher has not
  // answered.
  if (const auto watched = watched_label(parts.shown.watched)) {
    separator();
    fact(std::string(*watched), kWatchedHover);
  }
  return line_h;
}

}  // namespace

// Lays out the band in two passes: the buttons from the right edge inwards, then the details
// column in what remains. `right` carries the free edge from one pass to the next and `bottom` the
// lowest point drawn, which sets the band's final height. Without an opened project nothing is
// drawn.
void session_header(PageParts& parts, const std::string& folder) {
  const core::OpenedProject* project = parts.shown.project;
  if (project == nullptr) return;
  const Palette& p = parts.palette;
  PageLayout& layout = page_layout();
  const bool busy = parts.jobs.busy();
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x - 26;
  float right = origin.x + width;
  float bottom = origin.y;

  // Right to left, aligned to the top.
  if (!busy) {
    // The size is measured before drawing because a right-aligned button needs its left edge
    // first. With origin 0, width 800 and a 150-wide button, it starts at 650.
    const ImVec2 size = widgets::button_size(kStopTrackingLabel, Icon::Warning);
    right -= size.x;
    ImGui::SetCursorScreenPos({right, origin.y});
    const Response stop =
        widgets::button("##stop_tracking", Icon::Warning, kStopTrackingLabel, p.warn, Color{0, 0, 0, 0},
                        fade(p.accent, 0.14), fade(p.accent, 0.22), Stroke{1, fade(p.warn, 0.38)}, false);
    layout.stop_tracking = Rect{stop.min, stop.max};
    widgets::hover_text(kStopTrackingHover);
    if (stop.clicked) open_stop_tracking(parts.session_dialogs);
    bottom = std::max(bottom, stop.max.y);
  }
  // Applied even when the button above is left out, so while a job runs "Evidence pack" sits 16 in
  // from the right edge.
  right -= 16;
  {
    const ImVec2 size = widgets::button_size(kEvidencePackLabel, Icon::Package);
    right -= size.x;
    ImGui::SetCursorScreenPos({right, origin.y});
    const bool enabled = evidence_pack_enabled(busy, parts.shown.entries());
    // Unlike "STOP TRACKING", this button stays visible while busy and is only greyed out.
    ImGui::BeginDisabled(!enabled);
    const Response pack = widgets::button(
        "##evidence_pack", Icon::Package, kEvidencePackLabel, p.ink, Color{0, 0, 0, 0},
        fade(p.ink, p.btn_hover), fade(p.ink, p.btn_active), Stroke{1, fade(p.ink, p.divider)}, false);
    ImGui::EndDisabled();
    layout.evidence_pack = Rect{pack.min, pack.max};
    widgets::hover_text(kEvidencePackHover);
    if (pack.clicked && enabled) open_evidence_pack(parts.pack);
    bottom = std::max(bottom, pack.max.y);
  }
  right -= 20;

  // The details column, in the width left of the buttons.
  const float column = std::max(0.0f, right - origin.x);
  ImGui::SetCursorScreenPos(origin);
  ImGui::BeginGroup();
  widgets::section_label("Session", p.accent, 11, p.accent, p.warn);
  const std::string name = display_name(parts.shown, folder);
  ImFont* h3 = text_style_font(TextStyle::H3);
  const ImVec2 name_pos = ImGui::GetCursorScreenPos();
  // The 23 held back is the pencil's 15 plus the 8 before it, so even a cut name leaves it room
  // within the column.
  const Response shown = widgets::cut_label(h3, p.ink, name, std::max(column - 23, 0.0f));
  if (shown.hovered) widgets::hover_text(name_hover(project->manifest.work_id));
  ImGui::SetCursorScreenPos({shown.max.x + 8, name_pos.y + (h3->FontSize - 15) / 2});
  // Taken before the button is drawn, since drawing moves the cursor; the recorded rectangle
  // starts here.
  const ImVec2 pencil = ImGui::GetCursorScreenPos();
  if (icons::icon_button("##rename", p.ink, Icon::Pencil, 15, fade(p.ink, 0.5)))
    open_rename(parts.session_dialogs, name);
  layout.pencil = Rect{pencil, {pencil.x + 15, pencil.y + 15}};
  widgets::hover_text(kRenameHover);
  // The pencil left the cursor to the right of the name, so the next line is placed from the
  // name's own position.
  ImGui::SetCursorScreenPos({name_pos.x, name_pos.y + h3->FontSize + ImGui::GetStyle().ItemSpacing.y});
  const Response path =
      widgets::cut_label(text_style_font(TextStyle::Monospace), fade(p.ink, 0.48), folder, column);
  // The folder can be copied: a click puts it on the clipboard.
  if (path.hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) ImGui::SetClipboardText(folder.c_str());
  dialogs::gap(5 - ImGui::GetStyle().ItemSpacing.y);
  const ImVec2 facts = ImGui::GetCursorScreenPos();
  const float facts_h = facts_row(parts, facts, *project);
  // The facts were placed by absolute position, so the cursor returns to their start and one dummy
  // claims the row, giving the group the full column width and the row's height.
  ImGui::SetCursorScreenPos(facts);
  ImGui::Dummy({column, facts_h});
  ImGui::EndGroup();
  // Right after EndGroup the last item is the group itself, so this is the bottom of the whole
  // details column.
  bottom = std::max(bottom, ImGui::GetItemRectMax().y);

  // Claims the band as one item, so what follows starts below the taller side. With the origin at
  // 100, buttons ending at 130 and details at 180, the height is 80.
  ImGui::SetCursorScreenPos(origin);
  ImGui::Dummy({width, bottom - origin.y});
}

}  // namespace tamsel::gui::session_page
