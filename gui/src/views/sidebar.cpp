// The side panel: the "Sessions" heading, one row per tracked session, and at its foot the two ways
// in. It also hosts the new-session wizard's windows.
#include "tamsel/gui/model/sidebar.hpp"

#include <imgui_internal.h>

#include "features/sessions/session_list.hpp"
#include "features/wizard/new_session_wizard_view.hpp"
#include "tamsel/gui/views/dialogs.hpp"
#include "tamsel/gui/views/fonts.hpp"
#include "tamsel/gui/views/layout.hpp"
#include "tamsel/gui/views/screens.hpp"
#include "tamsel/gui/views/style.hpp"
#include "tamsel/gui/views/widgets.hpp"

namespace tamsel::gui::sidebar {
namespace {

constexpr float kFootHeight = 12 + 2 + 35 + 6 + 35 + 12 + 8;
constexpr float kMinListHeight = 64;

// One session row, 46 points high; returns whether it was clicked.
bool session_row(const Palette& p, const Row& r) {
  const float width = ImGui::GetContentRegionAvail().x;
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const bool clicked = ImGui::InvisibleButton("sidebar.row", {width, kRowHeight});
  const bool hovered = ImGui::IsItemHovered();
  widgets::hover_text(r.hover);
  if (!ImGui::IsItemVisible()) return clicked;
  const ImVec2 max{min.x + width, min.y + kRowHeight};
  ImDrawList* d = ImGui::GetWindowDrawList();
  if (r.selected) {
    d->AddRectFilled(min, max, to_u32(fade(p.accent, 0.10)));
  } else if (hovered) {
    d->AddRectFilled(min, max, to_u32(fade(p.ink, 0.055)));
  }
  if (r.selected || hovered) d->AddRectFilled(min, {min.x + 3, max.y}, to_u32(p.accent));
  d->AddLine({min.x, max.y - 0.5f}, {max.x, max.y - 0.5f}, to_u32(fade(p.ink, p.hairline)), 1);

  ImFont* title = assets::font(assets::Family::SemiBold, 14.5f);
  ImFont* small = text_style_font(TextStyle::Small);
  const float x = min.x + 16;
  const float text_w = std::max(max.x - x - 12, 0.0f);
  float y = min.y + 11;
  const std::string name = widgets::fit_text(title, r.title, text_w);
  d->AddText(title, title->FontSize, {x, y}, to_u32(p.ink), name.c_str());
  y += title->FontSize + 2;
  if (r.problem) {
    icons::paint_icon(d, Icon::Warning, {x, y}, {x + 13, y + 13}, p.warn);
    ImFont* bold = assets::font(assets::Family::ExtraBold, small->FontSize);
    d->AddText(bold, bold->FontSize, {x + 13 + 5, y}, to_u32(p.warn), r.second_line.c_str());
  } else {
    const std::string line = widgets::fit_text(small, r.second_line, text_w);
    d->AddText(small, small->FontSize, {x, y}, to_u32(fade(p.ink, 0.48)), line.c_str());
  }
  return clicked;
}

// In place of the rows while the registry does not read: the warning, and why under it.
void list_problem(const Palette& p, const RegistryProblem& problem) {
  ImFont* small = text_style_font(TextStyle::Small);
  ImFont* bold = assets::font(assets::Family::ExtraBold, small->FontSize);
  ImGui::Dummy({0, 14});
  ImGui::Indent(16);
  const float width = std::max(ImGui::GetContentRegionAvail().x - 12, 0.0f);
  ImGui::BeginGroup();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  icons::paint_icon(ImGui::GetWindowDrawList(), Icon::Warning, at, {at.x + 13, at.y + 13}, p.warn);
  ImGui::SetCursorScreenPos({at.x + 13 + 5, at.y});
  layout::wrapped(bold, p.warn, problem.title, std::max(width - 13 - 5, 0.0f));
  ImGui::SetCursorScreenPos({at.x, ImGui::GetCursorScreenPos().y + 4});
  layout::wrapped(small, fade(p.ink, 0.48), problem.why, width);
  ImGui::EndGroup();
  widgets::hover_text(problem.hover);
  ImGui::Unindent(16);
}

// The list between the separator and the foot; returns the folder of a clicked row.
std::optional<std::string> session_rows(GuiApp& app, float height) {
  const Palette& p = app.palette;
  std::optional<std::string> picked;
  ImGui::BeginChild("sidebar.list", {0, std::max(height, kMinListHeight)}, false);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {0, 0});
  const ListShows shows = list_shows(app.registry);
  if (shows == ListShows::Problem) {
    list_problem(p, *app.registry.problem());
  } else if (shows != ListShows::Rows) {
    ImGui::Dummy({0, 14});
    ImGui::Indent(16);
    widgets::text(text_style_font(TextStyle::Small), fade(p.ink, 0.43),
                  shows == ListShows::Reading ? kReadingSessions : "No sessions tracked yet.");
    ImGui::Unindent(16);
  } else {
    // Only the rows in view are checked and drawn, from the reading list_shows() looked at.
    const std::vector<core::RegistryEntry>& entries = app.registry.entries();
    ImGuiListClipper clipper;
    clipper.Begin(static_cast<int>(entries.size()), kRowHeight);
    while (clipper.Step()) {
      for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
        const core::RegistryEntry& entry = entries[static_cast<std::size_t>(i)];
        const Row r = row(entry, app.project_checks.checked(entry), app.route, *app.ports.clock);
        ImGui::PushID(i);
        if (session_row(p, r)) picked = entry.project_path;
        ImGui::PopID();
      }
    }
  }
  ImGui::PopStyleVar();
  ImGui::EndChild();
  return picked;
}

}  // namespace

std::optional<std::string> show_side_panel(GuiApp& app) {
  const Palette& p = app.palette;
  dialogs::gap(14 - ImGui::GetStyle().ItemSpacing.y);
  ImGui::Indent(16);
  const ImVec2 strip = ImGui::GetCursorScreenPos();
  if (ImGui::InvisibleButton("sidebar.sessions", {ImGui::GetContentRegionAvail().x - 16, 32})) {
    open_session_list(app);
  }
  widgets::hover_text("See every session in a full list.");
  ImFont* h3 = text_style_font(TextStyle::H3);
  ImGui::GetWindowDrawList()->AddText(h3, h3->FontSize, {strip.x, strip.y + (32 - h3->FontSize) / 2},
                                      to_u32(p.ink), "Sessions");
  ImGui::Unindent(16);

  // The separator: a 6-point strip with a line through its middle, in the outline of
  // non-interactive widgets.
  dialogs::gap(10 - ImGui::GetStyle().ItemSpacing.y);
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  const ImVec2 sep = ImGui::GetCursorScreenPos();
  w->DrawList->AddLine({w->Pos.x, sep.y + 3}, {w->Pos.x + w->Size.x, sep.y + 3},
                       to_u32(fade(p.ink, p.hairline)), 1);
  ImGui::SetCursorScreenPos({sep.x, sep.y + 6});

  const float foot_top = w->Pos.y + w->Size.y - kFootHeight;
  auto picked = session_rows(app, foot_top - ImGui::GetCursorScreenPos().y);

  // The foot: a new session, or one that already has a history. Opening the wizard starts nothing,
  // so only "Open existing" waits for a running operation.
  w->DrawList->AddLine({w->Pos.x + 14, foot_top + 12}, {w->Pos.x + w->Size.x - 14, foot_top + 12},
                       to_u32(fade(p.ink, p.divider)), 2);
  ImGui::SetCursorScreenPos({w->Pos.x + 14, foot_top + 12 + 2 + 2});
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {8, 6});
  ImGui::BeginChild("sidebar.foot", {w->Size.x - 28, 35 + 6 + 35}, false, ImGuiWindowFlags_NoScrollbar);
  if (widgets::primary_button(p, "New session", Icon::Plus, true).clicked) open_new_session(app);
  ImGui::BeginDisabled(app.busy());
  if (widgets::secondary_button(p, "Open existing", true).clicked)
    session_list::open_existing(app.jobs, app.ports.picker);
  widgets::hover_text(session_list::kOpenExistingHover);
  ImGui::EndDisabled();
  ImGui::EndChild();
  ImGui::PopStyleVar();

  // The new-session wizard's two windows, after the panel, while their flags are set.
  wizard::show_windows(app.wizard, app.palette, app.jobs, app.ports.picker, app.credentials());
  return picked;
}

}  // namespace tamsel::gui::sidebar
