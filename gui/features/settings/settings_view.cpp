// The settings screen: the theme picker with a miniature of each theme, the behaviour switches and
// the background watcher, and what a theme cannot change.
#include "features/settings/settings_view.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <optional>
#include <string>

#include "features/settings/settings_screen.hpp"
#include "tamsel/gui/views/dialogs.hpp"
#include "tamsel/gui/views/fonts.hpp"
#include "tamsel/gui/views/layout.hpp"
#include "tamsel/gui/views/style.hpp"
#include "tamsel/gui/views/widgets.hpp"

namespace tamsel::gui::settings {
namespace {

using assets::Family;
using layout::space;
using layout::text_width;
using layout::wrapped;

// The margin left free on both sides of the page's column.
constexpr float kInset = 26;
// The height of a preview at its drawn size: 78 units times 187 / 220 gives 66.3.
constexpr float kPreviewHeight = 66.3f;
// The vertical item spacing inside the body; its first gap is shortened by the same amount.
constexpr float kRowSpacing = 3;

Color tint(const Palette& p, double alpha) {
  // Text and labels get 0.08 more opacity than the palette asks for, capped at fully opaque: 0.5
  // becomes 0.58, and 0.95 becomes 1.
  return fade(p.ink, std::min(alpha + 0.08, 1.0));
}

// The inset column's width for a page `w` wide.
float column_width(float w) {
  // A page 800 wide gives a column of 748; one narrower than 52 gives 0 and not a negative width.
  return std::max(w - 2 * kInset, 0.0f);
}

void column_rule(const Palette& p, float c) {
  layout::rule(c, 2, fade(p.ink, p.divider));
}

void preview(ImDrawList* d, ImVec2 at, const Palette& theme) {
  // One scale, 0.85, serves both axes, so the miniature keeps its proportions.
  const float s = kPreviewWidth / kPreviewUnits;
  for (const PreviewShape& shape : preview_shapes(theme)) {
    const ImVec2 a{at.x + shape.x0 * s, at.y + shape.y0 * s};
    const ImVec2 b{at.x + shape.x1 * s, at.y + shape.y1 * s};
    switch (shape.kind) {
      case PreviewShape::Kind::Fill:
        d->AddRectFilled(a, b, to_u32(shape.color));
        break;
      case PreviewShape::Kind::Outline:
        // Pulled in by half a pixel on each side, which keeps the 1 px outline inside its
        // rectangle.
        d->AddRect({a.x + 0.5f, a.y + 0.5f}, {b.x - 0.5f, b.y - 0.5f}, to_u32(shape.color), 0, 0, 1);
        break;
      case PreviewShape::Kind::Line:
        // Both ends take their height from `a`, so the line is horizontal and y1 plays no part.
        d->AddLine({a.x, a.y + 0.5f}, {b.x, a.y + 0.5f}, to_u32(shape.color), 1);
        break;
    }
  }
}

// One theme card; returns whether it was clicked.
bool theme_card(const Palette& p, const ThemeCard& card, float c) {
  ImFont* desc_font = assets::font(Family::Regular, 12);
  ImFont* mono = text_style_font(TextStyle::Monospace);
  ImFont* name_font = assets::font(Family::ExtraBold, 15);
  const std::string& desc = card.def->description;
  // The text starts 221 from the card's left edge and leaves 14 free at the right, 235 in all. The
  // floor of 80 keeps the wrapping usable in a narrow window.
  const float wrap = std::max(c - 235, 80.0f);
  const float d_h =
      desc.empty() ? 0 : desc_font->CalcTextSizeA(desc_font->FontSize, FLT_MAX, wrap, desc.c_str()).y;
  const float m = mono->FontSize;
  // The height of the text block: 19 for the name's row, the mode line with a gap of 6, then the
  // wrapped description. With a mode line of 12 and a description of 12 it is 49, less than the
  // preview's 66.3, so the preview sets the height and the card is 94.3 tall with its margins of
  // 14.
  const float b = 19 + (m + 6) + d_h;
  const float h = std::max(b, kPreviewHeight);

  // Read before the button is placed, because the button moves the cursor and the card is painted
  // over the button's area.
  const ImVec2 min = ImGui::GetCursorScreenPos();
  // The buttons all share one name, so the theme's id is what keeps the cards apart for ImGui.
  ImGui::PushID(card.id.c_str());
  // ImGui does not accept an invisible button of zero width, and the column can shrink to 0.
  const bool clicked = ImGui::InvisibleButton("theme.card", {std::max(c, 1.0f), h + 28});
  ImGui::PopID();
  const bool hovered = ImGui::IsItemHovered();
  widgets::hover_text(card.hover);
  // A card scrolled out of view skips only its painting: the button has already taken its space,
  // so the scroll height stays right.
  if (!ImGui::IsItemVisible()) return clicked;
  const ImVec2 max{min.x + c, min.y + h + 28};
  ImDrawList* d = ImGui::GetWindowDrawList();
  // The card in use gets a steady fill and an accent strip 3 wide, and shows no hover fill.
  if (!card.clickable) {
    d->AddRectFilled(min, max, to_u32(fade(p.ink, 0.08)));
    d->AddRectFilled(min, {min.x + 3, max.y}, to_u32(p.accent));
  } else if (hovered) {
    d->AddRectFilled(min, max, to_u32(fade(p.ink, p.row_hover)));
  }
  // The preview and the text block are each centered in `h`, so whichever is shorter sits in the
  // middle of the other.
  preview(d, {min.x + 14, min.y + 14 + (h - kPreviewHeight) / 2}, card.preview);
  // 14 of margin, 187 of preview and a gap of 20.
  const float x = min.x + 221;
  const float t = min.y + 14 + (h - b) / 2;
  const std::string& name = card.def->name;
  d->AddText(name_font, name_font->FontSize, {x, t}, to_u32(p.ink), name.c_str());
  if (!card.clickable) {
    ImFont* tag = assets::font(Family::ExtraBold, 9.5f);
    // Placed by the measured width of the name, so the tag follows names of any length.
    d->AddText(tag, tag->FontSize, {x + text_width(name_font, name) + 8, t + 1.5f}, to_u32(p.accent),
               "CURRENT");
  }
  d->AddText(mono, m, {x, t + 19}, to_u32(tint(p, p.faint)), card.mode_label.c_str());
  if (!desc.empty()) {
    d->AddText(desc_font, desc_font->FontSize, {x, t + 19 + m + 6}, to_u32(tint(p, p.text_3)), desc.c_str(),
               nullptr, wrap);
  }
  d->AddLine({min.x, max.y - 0.5f}, {max.x, max.y - 0.5f}, to_u32(fade(p.ink, p.hairline)), 1);
  return clicked;
}

// What the body shows and changes: the application's settings, its themes, the watcher's last answer.
struct Shown {
  // Mostly references: a section given a `const Shown&` can still change the settings and start
  // jobs through them.
  const ThemesFile& themes;
  AppConfig& config;
  std::optional<bool> watcher_answered;
  Jobs& jobs;
  Host& host;
};

void theme_picker(const Shown& s, const Palette& p, float c) {
  widgets::section_label("Theme", tint(p, p.label), 11, p.accent, p.warn);
  space(10);
  // A click is only noted in the loop and applied after it. The cards point into the theme file
  // and were marked current for the old settings, so the whole row is drawn before anything
  // changes.
  std::optional<std::string> picked;
  for (const ThemeCard& card : theme_cards(s.themes, s.config, p)) {
    if (theme_card(p, card, c)) picked = card.id;
  }
  if (picked) pick_theme(s.config, s.host, *picked);
}

// A checkbox without text of its own; returns the new value when it changed.
std::optional<bool> checkbox(const char* id, bool value, std::string_view hover) {
  // Outlined, so that an empty box shows on any ground.
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, {4, 4});
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1);
  // ImGui toggles this copy; the setting itself changes only when the caller acts on the returned
  // value.
  bool copy = value;
  const bool changed = ImGui::Checkbox(id, &copy);
  ImGui::PopStyleVar(2);
  widgets::hover_text(hover);
  return changed ? std::optional<bool>(copy) : std::nullopt;
}

// The title (and an optional line under it) to the right of a checkbox.
void beside(const Palette& p, float c, std::string_view title, std::string_view note) {
  ImGui::SameLine();
  // What is left of the column after the checkbox: the cursor's distance from the column's left
  // edge is taken off `c`. With a column of 748 and the cursor 30 into it, the note wraps at 718.
  const float w = std::max(c - (ImGui::GetCursorScreenPos().x - ImGui::GetWindowPos().x - kInset), 1.0f);
  // The group keeps the note under the title; without it the second line would start back at the
  // column's left edge, under the checkbox.
  ImGui::BeginGroup();
  widgets::text(text_style_font(TextStyle::Body), p.ink, title);
  if (!note.empty()) wrapped(text_style_font(TextStyle::Small), tint(p, p.text_3), note, w);
  ImGui::EndGroup();
}

// One interval choice; returns whether it was clicked.
bool interval_chip(bool enabled, const Palette& p, std::string_view label, bool selected) {
  // The label is measured in the weight it is drawn in, so a chip can change its width when it
  // becomes selected.
  ImFont* f = assets::font(selected ? Family::ExtraBold : Family::SemiBold, 12.5f);
  const ImVec2 ts = f->CalcTextSizeA(f->FontSize, FLT_MAX, 0, label.data(), label.data() + label.size());
  // Twice the padding used when the label is drawn below: 12 at each side, 7 above and below.
  const ImVec2 size{ts.x + 24, ts.y + 14};
  ImGui::BeginDisabled(!enabled);
  const ImVec2 min = ImGui::GetCursorScreenPos();
  // ImGui wants a terminated string, which a string_view does not promise.
  const std::string id(label);
  const bool clicked = ImGui::InvisibleButton(id.c_str(), size);
  const bool hovered = ImGui::IsItemHovered();
  if (ImGui::IsItemVisible()) {
    const ImVec2 max{min.x + size.x, min.y + size.y};
    ImDrawList* d = ImGui::GetWindowDrawList();
    if (selected) {
      d->AddRectFilled(min, max, to_u32(fade(p.accent, 0.12)));
    } else if (hovered && enabled) {
      d->AddRectFilled(min, max, to_u32(fade(p.ink, p.row_hover)));
    }
    d->AddRect({min.x + 0.5f, min.y + 0.5f}, {max.x - 0.5f, max.y - 0.5f},
               to_u32(selected ? p.accent : fade(p.ink, 0.25)), 0, 0, 1);
    d->AddText(f, f->FontSize, {min.x + 12, min.y + 7}, to_u32(selected ? p.accent : fade(p.ink, 0.8)),
               label.data(), label.data() + label.size());
  }
  ImGui::EndDisabled();
  widgets::hover_text(selected ? "Currently selected." : "Switch to this interval.");
  return clicked && enabled;
}

void behavior_section(const Shown& s, const Palette& p, float c) {
  widgets::section_label("Behavior", tint(p, p.label), 11, p.accent, p.warn);
  space(10);

  // The test is whether the box changed, not what it changed to: switching off gives an engaged
  // optional holding false, and still enters the branch.
  if (auto v =
          checkbox("##follow_system", s.config.follow_system,
                   "Uses your chosen light theme by day and dark theme by night, following the operating "
                   "system.")) {
    set_follow_system(s.config, s.host, *v);
  }
  beside(p, c, "Follow the system", "Switch between a light and a dark theme when the OS does.");
  space(12);

  if (auto v = checkbox(
          "##mark_unsigned", s.config.mark_unsigned_in_sidebar,
          "Not shown in the sidebar yet; this saves the preference for when it is (needs the same "
          "unsigned-work detection the Overview dashboard's attention queue will eventually use).")) {
    set_mark_unsigned(s.config, s.host, *v);
  }
  beside(p, c, "Mark unsigned work in the sidebar", "");
  space(12);

  const WatcherRow watcher = watcher_row(s.watcher_answered, s.jobs);
  // Until the first answer a line of text stands in for the checkbox, so no on or off state is
  // shown that nobody has reported.
  if (watcher.checking) {
    ImGui::Indent(28);
    widgets::text(text_style_font(TextStyle::Small), tint(p, p.text_3),
                  "Checking the background watcher\u2026");
    ImGui::Unindent(28);
  } else {
    ImGui::BeginDisabled(!watcher.enabled);
    auto v = checkbox("##watcher", watcher.on, kWatcherHover);
    ImGui::EndDisabled();
    // The new value only starts the operation and is not stored; the next frame draws the box from
    // the last answer again.
    if (v && watcher.enabled) set_watcher(s.jobs, *v);
    beside(p, c, watcher.title,
           "Keeps signing changes even when this window is closed. Turn on \u201cWatch this folder "
           "automatically\u201d in a session to actually use it there.");
  }
  space(14);

  ImGui::Indent(28);
  // The indent of 28 comes off the width too, so the note below still ends at the column's right
  // edge.
  const float block = std::max(c - 28, 1.0f);
  widgets::text(text_style_font(TextStyle::Body), p.ink, interval_title(s.jobs));
  space(6);
  // Applied after the loop, because choosing writes the setting and starts a job. Done inside it,
  // a click on "Weekly" while "Daily" is set would leave both drawn as selected in that frame, and
  // "Monthly" drawn as disabled.
  std::optional<IntervalChoice> chosen;
  bool first = true;
  for (const IntervalChoice& choice : kIntervalChoices) {
    if (!first) ImGui::SameLine(0, 8);
    first = false;
    if (interval_chip(!s.jobs.busy(), p, choice.label, interval_selected(s.config, choice))) chosen = choice;
  }
  space(6);
  wrapped(text_style_font(TextStyle::Small), tint(p, p.text_3),
          "How often automatic signing batches up your saves. Applies immediately to every session that's "
          "currently watching, and becomes the default for any session you turn \u201cWatch this folder "
          "automatically\u201d on later.",
          block);
  ImGui::Unindent(28);
  if (chosen) choose_interval(s.config, s.host, s.jobs, *chosen);
}

void theme_notes(const Palette& p, float c) {
  widgets::section_label("What a theme can't change", tint(p, p.label), 11, p.accent, p.warn);
  space(10);
  wrapped(
      text_style_font(TextStyle::Body), tint(p, p.text_3),
      "Layout, type, spacing, square corners and the 2px rules are fixed. Every theme keeps one accent, one "
      "warning color, and the same contrast floor, so a warning reads as a warning on any ground, and "
      "nothing you learn in one theme has to be relearned in another.",
      c);
  space(12);
  layout::rule(c, 1, fade(p.ink, p.hairline));
  space(6);
  widgets::text(text_style_font(TextStyle::Monospace), tint(p, p.faint),
                "Themes live in themes.toml \u00b7 drop in your own");
}

}  // namespace

void heading(const Palette& p) {
  // Measured before the indent, while the full width of the page is still available.
  const float c = column_width(ImGui::GetContentRegionAvail().x);
  const float spacing = ImGui::GetStyle().ItemSpacing.y;
  ImGui::Indent(kInset);
  widgets::section_label("Settings", fade(p.ink, 0.53), 11, p.accent, p.warn);
  // ImGui adds its own spacing between items, so that is taken off the wanted distance, here and
  // in the gap of 6 below.
  dialogs::gap(3 - spacing);
  widgets::text(text_style_font(TextStyle::H3), p.ink, "Appearance");
  dialogs::gap(6 - spacing);
  wrapped(
      text_style_font(TextStyle::Body), tint(p, p.text_3),
      "Six looks, one layout. Structure, spacing and type never change; only the ground you're working on "
      "and the color that marks what matters.",
      c);
  ImGui::Unindent(kInset);
}

void heading_rule(const Palette& p) {
  ImGui::Indent(kInset);
  // Measured after the indent, which has already taken 26 off, so that is added back before both
  // margins are removed. For a page 800 wide: 774 + 26 - 52 = 748, the same column as the
  // heading's.
  column_rule(p, column_width(ImGui::GetContentRegionAvail().x + kInset));
  ImGui::Unindent(kInset);
}

void body(const Palette& shown, const ThemesFile& themes, AppConfig& config,
          std::optional<bool> watcher_answered, Jobs& jobs, Host& host) {
  // A copy: a theme picked in this frame changes the application's palette under it.
  const Palette p = shown;
  const Shown s{themes, config, watcher_answered, jobs, host};
  // The window's full width does not depend on the scroll bar, so the column keeps its width when
  // the bar appears.
  const float c = column_width(ImGui::GetWindowWidth());
  // Holds for all sections until the pop at the end. The first gap is 17 high, and the spacing of
  // 3 after it makes 20.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {8, kRowSpacing});
  ImGui::Indent(kInset);
  ImGui::Dummy({0, 20 - kRowSpacing});  // the first item: no spacing above it to count
  // Drawn before the behaviour switches, so a theme picked in this frame already shows "Follow the
  // system" as off below.
  theme_picker(s, p, c);
  space(8);
  column_rule(p, c);
  space(18);
  behavior_section(s, p, c);
  space(18);
  column_rule(p, c);
  space(18);
  theme_notes(p, c);
  space(24);
  ImGui::Unindent(kInset);
  ImGui::PopStyleVar();
}

}  // namespace tamsel::gui::settings
