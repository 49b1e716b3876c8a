/*
 * Builds the list of drawing operations for a certificate page and wraps and measures its text;
 * nothing is rendered here. Callers give positions in millimetres, which are converted to points
 * as operations are appended, while font sizes and line widths are passed on as given. Colours and
 * widths are appended before the shape that uses them, because the operations are replayed in
 * order and a shape takes the state current at that moment.
 */
#include "tamsel/evidence/certificate_draw.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cmath>
#include <cstdint>

namespace tamsel::evidence {

namespace {

constexpr float kColumnLeft = 20.0f;
constexpr float kColumnWidth = 170.0f;
constexpr int kCircleVertices = 40;
constexpr float kTwoPi = 6.2831855f;

Point pt(float x_mm, float y_mm) {
  return Point{to_pt(x_mm), to_pt(y_mm)};
}

}  // namespace

std::string_view font_name(Font font) {
  switch (font) {
    case Font::Helvetica:
      return "Helvetica";
    case Font::HelveticaBold:
      return "Helvetica-Bold";
    case Font::Courier:
      return "Courier";
    case Font::CourierBold:
      return "Courier-Bold";
  }
  return "Helvetica";
}

// A text position is relative to the start of its text object, so a fresh object for each text
// makes the position absolute on the page.
void draw_text(PageOps& page, float x, float y, std::string_view text, Font font, float size, Rgb colour) {
  page.emplace_back(op::BeginText{});
  page.emplace_back(op::TextPosition{to_pt(x), to_pt(y)});
  page.emplace_back(op::FillColour{colour});
  page.emplace_back(op::SelectFont{font, size});
  page.emplace_back(op::ShowText{std::string(text)});
  page.emplace_back(op::EndText{});
}

void draw_heading(PageOps& page, float y, std::string_view text) {
  draw_text(page, kColumnLeft, y, to_upper(text), Font::HelveticaBold, 9.0f, CERT_ACCENT);
}

void draw_rule(PageOps& page, float x1, float x2, float y, Rgb colour, float width) {
  draw_line(page, x1, y, x2, y, colour, width);
}

void draw_line(PageOps& page, float x1, float y1, float x2, float y2, Rgb colour, float width) {
  page.emplace_back(op::StrokeColour{colour});
  page.emplace_back(op::LineWidth{width});
  page.emplace_back(op::StrokeOpenPath{{pt(x1, y1), pt(x2, y2)}});
}

void draw_circle(PageOps& page, float cx, float cy, float r, std::optional<Rgb> fill,
                 std::optional<Rgb> stroke, float width) {
  if (!fill && !stroke) return;
  if (fill) page.emplace_back(op::FillColour{*fill});
  if (stroke) {
    page.emplace_back(op::StrokeColour{*stroke});
    page.emplace_back(op::LineWidth{width});
  }
  std::vector<Point> points;
  points.reserve(kCircleVertices);
  for (int i = 0; i < kCircleVertices; ++i) {
    // Vertices are 9 degrees apart: i = 10 is a quarter turn, straight above the centre. The last
    // stops one step short of the first, and closing the path draws that edge.
    const float a = static_cast<float>(i) / static_cast<float>(kCircleVertices) * kTwoPi;
    points.push_back(pt(cx + r * std::cos(a), cy + r * std::sin(a)));
  }
  const op::Paint paint =
      fill && stroke ? op::Paint::FillStroke : (fill ? op::Paint::Fill : op::Paint::Stroke);
  page.emplace_back(op::ClosedPath{std::move(points), paint});
}

// `y` is the bottom edge and the panel grows upwards, so a caller that knows the top passes top
// minus height.
void draw_panel(PageOps& page, float y, float height, Rgb fill, Rgb stroke) {
  page.emplace_back(op::FillColour{fill});
  page.emplace_back(op::StrokeColour{stroke});
  page.emplace_back(op::LineWidth{0.75f});
  page.emplace_back(op::FillStrokeRect{to_pt(kColumnLeft), to_pt(y), to_pt(kColumnWidth), to_pt(height)});
}

// The limit counts UTF-8 bytes, not characters. Words are never cut: one longer than the limit
// gets a line to itself. With a limit of 7, "ab cde fgh" gives "ab cde" (2 + 1 + 3 = 6) and "fgh",
// as 6 + 1 + 3 = 10 is too long. Blank text gives no lines.
std::vector<std::string> wrap_words(std::string_view text, std::size_t max_bytes) {
  // Split at runs of White_Space characters, keeping the words as byte ranges of the input.
  std::vector<std::string_view> words;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  int32_t word_start = -1;
  while (i < length) {
    const int32_t at = i;
    UChar32 c = 0;
    // U8_NEXT moves i past the character, hence the copy in `at`. Ill-formed bytes give a negative
    // c, are treated as part of a word and so pass through unchanged.
    U8_NEXT(s, i, length, c);
    const bool space = c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
    if (space) {
      if (word_start >= 0) words.push_back(text.substr(word_start, at - word_start));
      word_start = -1;
    } else if (word_start < 0) {
      word_start = at;
    }
  }
  if (word_start >= 0) words.push_back(text.substr(word_start));

  std::vector<std::string> lines;
  std::string line;
  for (const auto word : words) {
    if (line.empty()) {
      line.assign(word);
    } else if (line.size() + 1 + word.size() > max_bytes) {
      lines.push_back(std::move(line));
      line.assign(word);
    } else {
      line += ' ';
      line += word;
    }
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

std::size_t char_count(std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  std::size_t n = 0;
  int32_t i = 0;
  while (i < length) {
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
    ++n;
  }
  return n;
}

// An estimate without font metrics: six characters at 7.5 points come to 6 * 7.5 * 0.5 * 0.3528 =
// 7.9 mm, so the text starts about 4 mm left of the centre.
float centred_x(std::string_view text, float size, float centre) {
  // Half an em per character, 0.3528 mm per point.
  const float width = static_cast<float>(char_count(text)) * size * 0.5f * 0.3528f;
  return centre - width / 2.0f;
}

void draw_centred_text(PageOps& page, float centre, float y, std::string_view text, Font font, float size,
                       Rgb colour) {
  draw_text(page, centred_x(text, size, centre), y, text, font, size, colour);
}

// The root locale keeps the result independent of the computer's language settings. The text can
// grow, as "ß" becomes "SS".
std::string to_upper(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
  u.toUpper(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace tamsel::evidence
