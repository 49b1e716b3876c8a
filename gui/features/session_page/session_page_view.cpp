// The page of one session: its header, the status strip and, in a scroll area, the history column;
// or, when the folder cannot be opened, the view that says so; then the page's dialogs over it.
#include "features/session_page/session_page_view.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <string>

#include "features/session_page/moved_folder.hpp"
#include "features/session_page/moved_folder_view.hpp"
#include "features/session_page/session_page.hpp"
#include "tamsel/gui/model/texts.hpp"
#include "tamsel/gui/views/dialogs.hpp"
#include "tamsel/gui/views/fonts.hpp"
#include "tamsel/gui/views/layout.hpp"
#include "tamsel/gui/views/style.hpp"
#include "tamsel/gui/views/widgets.hpp"

namespace tamsel::gui::session_page {
namespace {

constexpr float kIndent = 26;

PageLayout& drawing() {
  static PageLayout layout;
  return layout;
}

// `n` px between the previous item and the next one.
void space(float n) {
  dialogs::gap(n - ImGui::GetStyle().ItemSpacing.y);
}

Icon icon_of(CardIcon icon) {
  switch (icon) {
    case CardIcon::Spinner:
      return Icon::Spinner;
    case CardIcon::Check:
      return Icon::Check;
    case CardIcon::Warning:
      return Icon::Warning;
  }
  return Icon::Warning;
}

// A row indented 26 px on the left and `right` px on the right; `draw` gets the row's width.
template <typename Draw>
void indented(float right, Draw&& draw) {
  ImGui::Indent(kIndent);
  const float width = std::max(0.0f, ImGui::GetContentRegionAvail().x - right);
  draw(width);
  ImGui::Unindent(kIndent);
}

// While the session is being read: its heading and a line that says so.
void reading_view(const Palette& p, const std::string& folder) {
  space(20);
  indented(kIndent, [&](float) { session_heading(p, folder); });
  space(16);
  indented(kIndent, [&](float) {
    ImGui::BeginGroup();
    icons::icon(Icon::Spinner, 16, p.accent);
    ImGui::SameLine();
    widgets::text(text_style_font(TextStyle::Body), fade(p.ink, 0.66), "Reading the signed history\u2026");
    ImGui::EndGroup();
  });
}

void cant_open_view(PageParts& parts, const std::string& folder, const std::string& error) {
  const Palette& p = parts.palette;
  space(20);
  indented(0, [&](float) { session_heading(p, folder); });
  space(16);
  const OpenFailure failure = parts.shown.cache ? parts.shown.cache->failure : OpenFailure::FolderMissing;
  const std::string line = parts.shown.cache ? parts.shown.cache->failure_line : std::string();
  const StatusCard card = cant_open_card(p, folder, display_name(parts.shown, folder), failure, error, line);
  indented(kIndent, [&](float width) { status_card(p, width, card); });
  const std::optional<std::string> work_id = registered_work_id(parts.registry.entries(), folder);
  space(16);
  indented(0, [&](float) { moved_folder_actions(parts, work_id, folder, offers_relocation(failure)); });
  if (!work_id) {
    space(10);
    indented(0, [&](float) {
      widgets::text(text_style_font(TextStyle::Small), fade(p.ink, 0.48), kNotInListNote);
    });
  }
}

void open_view(PageParts& parts, const std::string& folder) {
  space(20);
  indented(kIndent, [&](float width) {
    ImGui::PushItemWidth(width);
    session_header(parts, folder);
    ImGui::PopItemWidth();
  });
  if (const auto card = status_strip(parts.jobs, parts.palette)) {
    space(16);
    indented(kIndent, [&](float width) { status_card(parts.palette, width, *card); });
  }
  if (const auto problem = history_problem_card(parts.shown, parts.jobs, parts.palette)) {
    space(16);
    indented(kIndent, [&](float width) { status_card(parts.palette, width, *problem); });
  }
  if (parts.page.scroll_to_top) {
    ImGui::SetNextWindowScroll({0, 0});
    parts.page.scroll_to_top = false;
  }
  ImGui::BeginChild("session.scroll", {0, 0}, false);
  history_column(parts, folder);
  ImGui::EndChild();
}

}  // namespace

PageLayout& page_layout() {
  return drawing();
}

const PageLayout& last_page_layout() {
  return drawing();
}

void status_card(const Palette& p, float width, const StatusCard& card) {
  bool title_cut = false;
  bool line_cut = false;
  {
    const float inner = std::max(0.0f, width - 17 - 14);
    widgets::Framed frame(width, {17, 14, 10, 10}, fade(p.ink, 0.05), std::nullopt);
    ImGui::Dummy({inner, 0});
    ImGui::BeginGroup();
    ImFont* title_font = text_style_font(TextStyle::Button);
    ImFont* body = text_style_font(TextStyle::Body);
    const float line = title_font->FontSize;
    const ImVec2 row = ImGui::GetCursorScreenPos();
    const float right = row.x + inner;
    ImGui::SetCursorScreenPos({row.x, row.y + (line - 16) / 2});
    icons::icon(icon_of(card.icon), 16, card.color);
    // Both texts stay on the card's one line, cut where they would pass its right margin; the
    // second line keeps its place beside a cut title.
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    const bool has_line = !card.second_line.empty();
    const CardLineRoom share = share_card_line(
        right - (ImGui::GetItemRectMax().x + spacing), layout::text_width(title_font, card.title),
        has_line ? layout::text_width(body, card.second_line) : 0, has_line ? spacing : 0);
    // Draws `text` after the last item within `room`, cut as measured (so that what follows meets
    // its ellipsis); returns whether it was cut.
    auto cut_text = [&](ImFont* font, Color color, const std::string& text, float room, float y) {
      const ImVec2 pos{ImGui::GetItemRectMax().x + spacing, y};
      const bool cut = layout::text_width(font, text) > room;
      if (cut && room < layout::text_width(font, "\u2026")) return true;  // not even the ellipsis fits
      const std::string shown = cut ? widgets::fit_text(font, text, room) : text;
      ImGui::SetCursorScreenPos(pos);
      ImGui::Dummy({layout::text_width(font, shown), font->FontSize});
      ImGui::GetWindowDrawList()->AddText(font, font->FontSize, pos, to_u32(color), shown.c_str());
      return cut;
    };
    title_cut = cut_text(title_font, p.ink, card.title, share.title, row.y);
    drawing().status_title = Rect{ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
    drawing().status_title_cut = title_cut;
    if (has_line) {
      line_cut = cut_text(body, fade(p.ink, 0.66), card.second_line, share.second_line,
                          row.y + (line - body->FontSize) / 2);
      drawing().status_second_line = Rect{ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
      drawing().status_second_line_cut = line_cut;
    }
    ImGui::EndGroup();
    frame.close();
    // The bar over the frame's left edge.
    ImGui::GetWindowDrawList()->AddRectFilled(frame.min(), {frame.min().x + 3, frame.max().y},
                                              to_u32(card.color));
    drawing().status_card = Rect{frame.min(), frame.max()};
  }
  // A card whose line was cut shows what was cut whole on hover, before its own hover text.
  if (!title_cut && !line_cut) {
    widgets::hover_text(card.hover);
  } else {
    std::string whole = title_cut ? card.title : std::string();
    if (line_cut) whole += (whole.empty() ? "" : "\n") + card.second_line;
    if (!card.hover.empty()) whole += "\n\n" + card.hover;
    widgets::hover_text(whole);
  }
}

void session_heading(const Palette& p, const std::string& folder) {
  widgets::section_label("Session", p.accent, 11, p.accent, p.warn);
  widgets::text(text_style_font(TextStyle::H3), p.ink, widgets::session_display_name(std::nullopt, folder));
  widgets::text(text_style_font(TextStyle::Monospace), fade(p.ink, 0.48), folder);
}

PageView draw_session_page(PageParts& parts, const std::string& folder) {
  drawing() = PageLayout{};
  const PageView view = page_view(parts.shown, folder);
  switch (view) {
    case PageView::Reading:
      reading_view(parts.palette, folder);
      break;
    case PageView::CantOpen:
      cant_open_view(parts, folder, *parts.shown.error);
      break;
    case PageView::Open:
      open_view(parts, folder);
      break;
  }
  return view;
}

}  // namespace tamsel::gui::session_page
