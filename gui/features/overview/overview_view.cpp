// The studio overview: its heading with the check of every session, the stat strip, and the cards
// of what needs attention, what was found untracked, storage, the month's figures and the watcher.
#include "features/overview/overview_view.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>
#include <optional>
#include <vector>

#include "features/overview/overview.hpp"
#include "features/session_page/session_page_view.hpp"
#include "tamsel/core/fsutil.hpp"
#include "tamsel/gui/views/dialogs.hpp"
#include "tamsel/gui/views/fonts.hpp"
#include "tamsel/gui/views/layout.hpp"
#include "tamsel/gui/views/style.hpp"
#include "tamsel/gui/views/widgets.hpp"

namespace tamsel::gui {

namespace overview {
namespace {

using assets::Family;

// body also pushes this value as ImGui's vertical item spacing, while found_card and found_row add
// or subtract it by hand. Their sums come out right only while both use the same number.
constexpr float kRowSpacing = 3;  // between the items of the overview's cards

// Raises the palette's alpha by 0.08 and stops at full ink: 0.60 becomes 0.68, and 0.95 becomes
// 1.0 rather than 1.03.
Color tint(const Palette& p, double alpha) {
  return fade(p.ink, std::min(alpha + 0.08, 1.0));
}

using layout::space;
using layout::text_width;
using layout::wrapped;

// `text` at `pos` in `f` at its size.
void put(ImDrawList* d, ImFont* f, ImVec2 pos, Color color, std::string_view text, float wrap = 0) {
  // Draws straight into the list: no item is made and the cursor stays put, so callers reserve the
  // space themselves with a Dummy or a button. The end pointer is passed because a string_view
  // need not end in a null. A `wrap` of 0 means one unbroken line.
  d->AddText(f, f->FontSize, pos, to_u32(color), text.data(), text.data() + text.size(), wrap);
}

// A line of text as an item.
void line(ImFont* f, Color color, std::string_view text) {
  widgets::text(f, color, text);
}

// The head of the small cards: a rule, their title, and the space under it.
void card_head(const Palette& p, float width, std::string_view title) {
  layout::rule(width, 2, fade(p.ink, p.divider));
  space(10);
  widgets::section_label(title, tint(p, p.label), 13.5f, p.accent, p.warn);
  space(8);
}

// A label on the left and its value against the right edge.
void figure_row(const Palette& p, float width, const Figure& f) {
  ImFont* small = text_style_font(TextStyle::Small);
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  // The space is taken before the visibility test, so that a row scrolled out of sight still
  // counts towards the height of the page.
  ImGui::Dummy({width, small->FontSize});
  if (!ImGui::IsItemVisible()) return;
  ImDrawList* d = ImGui::GetWindowDrawList();
  put(d, small, pos, tint(p, p.text_2), f.label);
  const float label_end = pos.x + text_width(small, f.label) + 8;
  // The value gets what the label leaves and is measured again after the cut, so it ends at the
  // right edge either way. In a width of 300 with a label of 100, the value has 300 - 108 = 192.
  const std::string value = widgets::fit_text(small, f.value, std::max(pos.x + width - label_end, 0.0f));
  put(d, small, {pos.x + width - text_width(small, value), pos.y}, tint(p, p.text_3), value);
}

// ---- stat strip

// The items by urgency, counted once per snapshot rather than per frame: a pass over hundreds of
// thousands of sessions lists as many items.
ItemCounts counted_items(const std::shared_ptr<const OverviewSnapshot>& snap) {
  // Keeping the pointer, not just its address, holds the counted snapshot alive, so a later one
  // cannot be made at the same address and pass for it. These statics have no lock: call this from
  // the window's thread only.
  static std::shared_ptr<const OverviewSnapshot> counted;
  static ItemCounts counts;
  if (counted != snap) {
    counted = snap;
    counts = count_items(*snap);
  }
  return counts;
}

// Lays the tiles out by hand inside one Dummy: everything is measured first, since the height of
// the whole strip depends on the tallest caption.
void stat_strip(const Palette& p, float top_width, const std::shared_ptr<const OverviewSnapshot>& snap) {
  const OverviewSnapshot& s = *snap;
  const float w = std::max(top_width - 2 * kInset, 0.0f);
  const auto tiles = stat_tiles(s, counted_items(snap), stored_total(s));
  layout::rule(w, 2, fade(p.ink, p.divider));

  ImFont* label = assets::font(Family::Regular, 10);
  ImFont* value = assets::font(Family::ExtraBold, 30);
  ImFont* small = text_style_font(TextStyle::Small);
  constexpr float kSeparator = 1 + 2 * 8;  // the line and the space on either side
  // The sum is made for four tiles with three separators of 17 between them. With w = 851, each
  // tile gets (851 - 51) / 4 = 200 and its caption wraps at 192.
  const float tile_w = std::max((w - 3 * kSeparator) / 4, 0.0f);
  // Never below 1, because ImGui reads a wrap width of 0 as no wrapping at all, and a caption
  // would then run over its neighbours.
  const float caption_w = std::max(tile_w - 8, 1.0f);
  float caption_h = 0;
  for (const auto& t : tiles) {
    caption_h =
        std::max(caption_h, small->CalcTextSizeA(small->FontSize, FLT_MAX, caption_w, t.caption.c_str()).y);
  }
  // Read from the top: padding, label, gap, value, gap, caption, padding. The drawing below steps
  // y by the same amounts, so a change here must be made there too. With fonts of 10 and 30 it
  // comes to 76 plus the caption.
  const float h = 14 + label->FontSize + 4 + value->FontSize + 4 + caption_h + 14;
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  ImGui::Dummy({w, h});
  if (ImGui::IsItemVisible()) {
    ImDrawList* d = ImGui::GetWindowDrawList();
    float x = pos.x;
    for (std::size_t i = 0; i < tiles.size(); ++i) {
      const StatTile& t = tiles[i];
      float y = pos.y + 14;
      widgets::spaced_text(d, label, {x, y}, tint(p, p.label), t.tile_label, 1.2f);
      y += label->FontSize + 4;
      put(d, value, {x, y}, t.flagged ? p.warn : p.ink, t.value);
      y += value->FontSize + 4;
      put(d, small, {x, y}, tint(p, p.text_3), t.caption, caption_w);
      x += tile_w;
      if (i + 1 < tiles.size()) {
        // The half point puts a line one point wide on whole pixels instead of blurring it over
        // two. It is also the middle of the 17 points between two tiles.
        const float mid = x + 8 + 0.5f;
        const float top = pos.y + (h - 60) / 2;
        d->AddLine({mid, top}, {mid, top + 60}, to_u32(fade(p.ink, p.hairline)), 1);
        x += kSeparator;
      }
    }
  }
  layout::rule(w, 2, fade(p.ink, p.divider));
}

// ---- needs your attention

// The heights of the attention rows, measured once per snapshot and width.
struct RowHeights {
  // The snapshot, width and font together are the key of the measurements. Holding the snapshot
  // also keeps its address from being used again by another.
  std::shared_ptr<const OverviewSnapshot> snapshot;
  // No real row is this wide, so an unfilled cache does not match.
  float width = -1;
  ImFont* font = nullptr;
  std::vector<float> body;  // the wrapped body's height of each row
  std::vector<float> tops;  // the summed height of the rows before each row, and of all of them
};

// H of a row: its title and body, at least the badge's 26 points.
float inner_height(float body) {
  // With a title of 14 points, a row without a body would be 18 high and is raised to 26, while a
  // body of 26 gives 44.
  return std::max(assets::font(Family::SemiBold, 14)->FontSize + 4 + body, 26.0f);
}

// Wrapping every body is too slow to repeat each frame, so the result stays in a static until the
// snapshot, the width or the font changes. The returned reference is to that static: a later call
// with another key overwrites what it shows.
RowHeights& row_heights(const std::shared_ptr<const OverviewSnapshot>& snap, float width) {
  static RowHeights cache;
  ImFont* small = text_style_font(TextStyle::Small);
  if (cache.snapshot == snap && cache.width == width && cache.font == small) return cache;
  cache.snapshot = snap;
  cache.width = width;
  cache.font = small;
  cache.body.clear();
  // The 38 points are the badge and the gap after it, the 12 a margin on the right. attention_row
  // wraps the body by the same sum; if the two differ, text is drawn taller or shorter than the
  // row measured for it.
  const float wrap = std::max(width - 38 - 12, 80.0f);
  // Starts with the top of the first row, so there is one entry more than there are rows and the
  // last is the full height. Two rows with bodies of 0 and 26 under a title of 14 give 0, 50 and
  // 118.
  cache.tops.assign(1, 0.0f);
  for (const auto& item : snap->items) {
    cache.body.push_back(
        item.body.empty() ? 0 : small->CalcTextSizeA(small->FontSize, FLT_MAX, wrap, item.body.c_str()).y);
    // The 24 is the padding of 12 above and below that attention_row adds to its button. Both must
    // change together, or the rows overlap or drift apart.
    cache.tops.push_back(cache.tops.back() + inner_height(cache.body.back()) + 24);
  }
  return cache;
}

// The parts of an attention row's title as drawn in `room`: the session's name, the problem right
// after it, then the age 8 points further. When they do not all fit, the name is cut first (down to
// its ellipsis), then the problem; the age always shows whole. A cut part is drawn exactly as
// measured, so that its "…" meets what follows it.
struct TitleFit {
  std::string name;  // as drawn: whole, or its start and "…"
  std::string suffix;
  // The widths of the texts as drawn, after any cut; attention_row places the suffix, the age and
  // the underline by them.
  float name_w = 0;
  float suffix_w = 0;
  bool cut = false;
};

// With an ellipsis of 10, a name of 200, a suffix of 100 and an age of 50, a room of 300 cuts the
// name to 142 and leaves the suffix its 100. In a room of 150 the name falls to its ellipsis of 10
// and the suffix is cut to 82.
TitleFit fit_title(ImFont* title, ImFont* small, const AttentionItem& item, float room) {
  const float name = text_width(title, item.session_name);
  const float suffix = text_width(title, item.title_suffix);
  const float age = text_width(small, item.age);
  if (name + suffix + 8 + age <= room) return {item.session_name, item.title_suffix, name, suffix, false};
  const float ellipsis = text_width(title, "\u2026");
  // A text cut to `max_w`: its start and the ellipsis; nothing where not even the ellipsis fits.
  auto cut = [&](const std::string& text, float max_w) {
    return max_w < ellipsis ? std::string() : widgets::fit_text(title, text, max_w);
  };
  TitleFit fit;
  fit.cut = true;
  fit.name = cut(item.session_name, std::max(ellipsis, room - suffix - 8 - age));
  // Measured again because a cut text can come out narrower than its limit. The suffix then gets
  // the points left over.
  fit.name_w = text_width(title, fit.name);
  fit.suffix = cut(item.title_suffix, std::max(0.0f, room - fit.name_w - 8 - age));
  fit.suffix_w = text_width(title, fit.suffix);
  return fit;
}

// `body_h` must come from row_heights for this same width, since the row is sized by it and not
// measured again. The result goes out through `clicked`, and the caller acts on it.
void attention_row(const Palette& p, const AttentionItem& item, float width, float body_h, bool& clicked) {
  ImFont* title = assets::font(Family::SemiBold, 14);
  ImFont* small = text_style_font(TextStyle::Small);
  const float wrap = std::max(width - 38 - 12, 80.0f);
  const float inner = inner_height(body_h);
  const ImVec2 min = ImGui::GetCursorScreenPos();
  // One button covers the whole row and is made before anything is drawn, so that the click and
  // hover count anywhere in it. Its name is the same in each row; the caller's PushID tells them
  // apart.
  clicked = ImGui::InvisibleButton("attention.row", {width, inner + 24});
  const bool hovered = ImGui::IsItemHovered();
  const TitleFit fit = fit_title(title, small, item, std::max(width - 38 - 12, 0.0f));
  if (fit.cut) {
    // A cut title shows whole on hover, before the row's own hover text.
    std::string whole = item.session_name + item.title_suffix;
    if (!item.detail.empty()) whole += "\n\n" + item.detail;
    widgets::hover_text(whole);
  } else {
    widgets::hover_text(item.detail);
  }
  // By now the button has taken the row's space and reported its click, so leaving here skips only
  // the drawing.
  if (!ImGui::IsItemVisible()) return;
  const ImVec2 max{min.x + width, min.y + inner + 24};
  ImDrawList* d = ImGui::GetWindowDrawList();
  // In a narrow card the text can be wider than the row: the body wraps at no less than 80 points,
  // and the age is not cut. The clip keeps both inside the row, and it has to be popped before
  // returning.
  d->PushClipRect(min, max, true);
  if (hovered) d->AddRectFilled(min, max, to_u32(fade(p.ink, p.row_hover)));

  const Color badge = item.urgent ? p.warn : p.accent;
  // Centred in the part between the paddings: with an inner height of 44 the badge starts 12 + 9 =
  // 21 points below the row's top.
  const ImVec2 b0{min.x, min.y + 12 + (inner - 26) / 2};
  const ImVec2 b1{b0.x + 26, b0.y + 26};
  d->AddRectFilled(b0, b1, to_u32(fade(badge, item.urgent ? 0.12 : 0.10)));
  // Drawn half a point inside the filled square, so that the outline covers whole pixels and does
  // not stick out.
  d->AddRect({b0.x + 0.5f, b0.y + 0.5f}, {b1.x - 0.5f, b1.y - 0.5f}, to_u32(badge), 0, 0, 1);
  icons::paint_icon(d, item.urgent ? Icon::Warning : Icon::ShieldCheck, {b0.x + 6, b0.y + 6},
                    {b1.x - 6, b1.y - 6}, badge);

  const float h = title->FontSize + 4 + body_h;
  const float x = min.x + 38;
  // The title and body are centred as one block. Without a body, a block of 18 sits 4 points down
  // in the inner height of 26, level with the badge.
  const float y = min.y + 12 + (inner - h) / 2;
  put(d, title, {x, y}, p.ink, fit.name);
  // Underlines the name alone, which is why the name and the suffix are kept as separate texts.
  d->AddLine({x, y + title->FontSize - 0.5f}, {x + fit.name_w, y + title->FontSize - 0.5f},
             to_u32(fade(p.ink, 0.55)), 1);
  put(d, title, {x + fit.name_w, y}, p.ink, fit.suffix);
  put(d, small, {x + fit.name_w + fit.suffix_w + 8, y + 1}, tint(p, p.text_3), item.age);
  if (!item.body.empty()) put(d, small, {x, y + title->FontSize + 4}, fade(p.ink, 0.68), item.body, wrap);
  d->AddLine({min.x, max.y - 0.5f}, {max.x, max.y - 0.5f}, to_u32(fade(p.ink, p.hairline)), 1);
  d->PopClipRect();
}

// Takes the shared pointer, not a plain reference, because row_heights compares and keeps it.
void attention_card(OverviewParts& parts, const std::shared_ptr<const OverviewSnapshot>& snap,
                    const Palette& p, float width) {
  widgets::section_label("Needs your attention", p.warn, 13.5f, p.accent, p.warn);
  space(8);
  const auto& items = snap->items;
  std::optional<std::size_t> clicked;
  if (items.empty()) {
    wrapped(text_style_font(TextStyle::Body), tint(p, p.text_2), attention_empty_text(*snap), width);
  } else {
    const RowHeights& heights = row_heights(snap, width);
    layout::clipped_rows(
        items.size(), [&](std::size_t i) { return heights.tops[i]; },
        [&](std::size_t i) {
          // The index serves as the ID, so it is steady only within one snapshot.
          ImGui::PushID(static_cast<int>(i));
          bool hit = false;
          attention_row(p, items[i], width, heights.body[i], hit);
          if (hit) clicked = i;
          ImGui::PopID();
        });
  }
  space(10);
  wrapped(text_style_font(TextStyle::Small), tint(p, p.faint),
          "Also planned here: key-backup reminders (not implemented yet).", width);
  // A click is only noted in the loop and acted on here, once the list is fully drawn and its IDs
  // popped, so that opening a page cannot disturb rows still being laid out.
  if (clicked) open_item(parts.host, items[*clicked]);
}

// ---- found on this machine

void found_row(const Palette& p, const FoundFolder& f, float width, float row_h, float start_w,
               float ignore_w, FoundChoices& choices) {
  ImFont* name = assets::font(Family::SemiBold, 14);
  ImFont* mono = text_style_font(TextStyle::Monospace);
  ImFont* small = text_style_font(TextStyle::Small);
  // What the two buttons leave, less 8 between them and 12 before them. In a width of 600 with
  // buttons of 120 and 70, the text has 390.
  const float text_w = std::max(width - ignore_w - start_w - 8 - 12, 0.0f);
  const ImVec2 min = ImGui::GetCursorScreenPos();
  // Reserves the row first; the path and the buttons are then placed over it by moving the cursor
  // back.
  ImGui::Dummy({width, row_h});
  if (!ImGui::IsItemVisible()) return;
  ImDrawList* d = ImGui::GetWindowDrawList();
  const float text_h = name->FontSize + kRowSpacing + small->FontSize;
  const float top = min.y + (row_h - text_h) / 2;
  // The name and the DAW after it are simply clipped at the buttons, while the second line below
  // is shortened by fit_text.
  d->PushClipRect(min, {min.x + text_w, min.y + row_h}, true);
  put(d, name, {min.x, top}, p.ink, f.name);
  if (f.daw) {
    std::string daw = *f.daw;
    // Changes only the letters a to z, whatever the locale, so the bytes of UTF-8 characters pass
    // through unharmed. Taking the character as unsigned keeps those bytes from being negative.
    std::transform(daw.begin(), daw.end(), daw.begin(), [](unsigned char c) {
      return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : static_cast<char>(c);
    });
    put(d, mono, {min.x + text_width(name, f.name) + 6, top + (name->FontSize - mono->FontSize) / 2},
        tint(p, p.faint), daw);
  }
  d->PopClipRect();
  const std::string second = found_second_line(f);
  const std::string shown = widgets::fit_text(small, second, text_w);
  const ImVec2 second_at{min.x, top + name->FontSize + kRowSpacing};
  put(d, small, second_at, tint(p, p.faint), shown);
  // The path can be copied: hovering shows the whole line, a right-click offers to copy the path.
  ImGui::SetCursorScreenPos(second_at);
  // ImGui does not accept an invisible button of zero width, so an empty line still gets 1 point.
  // The context menu below belongs to this button, so no other item may come between them.
  ImGui::InvisibleButton("found.path", {std::max(text_width(small, shown), 1.0f), small->FontSize});
  if (shown != second) widgets::hover_text(second);
  if (ImGui::BeginPopupContextItem("found.copy")) {
    if (ImGui::MenuItem("Copy path")) ImGui::SetClipboardText(f.path.c_str());
    ImGui::EndPopup();
  }

  const float by = min.y + (row_h - 35) / 2;
  ImGui::SetCursorScreenPos({min.x + width - start_w, by});
  // Both buttons only write down the choice; found_card applies it after the last row, when the
  // list of folders is no longer being walked.
  if (widgets::primary_button(p, "Start signing").clicked) choices.start = f;
  ImGui::SetCursorScreenPos({min.x + width - start_w - 8 - ignore_w, by});
  if (widgets::secondary_button(p, "Ignore").clicked) choices.ignore = f.path;
  // The buttons have left the cursor somewhere inside the row. Going back and reserving the same
  // space again makes the next item start under the row.
  ImGui::SetCursorScreenPos(min);
  ImGui::Dummy({width, row_h});
}

void found_card(OverviewParts& parts, const OverviewSnapshot& s, const Palette& p, float width) {
  widgets::section_label("Found on this machine: not being tracked", p.warn, 13.5f, p.accent, p.warn);
  space(6);
  ImFont* small = text_style_font(TextStyle::Small);
  if (s.found.empty()) {
    wrapped(small, tint(p, p.faint), "Nothing found beside your tracked sessions right now.", width);
    return;
  }
  wrapped(small, tint(p, p.text_3), kFoundIntro, width);
  space(10);
  const float start_w = widgets::button_size("Start signing", Icon::None).x;
  const float ignore_w = widgets::button_size("Ignore", Icon::None).x;
  // The taller of the two text lines and the 35 points of a button, so that neither is cut.
  const float row_h =
      std::max(assets::font(Family::SemiBold, 14)->FontSize + kRowSpacing + small->FontSize, 35.0f);
  FoundChoices choices;
  // Rows are evenly spaced, so a top is plain arithmetic and needs no cache: with a height of 35
  // they start at 0, 43 and 86.
  layout::clipped_rows(
      s.found.size(), [&](std::size_t i) { return static_cast<float>(i) * (row_h + 8); },
      [&](std::size_t i) {
        ImGui::PushID(static_cast<int>(i));
        ImGui::BeginGroup();
        found_row(p, s.found[i], width, row_h, start_w, ignore_w, choices);
        // ImGui puts its own spacing of 3 between the row and this filler, so 5 more make the gap
        // of 8 that the tops above count on.
        ImGui::Dummy({width, 8 - kRowSpacing});
        ImGui::EndGroup();
        ImGui::PopID();
      });
  apply_found_choices(parts, choices);
}

// ---- storage

void storage_row(const Palette& p, float width, std::string_view label, std::uint64_t bytes,
                 std::string_view hover) {
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  ImFont* small = text_style_font(TextStyle::Small);
  ImFont* mono = text_style_font(TextStyle::Monospace);
  const float h = std::max(small->FontSize, mono->FontSize);
  // The label doubles as the button's ID, so the rows of the card need different labels. It is
  // copied into a string because ImGui needs a terminating null.
  ImGui::InvisibleButton(std::string(label).c_str(), {width, h});
  widgets::hover_text(hover);
  if (!ImGui::IsItemVisible()) return;
  ImDrawList* d = ImGui::GetWindowDrawList();
  put(d, small, {pos.x, pos.y + (h - small->FontSize) / 2}, tint(p, p.text_2), label);
  const std::string size = core::fsutil::human_size(bytes);
  put(d, mono, {pos.x + width - text_width(mono, size), pos.y + (h - mono->FontSize) / 2}, tint(p, p.text_3),
      size);
}

void storage_card(const OverviewSnapshot& s, const Palette& p, float width) {
  layout::rule(width, 2, fade(p.ink, p.divider));
  space(10);
  widgets::section_label("Storage", tint(p, p.label), 13.5f, p.accent, p.warn);
  space(8);
  const std::uint64_t total = stored_total(s);
  {
    ImFont* big = assets::font(Family::ExtraBold, 26);
    ImFont* small = text_style_font(TextStyle::Small);
    const std::string size = core::fsutil::human_size(total);
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    ImGui::Dummy({width, big->FontSize});
    ImDrawList* d = ImGui::GetWindowDrawList();
    put(d, big, pos, p.ink, size);
    put(d, small, {pos.x + text_width(big, size) + 6, pos.y + big->FontSize - small->FontSize - 3},
        tint(p, p.text_3), "of signed history");
  }
  space(10);
  {
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    ImGui::Dummy({width, 8});
    ImDrawList* d = ImGui::GetWindowDrawList();
    // With nothing stored there are no shares to work out, and the bar shows as an empty track.
    if (total == 0) {
      d->AddRectFilled(pos, {pos.x + width, pos.y + 8}, to_u32(fade(p.ink, 0.08)));
    } else {
      const StorageShares shares = storage_shares(s);
      float x = pos.x;
      // The pieces are laid end to end from the left in this order. Shares of 0.5, 0.3 and 0.2 in
      // a width of 400 become 200, 120 and 80 points, and a share of zero draws nothing.
      const std::pair<float, Color> parts[] = {
          {shares.audio, p.accent}, {shares.project, fade(p.ink, 0.5)}, {shares.ledger, fade(p.ink, 0.25)}};
      for (const auto& [share, color] : parts) {
        const float w = share * width;
        if (w > 0) d->AddRectFilled({x, pos.y}, {x + w, pos.y + 8}, to_u32(color));
        x += w;
      }
    }
  }
  space(10);
  storage_row(
      p, width, "Snapshot audio", s.stored_audio_bytes,
      "Audio bounces you confirmed as part of a take when signing it. Trimmable; signatures survive.");
  storage_row(p, width, "Project files", s.stored_project_bytes, "DAW project files captured at each take.");
  storage_row(p, width, "Ledgers & signatures", s.ledger_bytes, "The proof itself. Never trimmed.");
  space(10);
  ImGui::BeginDisabled(true);
  widgets::secondary_button(p, "Trim old audio\u2026");
  ImGui::EndDisabled();
  widgets::hover_text(
      "Open a session's own Storage & retention to trim it. A cross-project trim isn't implemented yet.");
  space(8);
  layout::rule(width, 1, fade(p.ink, p.hairline));
  space(6);
  line(text_style_font(TextStyle::Monospace), tint(p, p.faint), history_caption(s));
}

// ---- this month, the watcher

void this_month_card(const OverviewSnapshot& s, const Palette& p, float width) {
  card_head(p, width, "This month");
  for (const Figure& f : this_month_figures(s)) {
    figure_row(p, width, f);
    space(4);
  }
}

void watcher_card(OverviewParts& parts, const Palette& p, float width) {
  card_head(p, width, "Background watcher");
  // The qualifier picks the two-argument function of the enclosing namespace, not the function
  // being defined here.
  const WatcherCard c = overview::watcher_card(parts.watched_sessions, *parts.clock);
  ImFont* small = text_style_font(TextStyle::Small);
  // Until the check has an answer, the state, the last take and the settings button are all left
  // out, so that no unknown state is shown as stopped.
  if (c.checking) {
    line(small, tint(p, p.text_3), "Checking\u2026");
    return;
  }
  line(assets::font(Family::ExtraBold, 18), c.running ? p.accent : p.warn, c.state);
  widgets::hover_text(
      "Whether the background service that signs takes on its own, between the times you click \u201cSign "
      "this take,\u201d is currently running.");
  if (c.watching) line(small, tint(p, p.text_3), *c.watching);
  if (c.why_not_running) {
    wrapped(small, tint(p, p.text_3), *c.why_not_running, width);
    if (c.why_not_running_detail) widgets::hover_text(*c.why_not_running_detail);
  }
  space(10);
  figure_row(p, width, c.last_take);
  if (c.offer_settings) {
    space(10);
    if (widgets::secondary_button(p, "Turn on in Settings").clicked) turn_on_in_settings(parts.host);
  }
}

// A column of cards `width` wide at the cursor, 22 points apart.
void column(float width, const std::vector<std::function<void(float)>>& cards) {
  // The group turns the whole column into one item, which lets body read its bottom edge with
  // GetItemRectMax right after the call.
  ImGui::BeginGroup();
  for (std::size_t i = 0; i < cards.size(); ++i) {
    if (i > 0) space(kCardGap);
    cards[i](width);
  }
  // Gives the group its full width even when its cards are narrower. It has no height of its own.
  ImGui::Dummy({width, 0});
  ImGui::EndGroup();
}

}  // namespace

void heading(OverviewParts& parts) {
  const Palette p = parts.palette;
  const float spacing = ImGui::GetStyle().ItemSpacing.y;
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  ImGui::Indent(kInset);
  widgets::section_label("Studio overview", p.accent, 11, p.accent, p.warn);
  dialogs::gap(3 - spacing);
  widgets::text(text_style_font(TextStyle::H3), p.ink, heading_title(parts.registry));
  ImGui::Unindent(kInset);
  // After an item ImGui has already moved the cursor on by one spacing; taking it off leaves the
  // height of the two text lines, in which the right-hand items are then placed.
  const float row_h = ImGui::GetCursorScreenPos().y - spacing - origin.y;

  // At the right end of the row: the check of every session and when it last ran.
  const SweepControl sweep = sweep_control(parts.jobs, parts.config, *parts.clock);
  // Back to the top of the heading, so that the button and the sweep time share the row with the
  // title.
  ImGui::SetCursorScreenPos(origin);
  widgets::RightToLeft row(row_h);
  const float item_gap = ImGui::GetStyle().ItemSpacing.x;
  row.space(kInset);
  // The space is claimed before the button is drawn, since a row filled from the right has to know
  // an item's width to find its left edge.
  row.next(widgets::button_size(sweep.label, Icon::None).x, 35);
  ImGui::BeginDisabled(!sweep.enabled);
  if (widgets::secondary_button(p, sweep.label).clicked) start_sweep(parts.jobs);
  ImGui::EndDisabled();
  widgets::hover_text(
      "Re-checks every signature in every tracked session and flags any folder that can't be reached "
      "anymore.");
  row.space(16 - item_gap);
  ImFont* label = assets::font(Family::Regular, 10);
  ImFont* mono = text_style_font(TextStyle::Monospace);
  // As wide as the wider of the two lines, so that both can start at the same left edge without
  // running into the button.
  const float block_w = std::max(widgets::spaced_text_width(label, "LAST FULL SWEEP", 1.2f),
                                 text_width(mono, sweep.last_sweep));
  const float block_h = label->FontSize + 3 + mono->FontSize;
  row.next(block_w, block_h);
  // Read before the Dummy, which moves the cursor on; both lines are drawn from this point.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImDrawList* d = ImGui::GetWindowDrawList();
  ImGui::Dummy({block_w, block_h});
  widgets::spaced_text(d, label, at, tint(p, p.label), "LAST FULL SWEEP", 1.2f);
  put(d, mono, {at.x, at.y + label->FontSize + 3}, tint(p, p.faint), sweep.last_sweep);
}

void body(OverviewParts& parts) {
  // The snapshot this frame draws, whatever the cards do to the application's copy.
  const std::shared_ptr<const OverviewSnapshot> snap = parts.overview.snapshot;
  const Palette p = parts.palette;
  const float top_width = ImGui::GetWindowWidth();
  // Applies to each card below and is popped at the end, as the indent is. A return added in
  // between would leave both in force for whatever is drawn next.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {8, kRowSpacing});
  ImGui::Indent(kInset);
  if (!snap) {
    space(8);
    line(text_style_font(TextStyle::Small), tint(p, p.text_3), kReadingSessions);
  } else {
    // A registry that does not read is no empty studio: the card says so first, and why.
    if (const auto problem = parts.registry.problem()) {
      session_page::status_card(p, std::max(top_width - 2 * kInset, 0.0f),
                                session_page::StatusCard{p.warn, session_page::CardIcon::Warning,
                                                         problem->title, problem->why, problem->hover});
      space(22);
    }
    stat_strip(p, top_width, snap);
    space(22);
    const CardColumns cols = card_columns(top_width);
    // These capture the locals of this function by reference, which holds because column calls
    // them before body returns.
    auto attention = [&](float w) { attention_card(parts, snap, p, w); };
    auto found = [&](float w) { found_card(parts, *snap, p, w); };
    auto storage = [&](float w) { storage_card(*snap, p, w); };
    auto month = [&](float w) { this_month_card(*snap, p, w); };
    auto watcher = [&](float w) { watcher_card(parts, p, w); };
    if (!cols.two) {
      column(cols.main, {attention, found, storage, month, watcher});
    } else {
      // Two columns are made by hand: the main one is drawn, the cursor jumps back up to its right
      // for the side one, and the page goes on below the longer. With bottoms at 900 and 700 it
      // continues from 900.
      const ImVec2 top = ImGui::GetCursorScreenPos();
      column(cols.main, {attention, found});
      const float main_bottom = ImGui::GetItemRectMax().y;
      ImGui::SetCursorScreenPos({top.x + cols.main + kCardGap, top.y});
      column(cols.side, {storage, month, watcher});
      const float side_bottom = ImGui::GetItemRectMax().y;
      ImGui::SetCursorScreenPos({top.x, std::max(main_bottom, side_bottom)});
      // Moving the cursor alone does not count towards the size of the content; an item, even an
      // empty one, makes ImGui take the new position in.
      ImGui::Dummy({0, 0});
    }
    space(24);
  }
  ImGui::Unindent(kInset);
  ImGui::PopStyleVar();
}

}  // namespace overview
}  // namespace tamsel::gui
