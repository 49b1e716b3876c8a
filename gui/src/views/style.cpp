/*
 * Converts the palette's premultiplied colors into the straight-alpha values ImGui takes, and
 * fills an ImGuiStyle from them. Sizes and colors are set apart: one function writes only metrics,
 * the other only the color table, so a change of palette needs just the second. Widgets that paint
 * by hand go through to_u32(), which shares its conversion with the color table.
 */
#include "tamsel/gui/views/style.hpp"

#include <algorithm>

namespace tamsel::gui {
namespace {

// `top` (premultiplied) painted over the opaque `under`.
Color over(Color top, Color under) {
  // `top` already carries its alpha, so only `under` is scaled by what remains. With t = 20, top.a
  // = 51 and u = 200 the result is 20 + 200 * 204 / 255 = 180. The sum is an int, and the cap
  // stops it wrapping when cast to 8 bits.
  auto mix = [&](std::uint8_t t, std::uint8_t u) {
    return static_cast<std::uint8_t>(std::min(255, t + u * (255 - top.a) / 255));
  };
  return {mix(top.r, under.r), mix(top.g, under.g), mix(top.b, under.b), 255};
}

}  // namespace

// Divides each channel by alpha to undo the premultiplication: a channel of 51 with alpha 102 is
// 0.2 / 0.4 = 0.5.
ImVec4 to_vec4(Color c) {
  // Full transparency has no color to recover, and the division below would be by zero.
  if (c.a == 0) return {0, 0, 0, 0};
  const float a = static_cast<float>(c.a) / 255.0f;
  // The cap matters when a channel is larger than its alpha, which would otherwise give a value
  // above 1.
  auto straight = [&](std::uint8_t v) { return std::min(1.0f, static_cast<float>(v) / 255.0f / a); };
  return {straight(c.r), straight(c.g), straight(c.b), a};
}

// GetColorU32 also multiplies in the style's current Alpha, so hand-painted shapes fade together
// with ImGui's own widgets. It needs a live ImGui context.
ImU32 to_u32(Color c) {
  return ImGui::GetColorU32(to_vec4(c));
}

namespace app {

void apply_style(ImGuiStyle& s) {
  s.ItemSpacing = {8, 8};
  // widgets::button_size() uses the same padding as plain numbers: 28 is twice 14 and 16 is twice
  // 8. Change them together.
  s.FramePadding = {14, 8};
  // Content starts at the window's very edge, so views indent themselves, and hover_text() pushes
  // its own padding for tooltips.
  s.WindowPadding = {0, 0};
  s.PopupRounding = 0;
  s.WindowRounding = 0;
  s.ChildRounding = 0;
  s.FrameRounding = 0;
  s.GrabRounding = 0;
  s.ScrollbarRounding = 0;
  s.TabRounding = 0;
  s.WindowBorderSize = 0;
  s.ChildBorderSize = 0;
  s.PopupBorderSize = 1;
  s.FrameBorderSize = 0;
  s.ScrollbarSize = 12;
  s.AntiAliasedLines = true;
  s.AntiAliasedFill = true;
}

}  // namespace app

namespace theme {

void apply_theme_to_style(ImGuiStyle& s, const Palette& p) {
  ImVec4* c = s.Colors;
  const Color clear{0, 0, 0, 0};
  c[ImGuiCol_Text] = to_vec4(p.ink);
  c[ImGuiCol_TextDisabled] = to_vec4(fade(p.ink, 0.45));
  c[ImGuiCol_WindowBg] = to_vec4(p.surface);
  c[ImGuiCol_ChildBg] = to_vec4(clear);
  c[ImGuiCol_PopupBg] = to_vec4(p.surface);
  c[ImGuiCol_Border] = to_vec4(fade(p.ink, 0.2));
  c[ImGuiCol_BorderShadow] = to_vec4(clear);
  c[ImGuiCol_FrameBg] = to_vec4(p.input);
  // The hover wash is blended onto the input fill beforehand because ImGui swaps the frame color
  // rather than layering it. Buttons can use the bare wash, as their idle fill is clear.
  c[ImGuiCol_FrameBgHovered] = to_vec4(over(fade(p.ink, p.btn_hover), p.input));
  c[ImGuiCol_FrameBgActive] = to_vec4(over(fade(p.ink, p.btn_active), p.input));
  c[ImGuiCol_TitleBg] = to_vec4(p.titlebar);
  c[ImGuiCol_TitleBgActive] = to_vec4(p.titlebar);
  c[ImGuiCol_TitleBgCollapsed] = to_vec4(p.titlebar);
  c[ImGuiCol_MenuBarBg] = to_vec4(p.actionbar);
  c[ImGuiCol_ScrollbarBg] = to_vec4(fade(p.ink, 0.04));
  c[ImGuiCol_ScrollbarGrab] = to_vec4(fade(p.ink, 0.22));
  c[ImGuiCol_ScrollbarGrabHovered] = to_vec4(fade(p.ink, 0.32));
  c[ImGuiCol_ScrollbarGrabActive] = to_vec4(fade(p.ink, 0.42));
  c[ImGuiCol_CheckMark] = to_vec4(p.ink);
  c[ImGuiCol_SliderGrab] = to_vec4(p.accent);
  c[ImGuiCol_SliderGrabActive] = to_vec4(p.accent_press);
  c[ImGuiCol_Button] = to_vec4(clear);
  c[ImGuiCol_ButtonHovered] = to_vec4(fade(p.ink, p.btn_hover));
  c[ImGuiCol_ButtonActive] = to_vec4(fade(p.ink, p.btn_active));
  c[ImGuiCol_Header] = to_vec4(fade(p.accent, 0.3));
  c[ImGuiCol_HeaderHovered] = to_vec4(fade(p.ink, p.btn_hover));
  c[ImGuiCol_HeaderActive] = to_vec4(fade(p.ink, p.btn_active));
  c[ImGuiCol_Separator] = to_vec4(fade(p.ink, p.hairline));
  c[ImGuiCol_SeparatorHovered] = to_vec4(fade(p.ink, 0.3));
  c[ImGuiCol_SeparatorActive] = to_vec4(p.accent);
  c[ImGuiCol_ResizeGrip] = to_vec4(clear);
  c[ImGuiCol_ResizeGripHovered] = to_vec4(clear);
  c[ImGuiCol_ResizeGripActive] = to_vec4(clear);
  c[ImGuiCol_Tab] = to_vec4(p.actionbar);
  c[ImGuiCol_TabHovered] = to_vec4(fade(p.ink, p.btn_hover));
  c[ImGuiCol_TabActive] = to_vec4(p.surface);
  c[ImGuiCol_TabUnfocused] = to_vec4(p.actionbar);
  c[ImGuiCol_TabUnfocusedActive] = to_vec4(p.surface);
  c[ImGuiCol_TableHeaderBg] = to_vec4(p.actionbar);
  c[ImGuiCol_TableBorderStrong] = to_vec4(fade(p.ink, p.divider));
  c[ImGuiCol_TableBorderLight] = to_vec4(fade(p.ink, p.hairline));
  c[ImGuiCol_TableRowBg] = to_vec4(clear);
  c[ImGuiCol_TableRowBgAlt] = to_vec4(fade(p.ink, 0.05));
  c[ImGuiCol_TextSelectedBg] = to_vec4(fade(p.accent, 0.3));
  c[ImGuiCol_DragDropTarget] = to_vec4(p.accent);
  c[ImGuiCol_NavHighlight] = to_vec4(p.accent);
  c[ImGuiCol_NavWindowingHighlight] = to_vec4(p.accent);
  c[ImGuiCol_NavWindowingDimBg] = to_vec4(theme::scrim_color(p));
  c[ImGuiCol_ModalWindowDimBg] = to_vec4(theme::scrim_color(p));
}

}  // namespace theme
}  // namespace tamsel::gui
