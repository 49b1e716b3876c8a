// The scrolled body of a session's page: the files its history covers, the take form, the history
// newest first and the identity card. Only the rows and chips in view are laid out; the space of the
// others is kept, so the scroll bar and every position stay as if all were drawn.
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "features/session_page/session_page.hpp"
#include "features/session_page/session_page_view.hpp"
#include "features/session_page/take_form.hpp"
#include "tamsel/gui/model/texts.hpp"
#include "tamsel/gui/views/dialogs.hpp"
#include "tamsel/gui/views/fonts.hpp"
#include "tamsel/gui/views/style.hpp"
#include "tamsel/gui/views/widgets.hpp"

namespace tamsel::gui::session_page {
namespace {

// The side margin of the column's blocks. Indent applies it on the left, and the widths below
// subtract it once more to leave the same margin on the right.
constexpr float kIndent = 26;

float spacing() {
  return ImGui::GetStyle().ItemSpacing.y;
}

// `n` px between the previous item and the next one.
void space(float n) {
  // ImGui adds its item spacing by itself, so that part is taken off first: with a spacing of 8,
  // space(18) asks for 10 and space(5) for -3.
  dialogs::gap(n - spacing());
}

Icon icon_of(RowIcon icon) {
  switch (icon) {
    case RowIcon::Save:
      return Icon::Save;
    case RowIcon::Key:
      return Icon::Key;
    case RowIcon::Warning:
      return Icon::Warning;
  }
  // Reached for a value that has no case above.
  return Icon::Save;
}

// Refers to the item submitted last, so it must be called before another item follows.
Rect item_rect() {
  return {ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
}

// ---- files covered

struct ChipMetrics {
  std::string name;
  std::string size;
  ImVec2 name_size;
  // The measured extent of the `size` text, not a file size.
  ImVec2 size_size;
  ImVec2 chip;  // the whole chip
};

// The chips' sizes and their lines, laid out once per read of the session and width.
struct ChipLayout {
  std::uint64_t generation = 0;
  // No real width is negative, so the first call cannot match and lays the chips out.
  float width = -1;
  // In the order of the files, so one index serves `chips`, `at` and the file list.
  std::vector<ChipMetrics> chips;
  std::vector<ImVec2> at;               // each chip's top-left, relative to the block's top-left
  std::vector<std::size_t> line_start;  // first chip of each line
  std::vector<float> line_top;
  float height = 0;
};

// Wraps the chips into lines from left to right and keeps one result for reuse. Only `generation`
// and `width` are compared, so the files may change only together with the generation. The
// reference points to that single static result, which the next call with other values overwrites.
ChipLayout& chip_layout(std::uint64_t generation, const std::vector<TrackedFile>& files, float width) {
  static ChipLayout layout;
  if (layout.generation == generation && layout.width == width) return layout;
  layout = ChipLayout{};
  layout.generation = generation;
  layout.width = width;
  ImFont* mono = text_style_font(TextStyle::Monospace);
  ImFont* body = text_style_font(TextStyle::Body);
  const float gap_x = ImGui::GetStyle().ItemSpacing.x;
  const float gap_y = spacing();
  float x = 0;
  float y = 0;
  float line_h = 0;
  for (const auto& f : files) {
    ChipMetrics m;
    m.name = file_label(f.local_path);
    m.size = widgets::format_file_size(f.byte_size);
    m.name_size = mono->CalcTextSizeA(mono->FontSize, FLT_MAX, 0, m.name.c_str());
    m.size_size = body->CalcTextSizeA(body->FontSize, FLT_MAX, 0, m.size.c_str());
    // Padding of 10 px at the sides and 5 px above and below: a name 80 wide, a gap of 8 and a
    // size 40 wide make a chip 148 wide.
    m.chip = {10 + m.name_size.x + gap_x + m.size_size.x + 10,
              5 + std::max(m.name_size.y, m.size_size.y) + 5};
    // With a width of 300, chips of 148 and a gap of 8, the second would run from 156 to 304 and
    // so moves to a new line. The first chip never wraps, which avoids an empty line at the top; a
    // chip wider than the block gets a line to itself and sticks out.
    if (!layout.chips.empty() && x + m.chip.x > width) {
      y += line_h + gap_y;
      x = 0;
      line_h = 0;
    }
    // Each chip advances `x` by at least its padding, so `x` is 0 only at the start of a line.
    if (layout.line_start.empty() || x == 0) {
      layout.line_start.push_back(layout.chips.size());
      layout.line_top.push_back(y);
    }
    layout.at.push_back({x, y});
    x += m.chip.x + gap_x;
    line_h = std::max(line_h, m.chip.y);
    layout.chips.push_back(std::move(m));
  }
  // `y` is the top of the last line, so no gap is counted below it.
  layout.height = layout.chips.empty() ? 0 : y + line_h;
  return layout;
}

void files_covered(const Palette& p, const PageCache& cache, const core::Clock& clock) {
  const std::vector<TrackedFile>& files = cache.history.tracked_files;
  space(18);
  ImGui::Indent(kIndent);
  widgets::section_label(files_covered_label(files.size()), fade(p.ink, 0.5), 11, p.accent, p.warn);
  widgets::hover_text(kFilesCoveredHover);
  space(9);
  // At least 1, so it can never equal the -1 that marks a layout not yet made.
  const float width = std::max(1.0f, ImGui::GetContentRegionAvail().x - kIndent);
  ChipLayout& layout = chip_layout(cache.generation, files, width);
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const ImRect clip = ImGui::GetCurrentWindow()->ClipRect;
  ImDrawList* d = ImGui::GetWindowDrawList();
  ImFont* mono = text_style_font(TextStyle::Monospace);
  ImFont* body = text_style_font(TextStyle::Body);
  const float gap_x = ImGui::GetStyle().ItemSpacing.x;
  const ImVec2 mouse = ImGui::GetIO().MousePos;
  const bool window_hovered = ImGui::IsWindowHovered();
  for (std::size_t line = 0; line < layout.line_start.size(); ++line) {
    const float top = origin.y + layout.line_top[line];
    const std::size_t first = layout.line_start[line];
    const std::size_t end =
        line + 1 < layout.line_start.size() ? layout.line_start[line + 1] : layout.chips.size();
    // Reaches to the next line's top and so includes the gap: with tops at 0 and 32 the first line
    // ends at 32, even if its chips are 24 high.
    const float bottom =
        origin.y + (line + 1 < layout.line_top.size() ? layout.line_top[line + 1] : layout.height);
    // Line tops only increase, so the lines after this one are below the view too.
    if (top > clip.Max.y) break;
    if (bottom < clip.Min.y) continue;
    for (std::size_t i = first; i < end; ++i) {
      const ChipMetrics& m = layout.chips[i];
      const ImVec2 min{origin.x + layout.at[i].x, origin.y + layout.at[i].y};
      const ImVec2 max{min.x + m.chip.x, min.y + m.chip.y};
      widgets::paint_outline(d, min, max, fade(p.ink, 0.18));
      // The height of the taller text; the shorter one is centred in it. Heights of 14 and 12 move
      // the second down by 1 px.
      const float inner = m.chip.y - 10;
      d->AddText(mono, mono->FontSize, {min.x + 10, min.y + 5 + (inner - m.name_size.y) / 2},
                 to_u32(fade(p.ink, 0.98)), m.name.c_str());
      d->AddText(body, body->FontSize,
                 {min.x + 10 + m.name_size.x + gap_x, min.y + 5 + (inner - m.size_size.y) / 2},
                 to_u32(fade(p.ink, 0.5)), m.size.c_str());
      page_layout().chips.push_back(m.name);
      // Chips are only painted and are no ImGui items, so hovering is tested by hand. The clip
      // test leaves out the part of a chip that is scrolled out of view.
      if (window_hovered && ImRect(min, max).Contains(mouse) && clip.Contains(mouse)) {
        ImGui::SetTooltip("%s", chip_hover(files[i], clock).c_str());
      }
    }
  }
  // Painting does not move the cursor; this one item claims the height of all the lines.
  ImGui::Dummy({width, layout.height});
  ImGui::Unindent(kIndent);
}

// ---- take form card

void take_form_card(PageParts& parts, const std::string& folder, const core::OpenedProject& project) {
  const Palette& p = parts.palette;
  space(18);
  ImGui::Indent(kIndent);
  const float width = ImGui::GetContentRegionAvail().x - kIndent;
  PageLayout& layout = page_layout();
  // While a job runs the whole card is inert, including its checkboxes and the description.
  ImGui::BeginDisabled(parts.jobs.busy());
  {
    widgets::Framed card(width, {26, 26, 20, 20}, p.actionbar, Stroke{1, fade(p.ink, p.hairline)});
    // The card's width less its two side paddings of 26.
    const float inner = width - 52;
    widgets::section_label("Protect a new take", fade(p.ink, 0.53), 11, p.accent, p.warn);
    space(10);
    widgets::checkbox("##keep_full_copies", parts.page.keep_full_copies);
    layout.keep_copies_box = item_rect();
    widgets::hover_text(kKeepCopiesTooltip);
    ImGui::SameLine();
    widgets::text(text_style_font(TextStyle::Body), p.ink, kKeepCopiesLabel);
    space(6);
    // A local copy of the configured value. A click flips only the copy and passes the wish to
    // set_watching; the next frame reads the project's configuration again.
    bool watching = watching_automatically(project.config);
    if (widgets::checkbox("##watch_automatically", watching))
      set_watching(parts.jobs, parts.registry, parts.watch_interval, folder, watching);
    layout.watch_box = item_rect();
    widgets::hover_text(kWatchTooltip);
    ImGui::SameLine();
    widgets::text(text_style_font(TextStyle::Body), p.ink, kWatchLabel);
    space(10);

    // The description and the button, laid out from the right.
    const std::string_view label = sign_button_label(parts.jobs.pending);
    const ImVec2 button = widgets::button_size(label, Icon::Save);
    const float row_h = std::max(44.0f, button.y);
    const ImVec2 row = ImGui::GetCursorScreenPos();
    // The button goes first because its label decides how much room the field gets. With 500 px
    // inside and a button of 140, it starts at 360 and the field is 342 wide, leaving 18 between
    // them.
    ImGui::SetCursorScreenPos({row.x + inner - button.x, row.y + (row_h - button.y) / 2});
    const std::optional<std::string> blocked = sign_blocked_reason(parts.shown);
    // Nested in the card's disabled block: signing can be blocked for a reason of its own, which
    // the hover text then gives, while the rest of the card stays usable.
    ImGui::BeginDisabled(blocked.has_value());
    const Response sign = widgets::button("##sign_this_take", Icon::Save, label, p.on_accent, p.accent,
                                          p.accent_hover, p.accent_press, std::nullopt, false);
    ImGui::EndDisabled();
    layout.sign_button = Rect{sign.min, sign.max};
    widgets::hover_text(blocked ? *blocked : kSignTooltip);
    const float field_w = std::max(40.0f, inner - button.x - 18);
    ImGui::SetCursorScreenPos(row);
    ImGui::PushFont(text_style_font(TextStyle::Body));
    // The vertical padding makes the field as tall as the row: a font of 14 in a row of 44 gets 15
    // above and below.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, {12, (row_h - ImGui::GetFontSize()) / 2});
    ImGui::SetNextItemWidth(field_w);
    ImGui::InputTextWithHint("##take_description", std::string(kDescriptionHint).c_str(),
                             &parts.page.take_description);
    widgets::field_outline(p);
    ImGui::PopStyleVar();
    ImGui::PopFont();
    layout.description = item_rect();
    // Both controls were placed by hand, so the cursor returns to the row's start and one item
    // covers the whole row; what follows then begins below it.
    ImGui::SetCursorScreenPos(row);
    ImGui::Dummy({inner, row_h});
    // Handled after the field is drawn, so the description includes what was typed in this frame.
    if (sign.clicked)
      click_sign_take(parts.page, parts.audio_choice, parts.shown, parts.take_start(), folder);
  }
  ImGui::EndDisabled();
  ImGui::Unindent(kIndent);
}

// ---- history

void history_heading(const Palette& p) {
  ImGui::Indent(kIndent);
  const float w = ImGui::GetContentRegionAvail().x - kIndent;
  const ImVec2 start = ImGui::GetCursorScreenPos();
  widgets::section_label(kHistoryHeading, fade(p.ink, 0.5), 11, p.accent, p.warn);
  const float label_right = ImGui::GetItemRectMax().x;
  const float strip = std::max(0.0f, w - 140);
  // The hairline runs on from the label, through the middle of the row.
  const float x0 = label_right + ImGui::GetStyle().ItemSpacing.x;
  // The line is at most `strip` long and stops at the right edge. With a width of 600 and `x0` at
  // 98 it ends at 558; from 208 it would reach 668 and is cut at 600.
  const float x1 = std::min(start.x + w, x0 + strip);
  if (x1 > x0) {
    // Rounded down so that the 1 px line covers whole pixels; 11 is the label's text size.
    const float y = std::floor(start.y + 11.0f / 2);
    ImGui::GetWindowDrawList()->AddRectFilled({x0, y}, {x1, y + 1}, to_u32(fade(p.ink, p.hairline)));
  }
  ImGui::Unindent(kIndent);
}

void no_takes_placeholder(const Palette& p) {
  ImGui::Indent(kIndent);
  const float width = std::min(520.0f, ImGui::GetContentRegionAvail().x - kIndent);
  ImGui::BeginGroup();
  {
    // "TAKE 00" letter-spaced by 1.5 px.
    ImFont* mono = text_style_font(TextStyle::Monospace);
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    float x = pos.x;
    for (char c : kPlaceholderKicker) {
      // AddText reads up to a terminating zero, so each letter becomes a string of its own.
      // Stepping by bytes suits a text of plain ASCII letters.
      const char s[2] = {c, 0};
      ImGui::GetWindowDrawList()->AddText(mono, mono->FontSize, {x, pos.y}, to_u32(p.accent), s);
      x += mono->CalcTextSizeA(mono->FontSize, FLT_MAX, 0, s).x + 1.5f;
    }
    // Takes off the gap added after the last letter, so the item is as wide as the visible text.
    ImGui::Dummy({x - pos.x - 1.5f, mono->FontSize});
  }
  space(8);
  widgets::text(assets::font(assets::Family::ExtraBold, 23), p.ink, kPlaceholderTitle);
  space(8);
  // The wrap position counts from the window's left edge, hence the cursor's x is added to the
  // width.
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
  widgets::text(text_style_font(TextStyle::Body), fade(p.ink, 0.68), kPlaceholderText);
  ImGui::PopTextWrapPos();
  ImGui::EndGroup();
  ImGui::Unindent(kIndent);
}

void column_rule(const Palette& p) {
  ImGui::Indent(kIndent);
  const float w = ImGui::GetContentRegionAvail().x - kIndent;
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  ImGui::GetWindowDrawList()->AddRectFilled(pos, {pos.x + w, pos.y + 2}, to_u32(fade(p.ink, p.divider)));
  // Of no height: the 2 px of the rule are painted into the spacing that follows.
  ImGui::Dummy({w, 0});
  ImGui::Unindent(kIndent);
}

// The rows of the whole history, newest first; only those meeting the visible band are drawn.
void history_rows(PageParts& parts, const PageCache& cache) {
  const HistoryIndex& index = cache.history;
  if (index.rows() == 0) return;
  // Two forms of the same start: the window position places rows, the screen position is compared
  // with the clip rectangle.
  const float base = ImGui::GetCursorPosY();
  const float base_screen = ImGui::GetCursorScreenPos().y;
  const ImRect clip = ImGui::GetCurrentWindow()->ClipRect;
  // Converts the visible band to offsets from the first row. If that row lies at -500 on screen
  // and the band runs from 100 to 700, the offsets are 600 to 1200. `last` itself is not drawn.
  const auto [first, last] = index.rows_between(clip.Min.y - base_screen, clip.Max.y - base_screen);
  for (std::size_t row = first; row < last; ++row) {
    const std::size_t e = index.entry_of_row(row);
    // Placed from the stored offset and not from the row before, so skipped rows need no layout.
    ImGui::SetCursorPosY(base + static_cast<float>(index.row_top[row]));
    // The inner overload builds the row's texts and colours from the index, the outer one paints
    // them.
    history_row(parts.palette, history_row(index, e, cache.contributors, parts.palette, *parts.clock));
  }
  // The space of every row, drawn or not.
  ImGui::SetCursorPosY(base);
  // Rows moved the cursor by hand, so this item, starting at the first row, gives the scroll range
  // its full height.
  ImGui::Dummy({1, static_cast<float>(index.rows_height)});
}

void identity_card(PageParts& parts, const std::string& folder) {
  const Palette& p = parts.palette;
  PageLayout& layout = page_layout();
  ImGui::Indent(kIndent);
  ImGui::BeginDisabled(parts.jobs.busy());
  ImGui::BeginGroup();
  const float width = std::min(440.0f, ImGui::GetContentRegionAvail().x - kIndent);
  widgets::section_label("Identity", fade(p.ink, 0.5), 11, p.accent, p.warn);
  space(5);
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
  widgets::text(text_style_font(TextStyle::Body), fade(p.ink, 0.66), kIdentityText);
  ImGui::PopTextWrapPos();
  space(12);
  bool first = true;
  // The press is only noted here and acted on after the group, the disabled block and the indent
  // are closed, so those pairs stay balanced whatever it starts.
  std::optional<IdentityAction> pressed;
  for (const auto& b : identity_buttons(parts.shown.has_key)) {
    if (!first) ImGui::SameLine();
    first = false;
    if (widgets::secondary_button(p, b.label).clicked) pressed = b.action;
    layout.identity_buttons.emplace_back(b.action, item_rect());
    widgets::hover_text(b.hover);
  }
  ImGui::EndGroup();
  ImGui::EndDisabled();
  ImGui::Unindent(kIndent);
  if (pressed)
    press_identity_button(parts.key_dialogs, parts.storage_dialogs, parts.jobs, parts.registry, folder,
                          *pressed);
}

}  // namespace

// Claims the row's space as one item, then paints everything by hand inside it. The height comes
// from row_text_height, so the offsets of the note and files lines below have to agree with it.
void history_row(const Palette& p, const HistoryRow& row) {
  const bool with_note = row.note.has_value();
  const bool with_files = row.files.has_value();
  const float h = row_text_height(with_note, with_files);
  ImGui::Indent(kIndent);
  const float w = std::max(0.0f, ImGui::GetContentRegionAvail().x - kIndent);
  const ImVec2 r0 = ImGui::GetCursorScreenPos();
  // The extra 16 px separate this row's text from the next row and count as part of its hover
  // area.
  ImGui::Dummy({w, h + 16});
  ImGui::Unindent(kIndent);
  const bool hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
  // Recorded before the visibility test, so a row submitted outside the view is listed as well.
  page_layout().rows.push_back({Rect{r0, {r0.x + w, r0.y + h + 16}}, row.title});
  if (!ImGui::IsItemVisible()) return;

  ImDrawList* d = ImGui::GetWindowDrawList();
  const float x0 = r0.x;
  const float y0 = r0.y;
  // The square with its icon.
  const ImVec2 s0{x0 + 2, y0};
  const ImVec2 s1{x0 + 32, y0 + 30};
  // A fill with zero alpha leaves the square as an outline.
  if (row.fill.a != 0) d->AddRectFilled(s0, s1, to_u32(row.fill));
  widgets::paint_outline(d, s0, s1, row.tint);
  const ImVec2 c{(s0.x + s1.x) / 2, (s0.y + s1.y) / 2};
  icons::paint_icon(d, icon_of(row.icon), {c.x - 7.5f, c.y - 7.5f}, {c.x + 7.5f, c.y + 7.5f}, row.tint);
  // The connector down towards the next row.
  if (h - 36 > 0) {
    // Begins 6 px below the 30 px square, under its centre, and ends with the text height. A row
    // of 36 px or less has no connector.
    d->AddRectFilled({x0 + 17, y0 + 36}, {x0 + 18, y0 + h}, to_u32(fade(p.ink, p.hairline)));
  }

  // The text block.
  const float tx = x0 + 48;
  const float tw = std::max(w - 48, 0.0f);
  ImFont* entry = text_style_font(TextStyle::Entry);
  ImFont* meta = text_style_font(TextStyle::Meta);
  ImFont* body = text_style_font(TextStyle::Body);
  ImFont* mono = text_style_font(TextStyle::Monospace);
  const float y1 = y0 + 3;
  float s = 0;
  ImVec2 sub_size{0, 0};
  if (row.subtitle) {
    sub_size = meta->CalcTextSizeA(meta->FontSize, FLT_MAX, 0, row.subtitle->c_str());
    s = sub_size.x + 9;
  }
  // The subtitle keeps its full width and the title is cut first: with 400 px and a subtitle of 91
  // plus the gap of 9, the title gets 300.
  const float title_w = std::max(tw - s, 0.0f);
  // The width the title really takes, so the subtitle follows a short title directly: one 120 wide
  // puts it at 129.
  const float title_drawn =
      std::min(title_w, entry->CalcTextSizeA(entry->FontSize, FLT_MAX, 0, row.title.c_str()).x);
  const ImVec2 mouse = ImGui::GetIO().MousePos;
  // A cut line shows its whole text while the pointer rests on it.
  std::optional<std::string> cut_hover;
  // Paints one line, cut to `max_w` if needed, and notes its full text when it was cut and the
  // pointer is over it.
  auto line = [&](ImFont* f, Color color, ImVec2 pos, float max_w, const std::string& text) {
    if (widgets::paint_cut_text(d, f, color, pos, max_w, text) && hovered &&
        ImRect(pos, {pos.x + max_w, pos.y + f->FontSize}).Contains(mouse)) {
      cut_hover = text;
    }
  };
  line(entry, p.ink, {tx, y1}, title_w, row.title);
  if (row.subtitle) {
    const float sx = tx + title_drawn + 9;
    const float sy = y1 + (entry->FontSize - meta->FontSize) / 2;
    line(meta, fade(p.ink, 0.56), {sx, sy}, std::max(0.0f, tx + tw - sx), *row.subtitle);
  }
  if (with_note) {
    line(body, p.ink, {tx, y1 + 23}, tw, "\u201c" + *row.note + "\u201d");
  }
  if (with_files) {
    // Without a note the files line moves up into the note's place, 23 px down instead of 43.
    line(mono, fade(p.ink, 0.48), {tx, y1 + (with_note ? 43.0f : 23.0f)}, tw, *row.files);
  }
  // The full text of a cut line takes precedence over the row's own detail.
  if (hovered) widgets::hover_text(cut_hover ? *cut_hover : row.detail);
}

void history_column(PageParts& parts, const std::string& folder) {
  const core::OpenedProject* project = parts.shown.project;
  // Draws nothing until both the project and its cache are there; the references below depend on
  // it.
  if (project == nullptr || !parts.shown.cache) return;
  const PageCache& cache = *parts.shown.cache;
  const Palette& p = parts.palette;
  if (!cache.history.tracked_files.empty()) files_covered(p, cache, *parts.clock);
  take_form_card(parts, folder, *project);
  // The take form may have started an operation that replaced nothing shown here; the project and
  // its cache stay as they were for the rest of this frame.
  space(18);
  history_heading(p);
  space(14);
  const std::optional<core::TornTail> cut =
      repaired_save_shown(project->torn_tail, parts.page.repaired_save, folder);
  const bool repaired = cut.has_value();
  // This notice is not part of the history index. It is drawn first and moves the cursor down, and
  // history_rows measures from wherever the cursor then stands.
  if (repaired) history_row(p, repaired_notice(*cut, p));
  if (cache.history.entries() == 0) {
    // The repaired notice already fills an empty history, so the placeholder shows only without
    // it.
    if (!repaired) no_takes_placeholder(p);
  } else {
    history_rows(parts, cache);
  }
  space(8);
  column_rule(p);
  space(18);
  identity_card(parts, folder);
  space(20);
}

}  // namespace tamsel::gui::session_page
