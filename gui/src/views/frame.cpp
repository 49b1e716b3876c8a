/*
 * Builds one GUI frame out of borderless windows that share the main viewport: footer, header,
 * side panel and central area, with the About and help dialogs last. update sets the order, and
 * each step works on the same GuiApp. Header clicks and a side panel pick are handled before the
 * central window begins, so a route changed by either is the one show_central_panel switches on in
 * that frame. The window rectangles are all cut from the viewport with kHeaderHeight,
 * kFooterHeight and kSidePanelWidth, so they have to change together.
 */
#include "tamsel/gui/views/frame.hpp"

#include <algorithm>
#include <string>

#include "features/overview/overview_view.hpp"
#include "features/session_page/session_page_view.hpp"
#include "features/sessions/sessions_view.hpp"
#include "features/settings/settings_view.hpp"
#include "tamsel/core/registry.hpp"
#include "tamsel/gui/model/feature_parts.hpp"
#include "tamsel/gui/model/frame.hpp"
#include "tamsel/gui/model/routing.hpp"
#include "tamsel/gui/views/dialogs.hpp"
#include "tamsel/gui/views/fonts.hpp"
#include "tamsel/gui/views/header.hpp"
#include "tamsel/gui/views/screens.hpp"
#include "tamsel/gui/views/style.hpp"
#include "tamsel/gui/views/widgets.hpp"

namespace tamsel::gui::app {
namespace {

// NoBringToFrontOnFocus matters here: without it a click on a panel would raise it over windows
// meant to lie above, such as dialogs.
constexpr ImGuiWindowFlags kPanel = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                    ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus;

// The 2 px rule inset 26 px from both sides, under a screen's heading.
void column_rule(const Palette& p) {
  ImGui::Indent(26);
  ImGui::PushItemWidth(-26);
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  // The indent has already taken 26 px from the left, so just the right inset is left to subtract:
  // 800 px before the indent gives 774 available and a 748 px rule.
  const float w = ImGui::GetContentRegionAvail().x - 26;
  ImGui::GetWindowDrawList()->AddLine({pos.x, pos.y + 1}, {pos.x + w, pos.y + 1},
                                      to_u32(fade(p.ink, p.divider)), 2);
  ImGui::Dummy({w, 2});
  ImGui::PopItemWidth();
  ImGui::Unindent(26);
}

// The outcome on one line across the central area: cut with an ellipsis where it would pass the
// area's edge, the whole text (and its detail) shown on hover.
void outcome_banner(GuiApp& app) {
  if (app.jobs.outcome_on_page || !app.jobs.outcome) return;
  const Outcome& o = *app.jobs.outcome;
  // A copy is changed, so the hover text below can still show the original line breaks. One space
  // replaces each break, which leaves the length as it was.
  std::string line = o.text;
  std::replace(line.begin(), line.end(), '\n', ' ');
  ImFont* font = text_style_font(TextStyle::Button);
  const float room = ImGui::GetContentRegionAvail().x;
  const bool cut = widgets::shown_length(font, line, room) < line.size();
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  // Text put on the draw list takes no layout space, so this Dummy gives the banner its height and
  // stays the last item when the hover text is attached.
  ImGui::Dummy({room, font->FontSize});
  widgets::paint_cut_text(ImGui::GetWindowDrawList(), font, o.ok ? app.palette.accent : app.palette.warn, pos,
                          room, line);
  std::string hover = cut ? o.text : std::string();
  // A blank line separates the detail from the text only if the text was cut. A line that fits
  // shows its detail alone on hover, or nothing at all if it has none.
  if (o.detail) hover += (hover.empty() ? "" : "\n\n") + *o.detail;
  if (!hover.empty()) widgets::hover_text(hover);
}

void scroll_area(const char* id, const std::function<void()>& body) {
  // A size of {0, 0} fills what remains of the window, so the heading above stays put while the
  // body scrolls. EndChild has to follow whatever BeginChild returns.
  ImGui::BeginChild(id, {0, 0}, false);
  body();
  ImGui::EndChild();
}

std::optional<std::string> side_panel(GuiApp& app) {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  const float top = vp->Pos.y + kHeaderHeight;
  const float height = vp->Size.y - kHeaderHeight - kFooterHeight;
  ImGui::SetNextWindowPos({vp->Pos.x, top});
  ImGui::SetNextWindowSize({kSidePanelWidth, height});
  ImGui::PushStyleColor(ImGuiCol_WindowBg, to_vec4(app.palette.sidebar));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
  ImGui::Begin("##side_panel", nullptr, kPanel);
  auto picked = sidebar::show_side_panel(app);
  // One pixel in from the right edge is half the 2 px stroke, which keeps the divider on the panel
  // and not on the central area beside it.
  const float x = vp->Pos.x + kSidePanelWidth - 1;
  ImGui::GetWindowDrawList()->AddLine({x, top}, {x, top + height},
                                      to_u32(fade(app.palette.ink, app.palette.divider)), 2);
  ImGui::End();
  ImGui::PopStyleVar();
  ImGui::PopStyleColor();
  return picked;
}

}  // namespace

void show_central_panel(GuiApp& app) {
  const Palette& p = app.palette;
  outcome_banner(app);
  // ImGui adds this spacing between items by itself, so the gaps below ask for the wanted distance
  // less the spacing: with a spacing of 4, a 20 px distance needs a gap of 16.
  const float space = ImGui::GetStyle().ItemSpacing.y;
  switch (app.route.kind) {
    case Route::Kind::Overview: {
      // Heading and body work on this same object. The body may capture it by reference because
      // scroll_area runs the callback before it returns.
      overview::OverviewParts parts = overview_parts(app);
      dialogs::gap(20 - space);
      overview::heading(parts);
      dialogs::gap(16 - space);
      column_rule(p);
      scroll_area("overview.body", [&] { overview::body(parts); });
      break;
    }
    case Route::Kind::Settings:
      dialogs::gap(20 - space);
      settings::heading(app.palette);
      dialogs::gap(16 - space);
      settings::heading_rule(app.palette);
      scroll_area("settings.body", [&] {
        settings::body(app.palette, app.themes, app.config, app.watcher_answered, app.jobs, app);
      });
      break;
    case Route::Kind::Sessions: {
      const std::vector<core::RegistryEntry>& entries = app.registry.entries();
      sessions::ListParts parts{app.palette, app.registry, app.project_checks, app.ports.clock,
                                app.wizard,  app.jobs,     app.ports.picker};
      // The click is acted on once the list is drawn, and entries, a reference into the registry's
      // data, is not used after that.
      if (auto clicked = sessions::show_list(parts, entries)) show_session(app, std::move(*clicked));
      break;
    }
    case Route::Kind::Session: {
      sync_opened_session(app);
      // Copied because the page also receives app itself: a route change while it draws must not
      // alter the folder it was given.
      const std::string folder = app.route.folder;
      session_page::show_session_page(app, folder);
      break;
    }
  }
}

void update(GuiApp& app, const FrameResources& resources) {
  begin_frame(app);
  // Applied before the frame's first window begins, so all of them are drawn in one style.
  if (app.style_dirty) {
    theme::apply_theme_to_style(ImGui::GetStyle(), app.palette);
    app.style_dirty = false;
  }
  show_footer(app);
  // A copy, so on_header_clicks still gets the route the header was drawn for, whatever happens to
  // app.route in between.
  const Route start_route = app.route;
  const HeaderClicks clicks = show_header(app, resources.logo, start_route);
  on_header_clicks(app, clicks, start_route);

  if (auto picked = side_panel(app)) show_session(app, std::move(*picked));

  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos({vp->Pos.x + kSidePanelWidth, vp->Pos.y + kHeaderHeight});
  ImGui::SetNextWindowSize({vp->Size.x - kSidePanelWidth, vp->Size.y - kHeaderHeight - kFooterHeight});
  ImGui::PushStyleColor(ImGuiCol_WindowBg, to_vec4(app.palette.ground));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {8, 8});
  ImGui::Begin("##central", nullptr, kPanel);
  // Padding is read when a window begins, so it can be popped at once. Child windows and popups
  // opened by the central area then don't inherit the 8 px.
  ImGui::PopStyleVar();
  show_central_panel(app);
  ImGui::End();
  ImGui::PopStyleColor();

  show_about(app, resources.logo);
  dialogs::show_help(app.jobs, app.palette, app.help_open, app.help_tab);
  dialogs::end_frame();
}

}  // namespace tamsel::gui::app
