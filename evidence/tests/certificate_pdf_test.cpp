/*
 * Checks the two certificate pages at two levels: as lists of drawing operations in memory, and as
 * a written PDF read back with poppler's command-line tools. The helpers replay an operation list,
 * carry the current font, colour, line width or position along, and hand back texts, circles,
 * lines and panels in millimetres. Heights are measured upwards from the foot of the page, so a
 * larger y is nearer the top. The layout tests start from sample(), whose statement wraps to three
 * lines; the expected heights on page one depend on that.
 */
#include "tamsel/evidence/certificate_pdf.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tamsel/testing/temp_dir.hpp"

namespace tamsel::evidence {
namespace {

namespace fs = std::filesystem;
using tamsel::testing::TempDir;

// Absorbs the float rounding of converting to points and back, as well as the rounded decimals in
// the expected values.
constexpr float kTol = 2e-3f;  // millimetres

float mm(float pt) {
  return pt / kPointsPerMm;
}

// A text as drawn on a page, positions back in millimetres.
struct Drawn {
  float x = 0;
  float y = 0;
  std::string text;
  Font font = Font::Helvetica;
  // Kept exactly as the SelectFont operation gives it, unlike x and y, which are converted.
  float size = 0;
  Rgb colour;
};

// Position, font and colour arrive as separate operations before a text, so cur keeps the latest
// of each and is copied out at every ShowText. A text that sets no new font or colour therefore
// reports those of the text before it.
std::vector<Drawn> texts(const PageOps& page) {
  std::vector<Drawn> out;
  Drawn cur;
  for (const auto& o : page) {
    if (const auto* p = std::get_if<op::TextPosition>(&o)) {
      cur.x = mm(p->x);
      cur.y = mm(p->y);
    } else if (const auto* f = std::get_if<op::SelectFont>(&o)) {
      cur.font = f->font;
      cur.size = f->size;
    } else if (const auto* c = std::get_if<op::FillColour>(&o)) {
      cur.colour = c->colour;
    } else if (const auto* t = std::get_if<op::ShowText>(&o)) {
      cur.text = t->text;
      out.push_back(cur);
    }
  }
  return out;
}

// Matches the whole string exactly and returns the first hit in drawing order, so a text split
// over two lines has to be looked up line by line.
std::optional<Drawn> find_text(const PageOps& page, const std::string& text) {
  for (auto& d : texts(page)) {
    if (d.text == text) return d;
  }
  return std::nullopt;
}

using TextPlaces = std::vector<std::pair<std::string, std::pair<float, float>>>;

// Each text is drawn on the page, starting at the given (x, y).
void expect_texts_at(const PageOps& page, const TextPlaces& places) {
  for (const auto& [text, at] : places) {
    const auto d = find_text(page, text);
    // A failed ASSERT leaves this helper but not the test that called it, which is why callers
    // wrap the call in ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(d) << text;
    EXPECT_NEAR(d->x, at.first, kTol) << text;
    EXPECT_NEAR(d->y, at.second, kTol) << text;
  }
}

struct Circle {
  float cx = 0;
  float cy = 0;
  float r = 0;
  op::Paint paint = op::Paint::Fill;
  Rgb fill;
};

// Recovers circles from the polygons they are drawn as. The centre is the mean of the vertices,
// which holds for evenly spaced points, and the radius is the distance from there to the first
// vertex.
std::vector<Circle> circles(const PageOps& page) {
  std::vector<Circle> out;
  Rgb fill;
  for (const auto& o : page) {
    if (const auto* c = std::get_if<op::FillColour>(&o)) fill = c->colour;
    const auto* path = std::get_if<op::ClosedPath>(&o);
    // Forty vertices are the mark of a circle here; arrow heads are closed paths as well but have
    // three. Drawing circles with another number of points would make them vanish from the result.
    if (path == nullptr || path->points.size() != 40) continue;
    Circle c;
    for (const auto& p : path->points) {
      c.cx += mm(p.x) / 40.0f;
      c.cy += mm(p.y) / 40.0f;
    }
    c.r = std::hypot(mm(path->points[0].x) - c.cx, mm(path->points[0].y) - c.cy);
    c.paint = path->paint;
    c.fill = fill;
    out.push_back(c);
  }
  return out;
}

struct Rule {
  float x1, y1, x2, y2, width;
};

// Reads just the first two points of an open path, so it suits straight lines. The width is the
// latest one set before the stroke, in the operation's own unit.
std::vector<Rule> lines_of(const PageOps& page) {
  std::vector<Rule> out;
  float width = 0;
  for (const auto& o : page) {
    if (const auto* w = std::get_if<op::LineWidth>(&o)) width = w->width;
    if (const auto* p = std::get_if<op::StrokeOpenPath>(&o)) {
      out.push_back({mm(p->points[0].x), mm(p->points[0].y), mm(p->points[1].x), mm(p->points[1].y), width});
    }
  }
  return out;
}

// Reuses the operation type as a plain rectangle, but with its values in millimetres. The y is the
// bottom edge, so the top of a panel is y + height.
std::vector<op::FillStrokeRect> panels(const PageOps& page) {
  std::vector<op::FillStrokeRect> out;
  for (const auto& o : page) {
    if (const auto* r = std::get_if<op::FillStrokeRect>(&o)) {
      out.push_back({mm(r->x), mm(r->y), mm(r->width), mm(r->height)});
    }
  }
  return out;
}

// Both have 64 digits, so a fingerprint prints as two lines of four groups of eight, and they
// differ from the first group on, which tells the two panels apart.
const std::string kHashA = "7d4aec0c380b5d5e2754a7a526a92ef5e59987d326f959a60b149b78ecf5f92c";
const std::string kHashB = "e462d0dedcfe6c1c74ef09dfc2d78f468e6b3b798cb67f72f513bd652f776a8c";

// Position counts from zero, so sample(2) is "Take 3" with three takes in the chain. Label, key
// date and statement come from the same functions the real model texts are tested with, while the
// verdict is simply set and no chain is checked. One file has its copy included and the other does
// not, so both wordings appear on page two.
CertificateModel sample(std::uint64_t position) {
  CertificateModel m;
  m.entry_id = "347b4cdf-45ab-4713-98bb-32614704684d";
  m.work_id = "5a1c2e3f-1111-4000-8000-1234567890ab";
  m.causal_position = position;
  m.timestamp_local = "2025-03-05T14:07:59.123+01:00";
  m.take_label = take_label(position, m.timestamp_local);
  m.files_summary = "2 files \u00b7 50.0 MB";
  m.verification_summary = std::string(kVerifiedNoGaps);
  m.signers_summary = "1 signer";
  m.signer_name = "Caf\u00e9 Artist";
  m.key_created = display_time("2025-01-02T10:00:00+01:00");
  m.statement = statement(display_time(m.timestamp_local), m.signer_name, m.key_created);
  m.project_file = CertificateFile{"Song.rpp", kHashA, 512, true};
  m.audio_file = CertificateFile{"mix v1.wav", kHashB, 1536, false};
  return m;
}

TEST(CertificatePageOne, StatementOfThreeLinesSetsTheVerticalFlow) {
  const auto m = sample(2);
  // Guards the numbers below: another line count would move the panel and everything hanging from
  // it, and the failures would then point at the wrong place.
  ASSERT_EQ(wrap_words(m.statement, 84).size(), 3u);
  const auto page = draw_page_one(m);
  EXPECT_TRUE(std::holds_alternative<op::SaveState>(page.front()));
  EXPECT_TRUE(std::holds_alternative<op::RestoreState>(page.back()));

  const auto heading = find_text(page, "EVIDENCE CERTIFICATE");
  ASSERT_TRUE(heading);
  EXPECT_NEAR(heading->y, 277.0f, kTol);
  const auto stamp = find_text(page, "SIGNED & SEALED");
  ASSERT_TRUE(stamp);
  EXPECT_NEAR(stamp->x, 168.4005f, kTol);
  EXPECT_NEAR(stamp->y, 255.0f, kTol);
  const auto label = find_text(page, "Take 3 \u00b7 5 Mar 2025, 14:07");
  ASSERT_TRUE(label);
  EXPECT_EQ(label->font, Font::HelveticaBold);
  EXPECT_EQ(label->size, 20.0f);
  const auto stamp_time = find_text(page, "2025-03-05T14:07:59.123+01:00");
  ASSERT_TRUE(stamp_time);
  EXPECT_EQ(stamp_time->font, Font::Courier);
  EXPECT_NEAR(stamp_time->y, 250.5f, kTol);

  // Panel hangs from Y = 209.2.
  const auto ps = panels(page);
  ASSERT_EQ(ps.size(), 1u);
  EXPECT_NEAR(ps[0].y, 162.2f, kTol);
  EXPECT_NEAR(ps[0].y + ps[0].height, 209.2f, kTol);
  EXPECT_NEAR(ps[0].x, 20.0f, kTol);
  EXPECT_NEAR(ps[0].width, 170.0f, kTol);
  // Columns start 8 mm inside each half of the 170 mm panel: 20 + 8 = 28 and 20 + 85 + 8 = 113.
  // Rows are 13 mm apart, with the value 5.5 mm under its caption. "TAKE 3" is centred on the last
  // node by estimate: 6 characters at 7.5 pt and half an em each make 22.5 pt, about 7.94 mm, so
  // it starts 3.97 mm left of 186.
  const TextPlaces facts{
      {"Signed by", {28.0f, 201.2f}},
      {"Caf\u00e9 Artist", {28.0f, 195.7f}},
      {"Signing key created", {113.0f, 201.2f}},
      {"2 Jan 2025, 10:00", {113.0f, 195.7f}},
      {"Take", {28.0f, 188.2f}},
      {"3 of this session", {28.0f, 182.7f}},
      {"Files at that moment", {113.0f, 188.2f}},
      {"2 files \u00b7 50.0 MB", {113.0f, 182.7f}},
      {"Chain up to here", {28.0f, 175.2f}},
      {"verified, no gaps", {28.0f, 169.7f}},
      {"Credited to", {113.0f, 175.2f}},
      {"1 signer", {113.0f, 169.7f}},
      {"CHAIN OF CUSTODY \u2014 3 SIGNED TAKES", {20.0f, 154.2f}},
      {"TAKE 3", {186.0f - 6 * 7.5f * 0.5f * 0.3528f / 2, 137.2f}},
      {"work_id 5a1c2e3f-1111-4000-8000-1234567890ab \u00b7 checkpoint 347b4cdf-45ab-4713-98bb-32614704684d",
       {20.0f, 15.0f}},
      {"Page 1 of 2", {172.0f, 15.0f}},
  };
  ASSERT_NO_FATAL_FAILURE(expect_texts_at(page, facts));

  // Closing note: two lines hanging from the rule at 122.2.
  const auto all = texts(page);
  // The note is picked out by its style, regular Helvetica at size 8, so another text in that
  // style on page one would break the count of two.
  std::vector<Drawn> note;
  for (const auto& d : all) {
    if (d.font == Font::Helvetica && d.size == 8.0f) note.push_back(d);
  }
  ASSERT_EQ(note.size(), 2u);
  EXPECT_TRUE(note[0].text.ends_with("exactly how to"));
  EXPECT_NEAR(note[0].y, 117.2f, kTol);
  EXPECT_NEAR(note[1].y, 112.8f, kTol);
  bool rule_found = false;
  for (const auto& r : lines_of(page)) {
    if (std::abs(r.y1 - 122.2f) < kTol && r.width == 0.75f) rule_found = true;
  }
  EXPECT_TRUE(rule_found);
  // The timeline's base line lies 65 mm below the panel top, 209.2 - 65 = 144.2, and runs from the
  // first node at 24 to the last at 186.
  bool base_found = false;
  for (const auto& r : lines_of(page)) {
    if (std::abs(r.y1 - 144.2f) < kTol && std::abs(r.x1 - 24.0f) < kTol && std::abs(r.x2 - 186.0f) < kTol) {
      base_found = true;
    }
  }
  EXPECT_TRUE(base_found);
}

TEST(CertificatePageOne, TimelineNodesForOneThreeTenAndElevenTakes) {
  struct Case {
    std::uint64_t position;
    std::vector<float> big_or_small_x;  // x of every take node (no gap dots)
    std::vector<float> gap_x;
    std::string heading;
  };
  std::vector<float> ten;
  for (int i = 0; i < 10; ++i) ten.push_back(24.0f + 18.0f * static_cast<float>(i));
  // Eleven takes no longer fit ten slots, so slot 1 at x = 42 becomes a gap of three dots and the
  // nodes go on from slot 2 at x = 60.
  std::vector<float> eleven{24.0f};
  for (int i = 2; i < 10; ++i) eleven.push_back(24.0f + 18.0f * static_cast<float>(i));
  // Nodes share the 162 mm between 24 and 186: three takes are 81 mm apart, ten are 18 mm apart,
  // and a single take stays at the left end. Gap dots are listed in drawing order, middle one
  // first, because they are compared by index.
  const std::vector<Case> cases{
      {0, {24.0f}, {}, "CHAIN OF CUSTODY \u2014 1 SIGNED TAKE"},
      {2, {24.0f, 105.0f, 186.0f}, {}, "CHAIN OF CUSTODY \u2014 3 SIGNED TAKES"},
      {9, ten, {}, "CHAIN OF CUSTODY \u2014 10 SIGNED TAKES"},
      {10, eleven, {42.0f, 39.0f, 45.0f}, "CHAIN OF CUSTODY \u2014 11 SIGNED TAKES"},
  };
  for (const auto& c : cases) {
    auto m = sample(c.position);
    const auto page = draw_page_one(m);
    ASSERT_TRUE(find_text(page, c.heading)) << c.heading;
    // The statement does not mention the take number, so it wraps to three lines for every case
    // and the panel top stays at 209.2.
    const float base_y = 209.2f - 65.0f;
    std::vector<Circle> nodes;
    std::vector<Circle> gaps;
    for (const auto& circle : circles(page)) {
      if (std::abs(circle.cy - base_y) > kTol) continue;  // the stamp
      (circle.r < 1.0f ? gaps : nodes).push_back(circle);
    }
    ASSERT_EQ(nodes.size(), c.big_or_small_x.size()) << c.position;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      EXPECT_NEAR(nodes[i].cx, c.big_or_small_x[i], kTol);
      // The certified take is the last node, and it alone is drawn at double radius, outlined and
      // in the accent colour.
      const bool last = i + 1 == nodes.size();
      EXPECT_NEAR(nodes[i].r, last ? 3.2f : 1.6f, kTol);
      EXPECT_EQ(nodes[i].paint, last ? op::Paint::FillStroke : op::Paint::Fill);
      EXPECT_EQ(nodes[i].fill, last ? CERT_ACCENT : CERT_INK);
    }
    ASSERT_EQ(gaps.size(), c.gap_x.size());
    for (std::size_t i = 0; i < gaps.size(); ++i) {
      EXPECT_NEAR(gaps[i].cx, c.gap_x[i], kTol);
      EXPECT_EQ(gaps[i].fill, CERT_FAINT);
    }
    const std::string label = "TAKE " + std::to_string(c.position + 1);
    const auto d = find_text(page, label);
    ASSERT_TRUE(d);
    EXPECT_NEAR(d->x, centred_x(label, 7.5f, c.big_or_small_x.back()), kTol);
    // Only the certified take carries a label.
    int labels = 0;
    // The match is case-sensitive, so the "Take 3 ..." title and the "Take" caption are not
    // counted.
    for (const auto& t : texts(page)) labels += t.text.starts_with("TAKE ") ? 1 : 0;
    EXPECT_EQ(labels, 1);
    ASSERT_TRUE(find_text(page, std::to_string(c.position + 1) + " of this session"));
  }
}

TEST(CertificatePageOne, LongAndEmptyStatements) {
  auto m = sample(0);
  // 16 lines push the rule to its floor at 55.
  std::string long_text;
  // Two words of 80 letters cannot share a line of 84, so this gives sixteen lines. Three lines
  // bring the panel top from 226.0 to 209.2, or 5.6 mm a line; sixteen would put the rule, 87 mm
  // below the panel top, at 226 - 89.6 - 87 = 49.4, which is under the floor.
  for (int i = 0; i < 16; ++i) long_text += std::string(80, 'w') + " ";
  m.statement = long_text;
  auto page = draw_page_one(m);
  bool at_floor = false;
  for (const auto& r : lines_of(page)) at_floor |= std::abs(r.y1 - 55.0f) < kTol && r.width == 0.75f;
  EXPECT_TRUE(at_floor);
  int note_at_50 = 0;
  for (const auto& t : texts(page)) note_at_50 += (t.size == 8.0f && std::abs(t.y - 50.0f) < kTol) ? 1 : 0;
  EXPECT_EQ(note_at_50, 1);

  // Blanks alone wrap to no lines at all, so the panel moves up to its highest place, 226.0.
  m.statement = "   ";
  page = draw_page_one(m);
  const auto ps = panels(page);
  ASSERT_EQ(ps.size(), 1u);
  EXPECT_NEAR(ps[0].y + ps[0].height, 226.0f, kTol);
}

TEST(CertificatePageTwo, BothFilesLayOutTwoPanels) {
  const auto m = sample(2);
  const auto page = draw_page_two(m);
  EXPECT_TRUE(std::holds_alternative<op::SaveState>(page.front()));
  EXPECT_TRUE(std::holds_alternative<op::RestoreState>(page.back()));
  // The panels are 31.7 mm high with 5 mm between them, so the second top is 171.6 - 31.7 - 5 =
  // 134.9. Texts keep the same distance from the top of their own panel, such as 6.5 mm for the
  // caption.
  const auto ps = panels(page);
  ASSERT_EQ(ps.size(), 2u);
  EXPECT_NEAR(ps[0].y, 139.9f, kTol);
  EXPECT_NEAR(ps[0].y + ps[0].height, 171.6f, kTol);
  EXPECT_NEAR(ps[1].y, 103.2f, kTol);
  EXPECT_NEAR(ps[1].y + ps[1].height, 134.9f, kTol);

  const TextPlaces want{
      {"TECHNICAL VERIFICATION", {20.0f, 277.0f}},
      {"How to check this yourself", {20.0f, 268.0f}},
      {"HOW THIS TAKE WAS CAPTURED", {20.0f, 240.8f}},
      {"FILE FINGERPRINTS", {20.0f, 195.8f}},
      {"Project file", {25.0f, 165.1f}},
      {"Song.rpp", {25.0f, 158.6f}},
      {"512 B \u00b7 file copy included in this pack", {80.0f, 158.6f}},
      {"7d4aec0c  380b5d5e  2754a7a5  26a92ef5", {25.0f, 152.1f}},
      {"e59987d3  26f959a6  0b149b78  ecf5f92c", {25.0f, 146.9f}},
      {"Signed audio", {25.0f, 128.4f}},
      {"1.5 KB \u00b7 file copy not included \u2014 fingerprint only", {80.0f, 121.9f}},
      {"CHAIN INTEGRITY", {20.0f, 88.2f}},
      {"verified, no gaps", {20.0f, 81.2f}},
      {"Page 2 of 2", {172.0f, 15.0f}},
  };
  ASSERT_NO_FATAL_FAILURE(expect_texts_at(page, want));
  // Four groups of eight digits and three double blanks make 32 + 6 = 38 characters. The lookup
  // can be dereferenced because the check above has already found this text.
  EXPECT_EQ(find_text(page, "7d4aec0c  380b5d5e  2754a7a5  26a92ef5")->text.size(), 38u);
  EXPECT_EQ(find_text(page, "Song.rpp")->font, Font::CourierBold);

  // Step numbers and titles, connectors from disc edge to arrow tip.
  for (int i = 0; i < 4; ++i) {
    // The four disc centres divide the span from 34 to 176 into three steps of 142 / 3 = 47.33 mm.
    const float cx = 34.0f + static_cast<float>(i) * 47.333332f;
    const auto number = find_text(page, std::to_string(i + 1));
    ASSERT_TRUE(number);
    // Measuring "1" serves for every step, since the numbers are all one digit long.
    EXPECT_NEAR(number->x, centred_x("1", 11.0f, cx), kTol);
    EXPECT_NEAR(number->y, 220.8f, kTol);
  }
  EXPECT_NEAR(find_text(page, "Recorded permanently")->y, 209.8f, kTol);
  // An arrow head is a closed path of three points whose first point is the tip. The counter
  // doubles as the index of the step being left, so the arrows must be drawn from left to right;
  // each tip stops 7 mm short of the next disc's centre, the first at 81.33 - 7 = 74.33.
  int arrows = 0;
  for (const auto& o : page) {
    const auto* path = std::get_if<op::ClosedPath>(&o);
    if (path == nullptr || path->points.size() != 3) continue;
    const float nx = 34.0f + static_cast<float>(arrows + 1) * 47.333332f;
    EXPECT_NEAR(mm(path->points[0].x), nx - 7.0f, kTol);
    EXPECT_NEAR(mm(path->points[0].y), 222.8f, kTol);
    ++arrows;
  }
  EXPECT_EQ(arrows, 3);
  bool under_files = false;
  for (const auto& r : lines_of(page)) under_files |= std::abs(r.y1 - 96.2f) < kTol && r.width == 0.75f;
  EXPECT_TRUE(under_files);
  // The chain paragraph starts at 75.2 and takes three lines.
  int chain_lines = 0;
  for (const auto& t : texts(page)) {
    if (t.size == 8.5f && t.y < 80.0f && t.y > 60.0f) ++chain_lines;
  }
  EXPECT_EQ(chain_lines, 3);
  bool chain_start = false;
  for (const auto& t : texts(page))
    chain_start |= t.text.starts_with("Every signed entry") && std::abs(t.y - 75.2f) < kTol;
  EXPECT_TRUE(chain_start);
}

TEST(CertificatePageTwo, OnlyAudioOrNoFiles) {
  auto m = sample(0);
  // Without a project file the audio panel moves up into the first place instead of leaving a
  // hole, so its top is the same 171.6.
  m.project_file.reset();
  auto page = draw_page_two(m);
  auto ps = panels(page);
  ASSERT_EQ(ps.size(), 1u);
  EXPECT_NEAR(ps[0].y + ps[0].height, 171.6f, kTol);
  EXPECT_NEAR(find_text(page, "Signed audio")->y, 165.1f, kTol);
  EXPECT_FALSE(find_text(page, "Project file"));

  m.audio_file.reset();
  page = draw_page_two(m);
  EXPECT_TRUE(panels(page).empty());
  const auto sentence = find_text(page, "This take signed no project or audio file directly.");
  // The sentence takes the place of the panels, and what follows moves up with it: the rule is 10
  // mm below and the next heading another 8 mm below that.
  ASSERT_TRUE(sentence);
  EXPECT_NEAR(sentence->y, 171.6f, kTol);
  EXPECT_NEAR(find_text(page, "CHAIN INTEGRITY")->y, 153.6f, kTol);
  bool rule = false;
  for (const auto& r : lines_of(page)) rule |= std::abs(r.y1 - 161.6f) < kTol;
  EXPECT_TRUE(rule);
}

// draw_file_row returns the top for the next row: its own top less the panel height and a 5 mm
// gap. A full hash fills two lines, giving 100 - 31.7 - 5 = 63.3; an empty or short one is allowed
// a single line, 5.2 mm less, giving 68.5.
TEST(CertificatePageTwo, FileRowHeightFollowsHashLines) {
  PageOps page;
  EXPECT_NEAR(draw_file_row(page, 100.0f, "x", CertificateFile{"a", std::string(64, 'a'), 1, true}),
              100.0f - 31.7f - 5.0f, kTol);
  EXPECT_NEAR(draw_file_row(page, 100.0f, "x", CertificateFile{"a", "", 1, true}), 100.0f - 26.5f - 5.0f,
              kTol);
  EXPECT_NEAR(draw_file_row(page, 100.0f, "x", CertificateFile{"a", "abc", 1, true}), 100.0f - 26.5f - 5.0f,
              kTol);
}

// Up to ten takes are listed one by one. Beyond that the list stays at ten slots: take 1, a 0 that
// marks the gap, then the last eight, so 1000 takes continue with 993 at index 2.
TEST(Timeline, NodeLists) {
  EXPECT_EQ(timeline_nodes(1), (std::vector<std::uint64_t>{1}));
  EXPECT_EQ(timeline_nodes(10).size(), 10u);
  EXPECT_EQ(timeline_nodes(11), (std::vector<std::uint64_t>{1, 0, 4, 5, 6, 7, 8, 9, 10, 11}));
  EXPECT_EQ(timeline_nodes(1000).back(), 1000u);
  EXPECT_EQ(timeline_nodes(1000)[2], 993u);
}

TEST(WinAnsi, TranscodesWindows1252AndReplacesTheRest) {
  EXPECT_EQ(to_winansi("abc"), "abc");
  // The first two characters keep their code point as the byte, while the dash, euro sign and
  // quote have places of their own in the 0x80 to 0x9f range.
  EXPECT_EQ(to_winansi("\u00e9\u00b7\u2014\u20ac\u2019"), "\xe9\xb7\x97\x80\x92");
  // One question mark stands for one character, not for each of its UTF-8 bytes: three bytes and
  // four bytes here become two marks.
  EXPECT_EQ(to_winansi("\u65e5\U0001F600"), "??");
  EXPECT_EQ(to_winansi(std::string("a\0b", 3)), "a?b");
  EXPECT_EQ(to_winansi("\xff\xfe"), "??");
  // Copying this control character through as byte 0x85 would print an ellipsis, so it has to be
  // replaced.
  EXPECT_EQ(to_winansi("\u0085"), "?");
}

// ---- The written document, checked with poppler's tools -------------------------------------

std::string run(const std::string& command) {
  // Collects standard output only. A tool that is absent or fails yields little or no text, which
  // then shows up as a failed search in the caller, as the exit status is not looked at.
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  std::size_t n = 0;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

TEST(CertificateDocument, PopplerSeesTwoA4PagesFourUnembeddedFontsAndTheTexts) {
  TempDir dir;
  const auto path = dir / "certificate.pdf";
  const auto m = sample(2);
  ASSERT_TRUE(write_certificate_pdf(path, m));
  // The quotes keep the path one word for the shell that popen starts; this relies on the path
  // having no single quote in it.
  const std::string q = "'" + path.string() + "'";

  const auto info = run("pdfinfo " + q);
  EXPECT_NE(info.find("Pages:           2"), std::string::npos) << info;
  EXPECT_NE(info.find("Title:           Evidence Certificate"), std::string::npos) << info;
  EXPECT_NE(info.find("(A4)"), std::string::npos) << info;
  // A fixed date instead of the clock is part of what lets the same model give the same bytes.
  EXPECT_NE(info.find("CreationDate:    Thu Jan  1 00:00:00 1970 UTC"), std::string::npos) << info;
  EXPECT_NE(info.find("ModDate:         Thu Jan  1 00:00:00 1970 UTC"), std::string::npos) << info;
  // pdfinfo aligns its columns; compare with runs of blanks collapsed.
  std::string boxes;
  for (const char c : run("pdfinfo -box -f 1 -l 2 " + q)) {
    if (c != ' ' || boxes.empty() || boxes.back() != ' ') boxes += c;
  }
  for (const char* page : {"1", "2"}) {
    for (const char* box : {"MediaBox", "CropBox", "TrimBox"}) {
      // The size is A4 in points: 210 / 25.4 * 72 = 595.28 and 297 / 25.4 * 72 = 841.89.
      EXPECT_NE(boxes.find(std::string("Page ") + page + " " + box + ": 0.00 0.00 595.28 841.89"),
                std::string::npos)
          << boxes;
    }
  }

  const auto fonts = run("pdffonts " + q);
  for (const char* name : {"Helvetica ", "Helvetica-Bold ", "Courier ", "Courier-Bold "}) {
    // The line break before and the blank after the name keep "Helvetica" from matching the
    // "Helvetica-Bold" row.
    const auto at = fonts.find(std::string("\n") + name);
    ASSERT_NE(at, std::string::npos) << name << "\n" << fonts;
    const auto line = fonts.substr(at + 1, fonts.find('\n', at + 1) - at - 1);
    EXPECT_NE(line.find("Type 1"), std::string::npos) << line;
    EXPECT_NE(line.find("WinAnsi"), std::string::npos) << line;
    EXPECT_NE(line.find(" no  no  no"), std::string::npos) << line;  // not embedded, not subset
  }
  // Two heading lines and four font rows, so a fifth font on either page would be noticed.
  EXPECT_EQ(std::count(fonts.begin(), fonts.end(), '\n'), 6) << fonts;

  const auto text = run("pdftotext -raw " + q + " -");
  for (const auto& line : wrap_words(m.statement, 84)) EXPECT_NE(text.find(line), std::string::npos) << line;
  // The fingerprints are expected with one blank between groups, as the tool prints them, although
  // they are drawn with two.
  for (const char* expected :
       {"EVIDENCE CERTIFICATE", "SIGNED & SEALED", "Take 3 \u00b7 5 Mar 2025, 14:07",
        "CHAIN OF CUSTODY \u2014 3 SIGNED TAKES", "7d4aec0c 380b5d5e 2754a7a5 26a92ef5",
        "e59987d3 26f959a6 0b149b78 ecf5f92c", "e462d0de dcfe6c1c 74ef09df c2d78f46",
        "work_id 5a1c2e3f-1111-4000-8000-1234567890ab \u00b7 checkpoint 347b4cdf-45ab-4713-98bb-32614704684d",
        "Page 1 of 2", "Page 2 of 2", "Caf\u00e9 Artist", "file copy not included \u2014 fingerprint only"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  }
  // Page 1 then page 2.
  EXPECT_LT(text.find("Page 1 of 2"), text.find("TECHNICAL VERIFICATION"));
}

TEST(CertificateDocument, SameModelSameBytesAndReplacedWhole) {
  TempDir dir;
  const auto path = dir / "c.pdf";
  // The old file is given 200000 bytes so that writing over its start without replacing it would
  // leave a tail of z's, which the search for eleven in a row would find.
  tamsel::testing::write_file(path, std::string(200000, 'z'));
  ASSERT_TRUE(write_certificate_pdf(path, sample(4)));
  const auto first = tamsel::testing::read_file(path);
  EXPECT_TRUE(first.starts_with("%PDF-"));
  EXPECT_EQ(first.find('z' + std::string(10, 'z')), std::string::npos);
  ASSERT_TRUE(write_certificate_pdf(path, sample(4)));
  EXPECT_EQ(tamsel::testing::read_file(path), first);
}

TEST(CertificateDocument, UnwritablePathsFail) {
  TempDir dir;
  // The parent folder is not created on demand. The error has a fixed message, and the system's
  // reason is kept apart as its single cause.
  auto missing = write_certificate_pdf(dir / "no-such-folder" / "c.pdf", sample(0));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "failed to write certificate.pdf");
  ASSERT_EQ(missing.error().causes.size(), 1u);
  EXPECT_NE(missing.error().causes[0].find("No such file"), std::string::npos);

  // A link planted where the file goes is not followed.
  const auto target = dir / "elsewhere.txt";
  tamsel::testing::write_file(target, "keep me");
  fs::create_symlink(target, dir / "link.pdf");
  auto linked = write_certificate_pdf(dir / "link.pdf", sample(0));
  EXPECT_FALSE(linked);
  EXPECT_EQ(tamsel::testing::read_file(target), "keep me");
}

TEST(CertificateDocument, UnusualTextsStillDraw) {
  TempDir dir;
  auto m = sample(12);
  m.signer_name = "\u65e5\u672c\u8a9e (name)";
  // A label far wider than the page, an empty statement and a file with no name or hash need not
  // look good, but they must not stop the document from being written.
  m.take_label = std::string(300, 'L');
  m.statement = "";
  m.project_file = CertificateFile{"", "", 0, false};
  m.audio_file.reset();
  ASSERT_TRUE(write_certificate_pdf(dir / "c.pdf", m));
  const auto text = run("pdftotext -raw '" + (dir / "c.pdf").string() + "' -");
  EXPECT_NE(text.find("??? (name)"), std::string::npos) << text;
}

}  // namespace
}  // namespace tamsel::evidence
