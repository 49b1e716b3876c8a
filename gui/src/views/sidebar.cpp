// The side panel: the sessions heading, and at its foot the two ways in.
#include <imgui_internal.h>

#include "tamsel/gui/model/session_list.hpp"
#include "tamsel/gui/views/dialogs.hpp"
#include "tamsel/gui/views/fonts.hpp"
#include "tamsel/gui/views/new_session_wizard.hpp"
#include "tamsel/gui/views/screens.hpp"
#include "tamsel/gui/views/style.hpp"
#include "tamsel/gui/views/widgets.hpp"

namespace tamsel::gui::sidebar {
namespace {

constexpr float kFootHeight = 12 + 2 + 35 + 6 + 35 + 12 + 8;

}  // namespace

std::optional<std::string> show_side_panel(GuiApp& app) {
  const Palette& p = app.palette;
  dialogs::gap(14 - ImGui::GetStyle().ItemSpacing.y);
  ImGui::Indent(16);
  const ImVec2 strip = ImGui::GetCursorScreenPos();
  if (ImGui::InvisibleButton("sidebar.sessions", {ImGui::GetContentRegionAvail().x - 16, 32})) {
    app.route = Route::sessions();
    app.outcome.reset();
  }
  widgets::hover_text("See every session in a full list.");
  ImFont* h3 = text_style_font(TextStyle::H3);
  ImGui::GetWindowDrawList()->AddText(h3, h3->FontSize, {strip.x, strip.y + (32 - h3->FontSize) / 2},
                                      to_u32(p.ink), "Sessions");
  ImGui::Unindent(16);

  // The foot: the two actions, disabled while an operation runs so that none is lost.
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  const float foot_top = w->Pos.y + w->Size.y - kFootHeight;
  w->DrawList->AddLine({w->Pos.x + 14, foot_top + 12}, {w->Pos.x + w->Size.x - 14, foot_top + 12},
                       to_u32(fade(p.ink, p.divider)), 2);
  ImGui::SetCursorScreenPos({w->Pos.x + 14, foot_top + 12 + 2 + 2});
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {8, 6});
  ImGui::BeginChild("sidebar.foot", {w->Size.x - 28, 35 + 6 + 35}, false, ImGuiWindowFlags_NoScrollbar);
  ImGui::BeginDisabled(app.busy());
  if (widgets::primary_button(p, "New session", Icon::Plus, true).clicked) app.wizard.details_open = true;
  if (widgets::secondary_button(p, "Open existing", true).clicked) session_list::open_existing(app);
  widgets::hover_text("Point Quaverlyn at a folder that already has a signed history in it.");
  ImGui::EndDisabled();
  ImGui::EndChild();
  ImGui::PopStyleVar();
  wizard::show_windows(app);
  return std::nullopt;
}

}  // namespace tamsel::gui::sidebar
