/*
 * Checks the certificate's layout helpers without producing a PDF: the drawing functions append
 * operations to a PageOps list, and the tests compare that list with the expected one or pick
 * operations out by index. Positions go in as millimetres and are expected back in points, while
 * font sizes and line widths pass through unchanged. Order matters as much as content, since an
 * operation that moves breaks the comparisons.
 */
#include "tamsel/evidence/certificate_draw.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tamsel::evidence {
namespace {

using Lines = std::vector<std::string>;

// The limit is in bytes and includes the joining space: 98 bytes plus " a" is exactly 100 and
// stays on one line, while " ab" makes 101 and wraps. A word longer than the limit keeps a line to
// itself uncut, and blank input gives no lines at all.
TEST(WrapWords, BreaksByBytesGreedily) {
  struct Case {
    std::string text;
    std::size_t max;
    Lines want;
  };
  const std::string w98(98, 'x');
  const std::string w120(120, 'y');
  const std::vector<Case> cases{
      {"a bb ccc", 4, {"a bb", "ccc"}},
      {"a bb ccc", 3, {"a", "bb", "ccc"}},
      {w120 + " next", 100, {w120, "next"}},
      {"  \n \t  ", 10, {}},
      {"", 10, {}},
      {"  q  ", 10, {"q"}},
      {w98 + " ab", 100, {w98, "ab"}},
      {w98 + " a", 100, {w98 + " a"}},
      // An em dash counts three bytes: "a — b" is 7 bytes long.
      {"a \u2014 b", 6, {"a \u2014", "b"}},
      {"a \u2014 b", 7, {"a \u2014 b"}},
      // Runs of Unicode white space (no-break space, ideographic space, line separator) split words.
      {"one\u00a0two\u3000\u2028three", 80, {"one two three"}},
  };
  // The text and limit are added to the failure message because the cases share one assertion.
  for (const auto& c : cases) {
    EXPECT_EQ(wrap_words(c.text, c.max), c.want) << c.text << " @" << c.max;
  }
}

// The expected values take each character as half the font size wide and a point as 0.3528 mm:
// "TAKE 12" is 7 × 7.5 × 0.5 × 0.3528 = 9.261 mm, and half of that left of 100 is 95.3695. The
// tolerance is tight enough that using 25.4/72 instead would fail.
TEST(Centring, EstimatesWidthFromCharacterCount) {
  EXPECT_NEAR(centred_x("SIGNED & SEALED", 6.5f, 177.0f), 168.4005f, 1e-4);
  EXPECT_NEAR(centred_x("TAKE 12", 7.5f, 100.0f), 95.3695f, 1e-4);
  // Characters, not bytes: "é" counts once.
  EXPECT_EQ(centred_x("\u00e9", 10.0f, 50.0f), centred_x("e", 10.0f, 50.0f));
}

TEST(DrawText, AppendsTextObjectInOrder) {
  PageOps page;
  draw_text(page, 20.0f, 15.0f, "hello", Font::Courier, 6.5f, CERT_FAINT);
  const PageOps want{op::BeginText{},
                     op::TextPosition{20.0f * kPointsPerMm, 15.0f * kPointsPerMm},
                     op::FillColour{CERT_FAINT},
                     op::SelectFont{Font::Courier, 6.5f},
                     op::ShowText{"hello"},
                     op::EndText{}};
  EXPECT_EQ(page, want);
}

// The sharp s becomes two letters, so the upper-cased text can be longer than the input and a
// character-by-character mapping would not pass. The indexes follow the order that draw_text
// emits.
TEST(DrawHeading, UpperCasesWithFullMapping) {
  PageOps page;
  draw_heading(page, 100.0f, "Stra\u00dfe caf\u00e9 \u2014 3 takes");
  ASSERT_EQ(page.size(), 6u);
  EXPECT_EQ(std::get<op::ShowText>(page[4]).text, "STRASSE CAF\u00c9 \u2014 3 TAKES");
  EXPECT_EQ(std::get<op::SelectFont>(page[3]), (op::SelectFont{Font::HelveticaBold, 9.0f}));
  EXPECT_EQ(std::get<op::FillColour>(page[2]).colour, CERT_ACCENT);
  EXPECT_EQ(std::get<op::TextPosition>(page[1]).x, to_pt(20.0f));
}

// With neither colour nothing is emitted, not even the line width. A fill alone emits no width
// either, so the path's index shifts from case to case.
TEST(DrawCircle, FortyVerticesPaintedByGivenColours) {
  {
    PageOps page;
    draw_circle(page, 10.0f, 20.0f, 2.0f, std::nullopt, std::nullopt, 1.0f);
    EXPECT_TRUE(page.empty());
  }
  {
    PageOps page;
    draw_circle(page, 10.0f, 20.0f, 2.0f, CERT_INK, std::nullopt, 1.0f);
    ASSERT_EQ(page.size(), 2u);
    EXPECT_EQ(std::get<op::FillColour>(page[0]).colour, CERT_INK);
    const auto& path = std::get<op::ClosedPath>(page[1]);
    EXPECT_EQ(path.paint, op::Paint::Fill);
    ASSERT_EQ(path.points.size(), 40u);
    EXPECT_NEAR(path.points[0].x, to_pt(12.0f), 1e-3);
    EXPECT_NEAR(path.points[0].y, to_pt(20.0f), 1e-3);
    // Forty vertices are 9 degrees apart, so the tenth after the start is a quarter turn on:
    // straight above the centre, at y = 20 + 2.
    EXPECT_NEAR(path.points[10].x, to_pt(10.0f), 1e-3);
    EXPECT_NEAR(path.points[10].y, to_pt(22.0f), 1e-3);
  }
  {
    PageOps page;
    draw_circle(page, 10.0f, 20.0f, 0.0f, std::nullopt, CERT_ACCENT, 1.4f);
    ASSERT_EQ(page.size(), 3u);
    EXPECT_EQ(std::get<op::StrokeColour>(page[0]).colour, CERT_ACCENT);
    EXPECT_EQ(std::get<op::LineWidth>(page[1]).width, 1.4f);
    const auto& path = std::get<op::ClosedPath>(page[2]);
    EXPECT_EQ(path.paint, op::Paint::Stroke);
    ASSERT_EQ(path.points.size(), 40u);
    // A zero radius still yields all forty points, each exactly on the centre.
    for (const auto& p : path.points) EXPECT_EQ(p, (Point{to_pt(10.0f), to_pt(20.0f)}));
  }
  {
    PageOps page;
    draw_circle(page, 1.0f, 1.0f, 1.0f, CERT_PANEL, CERT_INK, 1.0f);
    ASSERT_EQ(page.size(), 4u);
    EXPECT_EQ(std::get<op::ClosedPath>(page[3]).paint, op::Paint::FillStroke);
  }
}

// The rectangle takes a width and height, not a far corner: 20 + 170 ends at 190 mm.
TEST(DrawPanel, SpansTheTextColumn) {
  PageOps page;
  draw_panel(page, 100.0f, 47.0f, CERT_PANEL, CERT_HAIRLINE);
  const PageOps want{op::FillColour{CERT_PANEL}, op::StrokeColour{CERT_HAIRLINE}, op::LineWidth{0.75f},
                     op::FillStrokeRect{to_pt(20.0f), to_pt(100.0f), to_pt(170.0f), to_pt(47.0f)}};
  EXPECT_EQ(page, want);
}

TEST(DrawRule, StrokesAnOpenHorizontalPath) {
  PageOps page;
  draw_rule(page, 20.0f, 190.0f, 245.0f, CERT_HAIRLINE, 1.2f);
  const PageOps want{
      op::StrokeColour{CERT_HAIRLINE}, op::LineWidth{1.2f},
      op::StrokeOpenPath{{Point{to_pt(20.0f), to_pt(245.0f)}, Point{to_pt(190.0f), to_pt(245.0f)}}}};
  EXPECT_EQ(page, want);
}

}  // namespace
}  // namespace tamsel::evidence
