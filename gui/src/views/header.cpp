/*
 * Draws the bars at the top and bottom of the viewport and the About dialog. The header places its
 * logo and brand block from the left and its buttons and key status from the right, both measured
 * from the same origin. It takes the app as const: presses are collected in HeaderClicks and
 * returned, and the caller decides what they do. show_about is the one function here that changes
 * the app, by clearing about_open when the dialog closes.
 */
#include "tamsel/gui/views/header.hpp"

#include <fmt/format.h>
#include <imgui_internal.h>

#include <string>

#include "features/session_page/session_header.hpp"
#include "tamsel/core/version.hpp"
#include "tamsel/gui/model/opened_session.hpp"
#include "tamsel/gui/views/dialogs.hpp"
#include "tamsel/gui/views/fonts.hpp"
#include "tamsel/gui/views/style.hpp"
#include "tamsel/gui/views/widgets.hpp"

namespace tamsel::gui::app {
namespace {

// NoDecoration hides the scrollbar but leaves the mouse wheel working, so NoScrollWithMouse is
// needed to keep a bar's contents from sliding.
constexpr ImGuiWindowFlags kBar = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                  ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                  ImGuiWindowFlags_NoScrollWithMouse;

// A label placed by the right-to-left row.
void rtl_label(widgets::RightToLeft& row, ImFont* f, Color color, const std::string& text) {
  // The row grows leftwards, so a label's width must be known before its left edge can be set. The
  // huge maximum width and the wrap width of 0 measure the text as one uncut line.
  const ImVec2 size = f->CalcTextSizeA(f->FontSize, 1e9f, 0, text.c_str());
  row.next(size.x, size.y);
  widgets::text(f, color, text);
}

// Calls run from the right edge inwards: help, settings, overview, then the key status. Each
// next() makes room for the one item drawn right after it, so the two must stay paired, and
// swapping two blocks swaps them on screen.
void header_actions(const GuiApp& app, HeaderClicks& clicks) {
  const Palette& p = app.palette;
  widgets::RightToLeft row(kHeaderHeight);
  row.space(20);
  row.next(32, 32);
  if (icons::icon_button("header.help", p.ink, Icon::Help, 32, fade(p.ink, 0.55))) clicks.help = true;
  widgets::hover_text("How signing works");
  row.space(4);
  row.next(32, 32);
  if (widgets::icon_toggle("header.settings", p, Icon::Gear, app.route.kind == Route::Kind::Settings)
          .clicked) {
    clicks.settings = true;
  }
  widgets::hover_text("Appearance and settings");
  row.space(4);
  row.next(32, 32);
  // The whole response is kept, not just the click, because the count badge is placed from the
  // button's rectangle.
  const Response overview =
      widgets::icon_toggle("header.overview", p, Icon::Grid, app.route.kind == Route::Kind::Overview);
  if (overview.clicked) clicks.overview = true;
  widgets::hover_text("Everything that needs your attention, in one place.");
  // No badge appears while there is no snapshot yet, nor when the snapshot has no items.
  if (app.overview.snapshot && !app.overview.snapshot->items.empty()) {
    const std::string count = std::to_string(app.overview.snapshot->items.size());
    // The centre lies 2 px inside the button's top right corner, so the disc of radius 9 sticks
    // out 7 px above and to the right. It is painted on the draw list and moves nothing in the
    // row.
    const ImVec2 centre{overview.max.x - 2, overview.min.y + 2};
    ImDrawList* d = ImGui::GetWindowDrawList();
    d->AddCircleFilled(centre, 9, to_u32(p.warn), 24);
    ImFont* f = assets::font(assets::Family::ExtraBold, 10.5f);
    const ImVec2 ts = f->CalcTextSizeA(10.5f, 1e9f, 0, count.c_str());
    d->AddText(f, 10.5f, {centre.x - ts.x / 2, centre.y - ts.y / 2}, to_u32(kWhite), count.c_str());
  }
  row.space(8);
  const auto key = session_page::key_status(shown_session(app));
  // Without a status the buttons stand alone. Anything added to the row after this point would
  // vanish with it.
  if (!key) return;
  ImFont* small = text_style_font(TextStyle::Small);
  // Since the row fills from the right, the parts are added in reverse reading order: signer,
  // label, icon reads as icon, label, signer on screen. A missing key has no signer to show.
  switch (key->state) {
    case session_page::KeyState::Missing:
      rtl_label(row, small, p.warn, key->label);
      // Set before the icon is added, so that it belongs to the label, the last item at this
      // point. The other two cases keep the same order.
      widgets::hover_text(key->hover);
      row.next(14, 14);
      icons::icon(Icon::Warning, 14, p.warn);
      break;
    case session_page::KeyState::Unknown:
      rtl_label(row, small, fade(p.ink, 0.93), key->signer);
      rtl_label(row, small, fade(p.ink, 0.58), key->label);
      widgets::hover_text(key->hover);
      row.next(14, 14);
      icons::icon(Icon::Key, 14, fade(p.ink, 0.45));
      break;
    case session_page::KeyState::OnThisMachine:
      rtl_label(row, small, fade(p.ink, 0.93), key->signer);
      rtl_label(row, small, p.success, key->label);
      widgets::hover_text(key->hover);
      row.next(14, 14);
      icons::icon(Icon::Key, 14, p.success);
      break;
  }
}

}  // namespace

// Paints the first letter at 22 px and the rest at 19 px as two runs, then reserves their joint
// size as a single item.
void wordmark(Color ink) {
  ImFont* big = assets::font(assets::Family::ExtraBold, 22);
  ImFont* rest = assets::font(assets::Family::ExtraBold, 19);
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const ImVec2 q = big->CalcTextSizeA(22, 1e9f, 0, "Q");
  const ImVec2 r = rest->CalcTextSizeA(19, 1e9f, 0, "UAVERLYN");
  // The smaller letters share the first letter's baseline.
  const float base = pos.y + big->Ascent;
  ImDrawList* d = ImGui::GetWindowDrawList();
  d->AddText(big, 22, pos, to_u32(ink), "Q");
  // AddText takes the top of the text, so the smaller font's own ascent is taken off the baseline.
  // With pos.y 100 and ascents of 18 and 15, the baseline is 118 and this run starts at 103.
  d->AddText(rest, 19, {pos.x + q.x, base - rest->Ascent}, to_u32(ink), "UAVERLYN");
  // Without this item the painted letters would have no size in the layout, and the group around
  // the brand block would not count them.
  ImGui::Dummy({q.x + r.x, q.y});
}

HeaderClicks show_header(const GuiApp& app, ImTextureID logo, const Route& /*start_route*/) {
  HeaderClicks clicks;
  const Palette& p = app.palette;
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(vp->Pos);
  ImGui::SetNextWindowSize({vp->Size.x, kHeaderHeight});
  ImGui::PushStyleColor(ImGuiCol_WindowBg, to_vec4(p.header));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
  ImGui::Begin("##header", nullptr, kBar);
  ImDrawList* d = ImGui::GetWindowDrawList();
  // Kept because the cursor moves with each item, while the logo, brand block, rule and right-hand
  // row are all placed from this corner.
  const ImVec2 origin = ImGui::GetCursorScreenPos();

  // Logo, vertically centred, 20 px in.
  const ImVec2 logo_min{origin.x + 20, origin.y + (kHeaderHeight - 51) / 2};
  const ImVec2 logo_max{logo_min.x + 51, logo_min.y + 51};
  ImGui::SetCursorScreenPos(logo_min);
  // The button supplies the click area and the picture is painted over it, so About opens the same
  // way when there is no logo texture and just an outline is drawn.
  if (ImGui::InvisibleButton("header.logo", {51, 51})) clicks.about = true;
  widgets::hover_text("About Quaverlyn");
  if (logo != nullptr) {
    d->AddImage(logo, logo_min, logo_max);
  } else {
    d->AddRect(logo_min, logo_max, to_u32(fade(p.ink, 0.32)), 0, 0, 1);
  }

  // Brand block: word-mark and subtitle, centred on the bar.
  ImFont* small = text_style_font(TextStyle::Small);
  // The two lines are counted 4 px tighter than their font sizes: a 13 px subtitle gives 22 - 4 +
  // 13 = 31, and the block starts (kHeaderHeight - 31) / 2 down.
  const float brand_h = assets::font(assets::Family::ExtraBold, 22)->FontSize - 4 + small->FontSize;
  const float brand_x = logo_max.x + 8 + 12;
  ImGui::SetCursorScreenPos({brand_x, origin.y + (kHeaderHeight - brand_h) / 2});
  // Grouping turns both lines into one item, so the rectangle read after EndGroup ends at the
  // wider of them, and the vertical rule follows from that.
  ImGui::BeginGroup();
  wordmark(p.ink);
  // Takes back the spacing ImGui added after the word-mark and pulls the subtitle up 2 px more.
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() - 2 - ImGui::GetStyle().ItemSpacing.y);
  widgets::text(small, fade(p.ink, 0.58), "Signed history for your sessions");
  ImGui::EndGroup();
  const float brand_right = ImGui::GetItemRectMax().x;

  // Vertical rule.
  const float rule_x = brand_right + 8 + 14 + 0.5f;
  d->AddLine({rule_x, origin.y + (kHeaderHeight - 20) / 2}, {rule_x, origin.y + (kHeaderHeight + 20) / 2},
             to_u32(fade(p.ink, 0.22)), 1);

  // Right-hand group.
  ImGui::SetCursorScreenPos(origin);
  header_actions(app, clicks);
  ImGui::End();
  ImGui::PopStyleVar();
  ImGui::PopStyleColor();
  return clicks;
}

void show_footer(const GuiApp& app) {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  // Measured up from the viewport's bottom edge. The panels in between leave out this same
  // kFooterHeight, so the footer covers none of them.
  ImGui::SetNextWindowPos({vp->Pos.x, vp->Pos.y + vp->Size.y - kFooterHeight});
  ImGui::SetNextWindowSize({vp->Size.x, kFooterHeight});
  ImGui::PushStyleColor(ImGuiCol_WindowBg, to_vec4(app.palette.warn));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
  ImGui::Begin("##footer", nullptr, kBar);
  const std::string line = fmt::format("BETA RELEASE v{} \u00b7 FOR TESTING ONLY", core::version());
  ImFont* f = assets::font(assets::Family::ExtraBold, 12);
  const ImVec2 ts = f->CalcTextSizeA(12, 1e9f, 0, line.c_str());
  // The text is centred by its measured size. In a viewport narrower than the line the offset
  // turns negative and both ends are clipped equally.
  const ImVec2 pos = ImGui::GetWindowPos();
  ImGui::GetWindowDrawList()->AddText(f, 12,
                                      {pos.x + (vp->Size.x - ts.x) / 2, pos.y + (kFooterHeight - ts.y) / 2},
                                      to_u32(kWhite), line.c_str());
  ImGui::End();
  ImGui::PopStyleVar();
  ImGui::PopStyleColor();
}

void about_content(const Palette& p, ImTextureID logo) {
  // Measured once, before any item moves the cursor, so that each centred item is placed against
  // the full width.
  const float w = ImGui::GetContentRegionAvail().x;
  // Shifts just the next item, as the one after starts at the left again: with w 340 and a 72 px
  // logo the shift is 134.
  auto centred = [&](float item_w) { ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (w - item_w) / 2); };
  if (logo != nullptr) {
    centred(72);
    ImGui::Image(logo, {72, 72});
    dialogs::gap(14 - ImGui::GetStyle().ItemSpacing.y);
  }
  const std::string version = fmt::format("Version {}", core::version());
  ImFont* body = text_style_font(TextStyle::Body);
  // Must measure with the same font the text is drawn in, or the line would sit off centre.
  centred(body->CalcTextSizeA(body->FontSize, 1e9f, 0, version.c_str()).x);
  widgets::text(body, fade(p.ink, 0.58), version);
  dialogs::gap(16 - ImGui::GetStyle().ItemSpacing.y);
  widgets::section_rule(p, Stroke{1, fade(p.ink, p.hairline)});
  dialogs::gap(10 - ImGui::GetStyle().ItemSpacing.y);
  widgets::text(
      body, fade(p.ink, 0.63),
      "Privacy: zero network calls. Nothing about your sessions or signing key leaves this computer "
      "unless you choose to share an evidence pack yourself.",
      true);
}

// Does nothing while about_open is false. The flag can be cleared in two ways, by the close button
// row, which gets it by reference, and by the last callback.
void show_about(GuiApp& app, ImTextureID logo) {
  if (!app.about_open) return;
  auto spec =
      dialogs::dialog_spec(app.jobs, "dialog.about", "About", fade(app.palette.ink, 0.53), "Quaverlyn", 380);
  spec.body = dialogs::BodyKind::Plain;
  dialogs::dialog_window(
      app.palette, spec, [&] { about_content(app.palette, logo); },
      [&](widgets::RightToLeft& row) { dialogs::close_button_row(app.palette, row, app.about_open); },
      [&app] { app.about_open = false; });
}

}  // namespace tamsel::gui::app
