// Layout primitives of the evidence certificate.
//
// Each primitive appends drawing operations to the operation list of the page being built; the PDF
// writer (certificate_pdf) turns the finished lists into the document. Positions are given in
// millimetres from the lower-left corner of an A4 page and stored in the list already converted to
// PDF points; font sizes and line widths are points. The only text measuring rules of the
// certificate live here: a greedy word wrap counted in UTF-8 bytes and a character-count estimate
// for centring. Layout arithmetic is single precision throughout.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tamsel::evidence {

// A4 in millimetres and points.
inline constexpr float kPageWidthMm = 210.0f;
inline constexpr float kPageHeightMm = 297.0f;
inline constexpr float kPageWidthPt = 595.2756f;
inline constexpr float kPageHeightPt = 841.8898f;
// Points per millimetre (72 / 25.4 rounded to six decimals).
inline constexpr float kPointsPerMm = 2.834646f;

// Converts a length in millimetres to points.
[[nodiscard]] constexpr float to_pt(float mm) {
  return mm * kPointsPerMm;
}

// A device-RGB colour, components from 0 to 1.
struct Rgb {
  float r = 0;
  float g = 0;
  float b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

inline constexpr Rgb CERT_ACCENT{0.925f, 0.188f, 0.075f};
inline constexpr Rgb CERT_INK{0.06f, 0.05f, 0.05f};
inline constexpr Rgb CERT_MUTED{0.38f, 0.38f, 0.38f};
inline constexpr Rgb CERT_FAINT{0.6f, 0.6f, 0.6f};
inline constexpr Rgb CERT_HAIRLINE{0.8f, 0.8f, 0.8f};
inline constexpr Rgb CERT_PANEL{0.96f, 0.96f, 0.96f};

// The four standard PDF fonts the certificate uses; none is embedded.
enum class Font { Helvetica, HelveticaBold, Courier, CourierBold };

// The PostScript name of a standard font ("Helvetica-Bold", ...).
[[nodiscard]] std::string_view font_name(Font font);

// A point of a path, in PDF points.
struct Point {
  float x = 0;
  float y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

// The page operations the certificate needs of the PDF writer. Coordinates are PDF points.
namespace op {
struct SaveState {
  friend bool operator==(const SaveState&, const SaveState&) = default;
};
struct RestoreState {
  friend bool operator==(const RestoreState&, const RestoreState&) = default;
};
struct BeginText {
  friend bool operator==(const BeginText&, const BeginText&) = default;
};
struct EndText {
  friend bool operator==(const EndText&, const EndText&) = default;
};
struct TextPosition {
  float x = 0;
  float y = 0;
  friend bool operator==(const TextPosition&, const TextPosition&) = default;
};
struct SelectFont {
  Font font = Font::Helvetica;
  float size = 0;
  friend bool operator==(const SelectFont&, const SelectFont&) = default;
};
// One text string, UTF-8; the writer transcodes it for the standard fonts.
struct ShowText {
  std::string text;
  friend bool operator==(const ShowText&, const ShowText&) = default;
};
struct FillColour {
  Rgb colour;
  friend bool operator==(const FillColour&, const FillColour&) = default;
};
struct StrokeColour {
  Rgb colour;
  friend bool operator==(const StrokeColour&, const StrokeColour&) = default;
};
struct LineWidth {
  float width = 0;
  friend bool operator==(const LineWidth&, const LineWidth&) = default;
};
// An open path of straight segments, stroked.
struct StrokeOpenPath {
  std::vector<Point> points;
  friend bool operator==(const StrokeOpenPath&, const StrokeOpenPath&) = default;
};
enum class Paint { Fill, Stroke, FillStroke };
// A closed path of straight segments, filled and/or stroked.
struct ClosedPath {
  std::vector<Point> points;
  Paint paint = Paint::Fill;
  friend bool operator==(const ClosedPath&, const ClosedPath&) = default;
};
// A rectangle from its lower-left corner, filled and stroked.
struct FillStrokeRect {
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
  friend bool operator==(const FillStrokeRect&, const FillStrokeRect&) = default;
};
}  // namespace op

using PageOp = std::variant<op::SaveState, op::RestoreState, op::BeginText, op::EndText, op::TextPosition,
                            op::SelectFont, op::ShowText, op::FillColour, op::StrokeColour, op::LineWidth,
                            op::StrokeOpenPath, op::ClosedPath, op::FillStrokeRect>;

// The ordered operation list of one page.
using PageOps = std::vector<PageOp>;

// Begin text, position (x, y), fill colour, font at size, the text, end text.
void draw_text(PageOps& page, float x, float y, std::string_view text, Font font, float size, Rgb colour);

// A section heading: the text upper-cased (full Unicode mapping) at x 20, Helvetica-Bold 9, accent colour.
void draw_heading(PageOps& page, float y, std::string_view text);

// A horizontal rule from x1 to x2 at height y.
void draw_rule(PageOps& page, float x1, float x2, float y, Rgb colour, float width);

// A straight stroked line.
void draw_line(PageOps& page, float x1, float y1, float x2, float y2, Rgb colour, float width);

// A circle approximated by a closed path of 40 vertices. Filled, stroked or both depending on which
// colours are given; with neither nothing is appended.
void draw_circle(PageOps& page, float cx, float cy, float r, std::optional<Rgb> fill,
                 std::optional<Rgb> stroke, float width);

// A panel across the text column (x 20 to 190): lower edge y, the given height, filled and stroked
// with a 0.75 pt border.
void draw_panel(PageOps& page, float y, float height, Rgb fill, Rgb stroke);

// Greedy word wrap counted in UTF-8 bytes. Words are split at runs of Unicode white space; a word
// longer than max_bytes stands alone on its line unbroken. A text without words gives no lines.
[[nodiscard]] std::vector<std::string> wrap_words(std::string_view text, std::size_t max_bytes);

// Number of Unicode characters of a UTF-8 text (each invalid byte counts as one).
[[nodiscard]] std::size_t char_count(std::string_view text);

// The x at which to start a text so that it is centred on `centre`, estimating its width as
// characters × size × 0.5 × 0.3528 mm.
[[nodiscard]] float centred_x(std::string_view text, float size, float centre);

// Draws a text centred on `centre` by the estimate above.
void draw_centred_text(PageOps& page, float centre, float y, std::string_view text, Font font, float size,
                       Rgb colour);

// Full Unicode upper-casing of a UTF-8 text.
[[nodiscard]] std::string to_upper(std::string_view text);

}  // namespace tamsel::evidence
