/*
 * Draws the interface's own buttons, labels, text fields and frames on top of ImGui. The
 * hand-painted widgets share one pattern: read the cursor, submit an invisible item that reserves
 * the space and takes input, then paint over its rectangle through the window's draw list if it is
 * visible. Several helpers act on the item submitted last, so their place in the call order
 * matters. Text that may be too long goes through shown_length(), which decides where to cut it.
 * Framed and RightToLeft do layout work in their destructors and so depend on scope.
 */
#include "tamsel/gui/views/widgets.hpp"

#include <imgui_internal.h>
#include <imgui_stdlib.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cfloat>
#include <string>

#include "tamsel/gui/views/style.hpp"

namespace tamsel::gui::widgets {
namespace {

constexpr float kButtonFont = 15.0f;

// Reads the flag BeginDisabled() sets in ImGui's internal context, so a button needs no parameter
// of its own for the disabled look.
bool item_disabled() {
  return (ImGui::GetCurrentContext()->CurrentItemFlags & ImGuiItemFlags_Disabled) != 0;
}

// Uses ICU's full Unicode case mapping, which handles letters beyond ASCII and can change the
// length: "ß" becomes "SS".
std::string upper(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toUpper()
      .toUTF8String(out);
  return out;
}

}  // namespace

// Lets a caller plan a layout before drawing. The sums must stay equal to those in button(). The
// 28 is 14 points of padding on each side, and the 21 is a 15-point icon and a 6-point gap: a
// label 60 wide with an icon gives 60 + 28 + 21 = 109.
ImVec2 button_size(std::string_view label, Icon icon) {
  ImFont* f = assets::font(assets::Family::ExtraBold, kButtonFont);
  const ImVec2 ts = f->CalcTextSizeA(kButtonFont, 1e9f, 0, label.data(), label.data() + label.size());
  const float allowance = icon == Icon::None ? 0 : 21;
  return {ts.x + 28 + allowance, std::max(ts.y + 16, 35.0f)};
}

Response button(const char* id, Icon icon, std::string_view label, Color text, Color idle, Color hover,
                Color pressed, std::optional<Stroke> outline, bool full_width) {
  ImFont* f = assets::font(assets::Family::ExtraBold, kButtonFont);
  const ImVec2 ts = f->CalcTextSizeA(kButtonFont, 1e9f, 0, label.data(), label.data() + label.size());
  const float allowance = icon == Icon::None ? 0 : 21;
  ImVec2 size{ts.x + 28 + allowance, std::max(ts.y + 16, 35.0f)};
  // Full width only ever widens the button; in a space narrower than the label it keeps its
  // natural width.
  if (full_width) size.x = std::max(size.x, ImGui::GetContentRegionAvail().x);

  Response r;
  // Taken before the item is submitted, because submitting it moves the cursor.
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  r.clicked = ImGui::InvisibleButton(id, size);
  r.hovered = ImGui::IsItemHovered();
  r.min = pos;
  r.max = {pos.x + size.x, pos.y + size.y};
  // A button scrolled out of view still reports its click and hover state but paints nothing.
  if (!ImGui::IsItemVisible()) return r;

  const bool enabled = !item_disabled();
  Color fill = idle;
  // Pressed is tested before hover, since a held button is usually hovered too. The mouse test
  // keeps an item activated in another way from showing the pressed fill.
  if (enabled && ImGui::IsItemActive() && ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
    fill = pressed;
  } else if (enabled && r.hovered) {
    fill = hover;
  }
  ImDrawList* d = ImGui::GetWindowDrawList();
  d->AddRectFilled(r.min, r.max, to_u32(fill));
  if (outline) {
    const float w = outline->width;
    // The path is inset by half the stroke, so the whole stroke falls inside the button's
    // rectangle.
    d->AddRect({r.min.x + w / 2, r.min.y + w / 2}, {r.max.x - w / 2, r.max.y - w / 2}, to_u32(outline->color),
               0, 0, w);
  }
  // Icon and label are centered as one block: in a button from 0 to 300 with 60 points of text and
  // an icon, x starts at 150 - 81 / 2 = 109.5. Otherwise the left padding of 14 applies.
  float x = full_width ? (r.min.x + r.max.x) / 2 - (ts.x + allowance) / 2 : r.min.x + 14;
  const Color content = enabled ? text : fade(text, 0.45);
  const float cy = (r.min.y + r.max.y) / 2;
  if (icon != Icon::None) {
    icons::paint_icon(d, icon, {x, cy - 7.5f}, {x + 15, cy + 7.5f}, content);
    x += 21;
  }
  if (!label.empty()) {
    d->AddText(f, kButtonFont, {x, cy - ts.y / 2}, to_u32(content), label.data(),
               label.data() + label.size());
  }
  return r;
}

Response primary_button(const Palette& p, std::string_view label, Icon icon, bool full_width) {
  // The copy supplies the terminating zero a string_view may lack. The label doubles as the ImGui
  // ID, so two buttons with the same label in one window need a PushID() around them.
  const std::string id(label);
  return button(id.c_str(), icon, label, p.on_accent, p.accent, p.accent_hover, p.accent_press, std::nullopt,
                full_width);
}

Response secondary_button(const Palette& p, std::string_view label, bool full_width) {
  const std::string id(label);
  return button(id.c_str(), Icon::None, label, p.ink, Color{0, 0, 0, 0}, fade(p.ink, p.btn_hover),
                fade(p.ink, p.btn_active), Stroke{1, fade(p.ink, p.divider)}, full_width);
}

Response danger_button(const Palette& p, std::string_view label) {
  const std::string id(label);
  return button(id.c_str(), Icon::None, label, p.warn, Color{0, 0, 0, 0}, fade(p.accent, 0.14),
                fade(p.accent, 0.22), Stroke{1, fade(p.warn, 0.38)}, false);
}

void section_label(std::string_view text, Color color, float size, Color accent, Color warn) {
  // The weight follows from the color alone: a label in exactly the accent or warn color is
  // ExtraBold, any other Regular.
  const bool strong = color == accent || color == warn;
  ImFont* f = assets::font(strong ? assets::Family::ExtraBold : assets::Family::Regular, size);
  spaced_text_line(f, color, upper(text), 1.4f);
}

void section_rule(const Palette& p, std::optional<Stroke> stroke) {
  const Stroke s = stroke.value_or(Stroke{2, fade(p.ink, p.divider)});
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const float w = ImGui::GetContentRegionAvail().x;
  ImGui::GetWindowDrawList()->AddLine({pos.x, pos.y + s.width / 2}, {pos.x + w, pos.y + s.width / 2},
                                      to_u32(s.color), s.width);
  // Reserves the width but no height, so the line's thickness extends into the spacing that
  // follows.
  ImGui::Dummy({w, 0});
}

void side_note(const Palette& p, std::string_view note) {
  // Measured before the indent and reduced by the same 12 points, so the wrap position still lands
  // on the original right edge.
  const float width = ImGui::GetContentRegionAvail().x - 12;
  ImGui::Indent(12);
  const ImVec2 top = ImGui::GetCursorScreenPos();
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
  ImGui::PushFont(text_style_font(TextStyle::Small));
  ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(fade(p.ink, 0.63)));
  ImGui::TextUnformatted(note.data(), note.data() + note.size());
  ImGui::PopStyleColor();
  ImGui::PopFont();
  ImGui::PopTextWrapPos();
  // The bar's height is known only once the wrapped text is laid out; the rectangle must be read
  // before another item replaces it.
  const float bottom = ImGui::GetItemRectMax().y;
  ImGui::Unindent(12);
  // The indent is 12, so the 2-point bar centered 11 left of the text runs along the original left
  // edge.
  ImGui::GetWindowDrawList()->AddLine({top.x - 11, top.y}, {top.x - 11, bottom}, to_u32(fade(p.ink, 0.18)),
                                      2);
}

// Only reports the click; `active` belongs to the caller, who must flip it.
Response icon_toggle(const char* id, const Palette& p, Icon icon, bool active) {
  Response r;
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  r.clicked = ImGui::InvisibleButton(id, {32, 32});
  r.hovered = ImGui::IsItemHovered();
  r.min = pos;
  r.max = {pos.x + 32, pos.y + 32};
  if (!ImGui::IsItemVisible()) return r;
  ImDrawList* d = ImGui::GetWindowDrawList();
  if (active) d->AddRectFilled(r.min, r.max, to_u32(fade(p.accent, 0.14)));
  icons::paint_icon(d, icon, r.min, r.max, active ? p.accent : fade(p.ink, 0.55));
  return r;
}

void vertical_separator(const Palette& p) {
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  ImGui::Dummy({1, 12});
  ImGui::GetWindowDrawList()->AddLine({pos.x + 0.5f, pos.y}, {pos.x + 0.5f, pos.y + 12},
                                      to_u32(fade(p.ink, 0.22)), 1);
}

void text(ImFont* font, Color color, std::string_view content, bool wrap) {
  ImGui::PushFont(font);
  ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(color));
  // A wrap position of 0 means the right edge of the window's content; the matching pop must stay
  // under the same condition.
  if (wrap) ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(content.data(), content.data() + content.size());
  if (wrap) ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

// Applies to the item submitted last, so call it directly after that item. The flag makes the
// tooltip appear over disabled items as well.
void hover_text(std::string_view content) {
  if (content.empty() || !ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) return;
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {8, 6});
  ImGui::BeginTooltip();
  // The tooltip wraps at 30 font sizes, which is 450 points for a 15-point font.
  ImGui::PushTextWrapPos(ImGui::GetFontSize() * 30);
  ImGui::TextUnformatted(content.data(), content.data() + content.size());
  ImGui::PopTextWrapPos();
  ImGui::EndTooltip();
  ImGui::PopStyleVar();
}

// Draws four filled bars inside the rectangle. The side bars stop short of the top and bottom
// ones, so a translucent color is not painted twice at the corners.
void paint_outline(ImDrawList* d, ImVec2 min, ImVec2 max, Color color, float w) {
  const ImU32 c = to_u32(color);
  d->AddRectFilled(min, {max.x, min.y + w}, c);
  d->AddRectFilled({min.x, max.y - w}, max, c);
  d->AddRectFilled({min.x, min.y + w}, {min.x + w, max.y - w}, c);
  d->AddRectFilled({max.x - w, min.y + w}, {max.x, max.y - w}, c);
}

bool checkbox(const char* id, bool& value) {
  // ImGui sizes the box as the font height plus twice this padding; the style's 8 points would
  // make it much larger.
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, {3, 3});
  const bool changed = ImGui::Checkbox(id, &value);
  ImGui::PopStyleVar();
  return changed;
}

namespace {
constexpr char kEllipsis[] = "\u2026";
}  // namespace

// Returns how many bytes of `content` to show: all of them if the text fits, otherwise what fits
// beside the ellipsis, and 0 if there is no room beside it. For text 150 wide, a limit of 100 and
// an ellipsis of 10, it is the bytes that fit in 90. Callers detect a cut by comparing the result
// with the size, so empty text counts as fitting.
std::size_t shown_length(ImFont* font, std::string_view content, float max_width) {
  const char* begin = content.data();
  const char* end = begin + content.size();
  const float width = std::max(0.0f, max_width);
  if (font->CalcTextSizeA(font->FontSize, FLT_MAX, 0, begin, end).x <= width) return content.size();
  const float ellipsis = font->CalcTextSizeA(font->FontSize, FLT_MAX, 0, kEllipsis).x;
  if (width <= ellipsis) return 0;
  // The toolkit stops before the first character that would pass the width, never inside one.
  const char* cut = begin;
  font->CalcTextSizeA(font->FontSize, width - ellipsis, 0, begin, end, &cut);
  return static_cast<std::size_t>(cut - begin);
}

// Returns whether the text was cut, which cut_label() uses to offer the full text on hover.
bool paint_cut_text(ImDrawList* draw, ImFont* font, Color color, ImVec2 pos, float max_width,
                    std::string_view content) {
  const std::size_t shown = shown_length(font, content, max_width);
  const char* begin = content.data();
  if (shown == content.size()) {
    draw->AddText(font, font->FontSize, pos, to_u32(color), begin, begin + shown);
    return false;
  }
  float x = pos.x;
  if (shown > 0) {
    draw->AddText(font, font->FontSize, pos, to_u32(color), begin, begin + shown);
    x += font->CalcTextSizeA(font->FontSize, FLT_MAX, 0, begin, begin + shown).x;
  }
  const float ellipsis = font->CalcTextSizeA(font->FontSize, FLT_MAX, 0, kEllipsis).x;
  // Below the ellipsis's own width nothing is drawn at all, yet the result still reports a cut.
  if (max_width >= ellipsis) draw->AddText(font, font->FontSize, {x, pos.y}, to_u32(color), kEllipsis);
  return true;
}

Response cut_label(ImFont* font, Color color, std::string_view content, float max_width) {
  const ImVec2 size =
      font->CalcTextSizeA(font->FontSize, FLT_MAX, 0, content.data(), content.data() + content.size());
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  // Short text takes only its own width, and a negative limit becomes 0. Text that fits passes
  // exactly its measured width on, which shown_length() accepts because it compares with <=.
  const float width = std::max(0.0f, std::min(size.x, max_width));
  ImGui::Dummy({width, size.y});
  Response r;
  r.hovered = ImGui::IsItemHovered();
  r.min = pos;
  r.max = {pos.x + width, pos.y + size.y};
  if (!ImGui::IsItemVisible()) return r;
  if (paint_cut_text(ImGui::GetWindowDrawList(), font, color, pos, width, content)) hover_text(content);
  return r;
}

Framed::Framed(float width, Margins margins, Color fill, std::optional<Stroke> outline)
    : width_(width), margins_(margins), fill_(fill), outline_(outline) {
  min_ = ImGui::GetCursorScreenPos();
  ImDrawList* d = ImGui::GetWindowDrawList();
  // The frame's size is unknown until its content is laid out, so content goes to channel 1 and
  // close() later paints the background on channel 0 beneath it. ImGui does not support nested
  // splits, so a second Framed must not open on the same draw list meanwhile.
  d->ChannelsSplit(2);
  d->ChannelsSetCurrent(1);
  ImGui::SetCursorScreenPos({min_.x + margins_.left, min_.y + margins_.top});
  ImGui::BeginGroup();
  // The content's own width; the right margin stays clear.
  ImGui::PushItemWidth(std::max(1.0f, width_ - margins_.left - margins_.right));
}

// May be called early to end the frame before its scope does; the flag then makes the destructor's
// call do nothing. It has to run in the window where the frame was opened, as it closes that
// window's group and channels.
void Framed::close() {
  if (!open_) return;
  open_ = false;
  ImGui::PopItemWidth();
  ImGui::EndGroup();
  const ImVec2 content_max = ImGui::GetItemRectMax();
  // `width_` is a minimum: with a left edge at 0, a width of 200 and a right margin of 10, content
  // reaching 210 pushes the frame's edge to 220.
  max_ = {std::max(min_.x + width_, content_max.x + margins_.right), content_max.y + margins_.bottom};
  ImDrawList* d = ImGui::GetWindowDrawList();
  d->ChannelsSetCurrent(0);
  if (fill_.a != 0) d->AddRectFilled(min_, max_, to_u32(fill_));
  if (outline_) paint_outline(d, min_, max_, outline_->color, outline_->width);
  d->ChannelsMerge();
  // The frame as one item of the layout.
  ImGui::SetCursorScreenPos(min_);
  // Going back to the corner and submitting one Dummy makes the frame, margins included, the last
  // item, so later widgets are placed below it.
  ImGui::Dummy({max_.x - min_.x, max_.y - min_.y});
}

Framed::~Framed() {
  close();
}

bool text_field(const Palette& p, const char* id, std::string& value, std::string_view hint, float width) {
  // A width of 0 or less fills the space that is left.
  ImGui::SetNextItemWidth(width > 0 ? width : ImGui::GetContentRegionAvail().x);
  const std::string hint_text(hint);
  const bool changed = ImGui::InputTextWithHint(id, hint_text.c_str(), &value);
  // Must come straight after the input, whose state and rectangle it reads.
  field_outline(p);
  return changed;
}

void field_outline(const Palette& p) {
  if (!ImGui::IsItemVisible()) return;
  // Editing takes precedence over hovering, so a focused field keeps its accent outline under the
  // mouse.
  const Stroke s = ImGui::IsItemActive()    ? Stroke{1.5f, p.accent}
                   : ImGui::IsItemHovered() ? Stroke{1, fade(p.ink, 0.3)}
                                            : Stroke{1, fade(p.ink, 0.2)};
  paint_outline(ImGui::GetWindowDrawList(), ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), s.color,
                s.width);
}

// Adds the spacing after each character and takes the last one off again: three characters 10 wide
// at 1.4 give 34.2 - 1.4 = 32.8. Empty text returns 0 rather than a negative width.
float spaced_text_width(ImFont* font, std::string_view text, float spacing) {
  float width = 0;
  const char* end = text.data() + text.size();
  for (const char* p = text.data(); p < end;) {
    unsigned int c = 0;
    // `n` is the character's length in bytes, so a multi-byte character is measured whole.
    const int n = ImTextCharFromUtf8(&c, p, end);
    width += font->CalcTextSizeA(font->FontSize, 1e9f, 0, p, p + n).x + spacing;
    p += n;
  }
  return text.empty() ? 0 : width - spacing;
}

// Advances exactly as spaced_text_width() measures, so the painted text fills the space reserved
// for it; a change to one belongs in both. Returns the painted width.
float spaced_text(ImDrawList* draw, ImFont* font, ImVec2 pos, Color color, std::string_view text,
                  float spacing) {
  const ImU32 col = to_u32(color);
  float x = pos.x;
  const char* end = text.data() + text.size();
  for (const char* p = text.data(); p < end;) {
    unsigned int c = 0;
    const int n = ImTextCharFromUtf8(&c, p, end);
    draw->AddText(font, font->FontSize, {x, pos.y}, col, p, p + n);
    x += font->CalcTextSizeA(font->FontSize, 1e9f, 0, p, p + n).x + spacing;
    p += n;
  }
  return text.empty() ? 0 : x - pos.x - spacing;
}

void spaced_text_line(ImFont* font, Color color, std::string_view text, float spacing) {
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  ImGui::Dummy({spaced_text_width(font, text, spacing), font->FontSize});
  if (ImGui::IsItemVisible()) spaced_text(ImGui::GetWindowDrawList(), font, pos, color, text, spacing);
}

// Unlike section_label(), draws the text in the case it is given.
void tag_label(std::string_view text, Color color) {
  spaced_text_line(assets::font(assets::Family::ExtraBold, 9.5f), color, text, 0.8f);
}

std::string fit_text(ImFont* font, std::string_view text, float max_width) {
  const std::size_t shown = shown_length(font, text, max_width);
  if (shown == text.size()) return std::string(text);
  return std::string(text.substr(0, shown)) + kEllipsis;
}

// The right edge is fixed here, so create the object before the row's first item.
RightToLeft::RightToLeft(float height) : height_(height) {
  origin_ = ImGui::GetCursorScreenPos();
  right_ = origin_.x + ImGui::GetContentRegionAvail().x;
}

RightToLeft::~RightToLeft() {
  // Leave the cursor below the row.
  ImGui::SetCursorScreenPos(origin_);
  ImGui::Dummy({0, height_});
}

// Call before each item, with the rightmost first. With the edge at 500, a width of 100 and a
// spacing of 8, the item starts at 400 and the next one ends at 392. An item 32 high in a row of
// 40 sits 4 points down.
void RightToLeft::next(float width, float item_height) {
  right_ -= width;
  ImGui::SetCursorScreenPos({right_, origin_.y + (height_ - item_height) / 2});
  right_ -= ImGui::GetStyle().ItemSpacing.x;
}

}  // namespace tamsel::gui::widgets
