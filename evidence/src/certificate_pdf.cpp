/*
 * Lays out the two-page certificate and writes it as a PDF file. The page functions turn a
 * certificate model into lists of drawing operations, working down the page with y falling;
 * render_pdf replays these lists through libharu into bytes in memory, and write_certificate_pdf
 * puts the bytes on disk. libharu's errors are collected by a callback during the replay and
 * checked afterwards. Text stays UTF-8 until a text operation is replayed, when it becomes
 * Windows-1252.
 */
#include "tamsel/evidence/certificate_pdf.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <hpdf.h>
#include <hpdf_objects.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <memory>

#include "tamsel/core/error.hpp"
#include "tamsel/core/fsutil.hpp"

namespace tamsel::evidence {

namespace {

constexpr std::string_view kClosingNote =
    "Full technical verification \u2014 cryptographic fingerprints, the signature chain, and exactly how to "
    "recheck all of it yourself \u2014 is on page 2, and in verify.txt inside this evidence pack.";
constexpr std::string_view kPageTwoIntro =
    "No special software required beyond something that can compute a SHA-256 hash and check an Ed25519 "
    "signature \u2014 any general-purpose scripting language or command-line tool can do both.";
constexpr std::string_view kFingerprintsIntro =
    "Recompute the SHA-256 of each file below and compare it, character for character, against what's "
    "printed "
    "here. A single changed byte produces a completely different hash \u2014 there is no partial match.";
constexpr std::string_view kChainIntro =
    "Every signed entry from the first take up to this one is included in ledger.json. Each carries an "
    "Ed25519 "
    "signature made with its signer's key; recomputing each entry's hash and checking its signature against "
    "the matching public key \u2014 in order \u2014 is what \"verified, no gaps\" means.";
constexpr std::array<std::string_view, 4> kStepTitles{"File saved", "Fingerprinted", "Signed with key",
                                                      "Recorded permanently"};

// Turns the zero-based position into the number shown to people. The largest position stays as it
// is, because adding one would wrap to 0, which the timeline uses as the mark of a gap.
std::uint64_t take_number(const CertificateModel& model) {
  return model.causal_position == std::numeric_limits<std::uint64_t>::max() ? model.causal_position
                                                                            : model.causal_position + 1;
}

void draw_footer(PageOps& page, const CertificateModel& model, std::string_view page_label) {
  draw_text(page, 20.0f, 15.0f, fmt::format("work_id {} \u00b7 checkpoint {}", model.work_id, model.entry_id),
            Font::Courier, 6.5f, CERT_FAINT);
  draw_text(page, 172.0f, 15.0f, page_label, Font::Helvetica, 7.5f, CERT_FAINT);
}

// Draws a wrapped paragraph line by line; returns the number of lines.
std::size_t draw_paragraph(PageOps& page, float x, float y, float step, std::string_view text,
                           std::size_t max_bytes, Font font, float size, Rgb colour) {
  // The limit is in bytes and unrelated to the page width, so callers have to choose it to suit
  // the font size.
  const auto lines = wrap_words(text, max_bytes);
  for (std::size_t k = 0; k < lines.size(); ++k) {
    draw_text(page, x, y - step * static_cast<float>(k), lines[k], font, size, colour);
  }
  return lines.size();
}

// Spreads the nodes from x = 24 to 186 mm, the span of the rule page one draws beneath them: 3
// takes give a step of 162 / 2 = 81 and centres at 24, 105 and 186. A single node has no step and
// sits at the left end.
void draw_timeline(PageOps& page, std::uint64_t n, float y) {
  const auto nodes = timeline_nodes(n);
  const std::size_t count = nodes.size();
  const float step = count > 1 ? 162.0f / static_cast<float>(count - 1) : 0.0f;
  for (std::size_t i = 0; i < count; ++i) {
    const float x = 24.0f + static_cast<float>(i) * step;
    const std::uint64_t take = nodes[i];
    if (take == n) {
      draw_circle(page, x, y, 3.2f, CERT_ACCENT, CERT_INK, 0.6f);
      draw_centred_text(page, x, y - 7.0f, fmt::format("TAKE {}", n), Font::HelveticaBold, 7.5f, CERT_ACCENT);
    } else if (take == 0) {
      for (const float dx : {0.0f, -3.0f, 3.0f})
        draw_circle(page, x + dx, y, 0.6f, CERT_FAINT, std::nullopt, 0.0f);
    } else {
      draw_circle(page, x, y, 1.6f, CERT_INK, std::nullopt, 0.0f);
    }
  }
}

// Hash text cut into groups of 8 bytes, four groups per line joined by two blanks.
std::vector<std::string> hash_lines(std::string_view hash) {
  // A 64-character hash gives 8 groups and so two lines of 4 * 8 + 3 * 2 = 38 characters. A
  // shorter last group is kept, and empty text gives no lines.
  std::vector<std::string> groups;
  for (std::size_t at = 0; at < hash.size(); at += 8) groups.emplace_back(hash.substr(at, 8));
  std::vector<std::string> lines;
  for (std::size_t g = 0; g < groups.size(); g += 4) {
    std::string line;
    for (std::size_t j = g; j < std::min(g + 4, groups.size()); ++j) {
      if (j != g) line += "  ";
      line += groups[j];
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

// ---- PDF serialisation -------------------------------------------------------------------------

struct HaruErrors {
  HPDF_STATUS first = HPDF_OK;
  HPDF_STATUS detail = 0;
};

// Called by libharu with the HaruErrors given to HPDF_New. It keeps only the first error, as later
// ones may be mere consequences, and returns normally, so the drawing calls carry on and
// render_pdf has to look at `first` itself.
void on_haru_error(HPDF_STATUS error_no, HPDF_STATUS detail_no, void* user_data) {
  auto* errors = static_cast<HaruErrors*>(user_data);
  if (errors->first == HPDF_OK) {
    errors->first = error_no;
    errors->detail = detail_no;
  }
}

struct DocDeleter {
  void operator()(HPDF_Doc doc) const { HPDF_Free(doc); }
};
using DocPtr = std::unique_ptr<std::remove_pointer_t<HPDF_Doc>, DocDeleter>;

// Uses libharu's internal objects to put a box of the whole page size into the page dictionary,
// which owns the array once it is added. The array therefore comes from the page's own memory
// manager.
Status add_box(HPDF_Page page, const char* key) {
  const HPDF_Box box{0.0f, 0.0f, kPageWidthPt, kPageHeightPt};
  HPDF_Array array = HPDF_Box_Array_New(page->mmgr, box);
  if (array == nullptr || HPDF_Dict_Add(page, key, array) != HPDF_OK) {
    return Error(fmt::format("could not set the page's {}", key));
  }
  return {};
}

void move_along(HPDF_Page page, const std::vector<Point>& points) {
  if (points.empty()) return;
  HPDF_Page_MoveTo(page, points.front().x, points.front().y);
  for (std::size_t i = 1; i < points.size(); ++i) HPDF_Page_LineTo(page, points[i].x, points[i].y);
}

// Visitor for the page operations; a new kind of operation needs an overload here or std::visit
// does not compile. The status each libharu call returns is ignored because errors reach
// on_haru_error.
struct PageRenderer {
  HPDF_Doc doc;
  HPDF_Page page;
  // Indexed by the numeric value of Font, which must stay within 0 to 3.
  std::array<HPDF_Font, 4> fonts;

  void operator()(const op::SaveState&) const { HPDF_Page_GSave(page); }
  void operator()(const op::RestoreState&) const { HPDF_Page_GRestore(page); }
  void operator()(const op::BeginText&) const { HPDF_Page_BeginText(page); }
  void operator()(const op::EndText&) const { HPDF_Page_EndText(page); }
  void operator()(const op::TextPosition& o) const { HPDF_Page_MoveTextPos(page, o.x, o.y); }
  void operator()(const op::SelectFont& o) const {
    HPDF_Page_SetFontAndSize(page, fonts[static_cast<std::size_t>(o.font)], o.size);
  }
  void operator()(const op::ShowText& o) const {
    // The fonts are loaded with WinAnsiEncoding, so text must be one byte per character. A NUL has
    // become "?" by then and cannot cut the C string short.
    const std::string encoded = to_winansi(o.text);
    HPDF_Page_ShowText(page, encoded.c_str());
  }
  void operator()(const op::FillColour& o) const {
    HPDF_Page_SetRGBFill(page, o.colour.r, o.colour.g, o.colour.b);
  }
  void operator()(const op::StrokeColour& o) const {
    HPDF_Page_SetRGBStroke(page, o.colour.r, o.colour.g, o.colour.b);
  }
  void operator()(const op::LineWidth& o) const { HPDF_Page_SetLineWidth(page, o.width); }
  void operator()(const op::StrokeOpenPath& o) const {
    // Painting without a path is an error in libharu and would fail the whole document.
    if (o.points.empty()) return;
    move_along(page, o.points);
    HPDF_Page_Stroke(page);
  }
  void operator()(const op::ClosedPath& o) const {
    if (o.points.empty()) return;
    move_along(page, o.points);
    HPDF_Page_ClosePath(page);
    switch (o.paint) {
      case op::Paint::Fill:
        HPDF_Page_Fill(page);
        break;
      case op::Paint::Stroke:
        HPDF_Page_Stroke(page);
        break;
      case op::Paint::FillStroke:
        HPDF_Page_FillStroke(page);
        break;
    }
  }
  void operator()(const op::FillStrokeRect& o) const {
    HPDF_Page_Rectangle(page, o.x, o.y, o.width, o.height);
    HPDF_Page_FillStroke(page);
  }
};

// O_NOFOLLOW makes the open fail if the last path component is a symbolic link, so the write
// cannot land in a file elsewhere. An existing plain file is emptied first, and a failed write can
// leave a partial one.
Status write_all_nofollow(const std::filesystem::path& path, std::string_view bytes) {
  core::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!fd.valid()) return Error(core::errno_text(errno));
  if (const int err = core::fsutil::write_all(fd.get(), bytes.data(), bytes.size()); err != 0)
    return Error(core::errno_text(err));
  // Some file systems report a failed write only on close, so its result counts too.
  if (const int err = fd.close(); err != 0) return Error(core::errno_text(err));
  return {};
}

}  // namespace

// Takes to draw, in order, with 0 marking a gap. Up to 10 takes are all listed; beyond that come
// the first, the gap and the last eight, again ten nodes: 25 gives 1, 0, 18 to 25. Zero takes give
// an empty list.
std::vector<std::uint64_t> timeline_nodes(std::uint64_t take_number) {
  std::vector<std::uint64_t> nodes;
  if (take_number <= 10) {
    for (std::uint64_t t = 1; t <= take_number; ++t) nodes.push_back(t);
  } else {
    nodes.push_back(1);
    nodes.push_back(0);
    for (std::uint64_t t = take_number - 7; t <= take_number; ++t) nodes.push_back(t);
  }
  return nodes;
}

// The head of the page is fixed; the parts between the statement and the footer hang on y, which
// moves with the number of lines the statement wraps to. Save and restore enclose the operations
// so that colours and widths set here end with them.
PageOps draw_page_one(const CertificateModel& model) {
  PageOps page;
  const std::uint64_t n = take_number(model);
  page.emplace_back(op::SaveState{});

  draw_heading(page, 277.0f, kCertificateTitle);
  // The stamp: two rings and a check mark.
  draw_circle(page, 177.0f, 273.0f, 13.0f, std::nullopt, CERT_ACCENT, 1.4f);
  draw_circle(page, 177.0f, 273.0f, 10.5f, std::nullopt, CERT_ACCENT, 0.5f);
  draw_line(page, 171.5f, 273.3f, 175.5f, 269.0f, CERT_ACCENT, 2.2f);
  draw_line(page, 175.5f, 269.0f, 183.5f, 278.5f, CERT_ACCENT, 2.2f);
  draw_centred_text(page, 177.0f, 255.0f, "SIGNED & SEALED", Font::HelveticaBold, 6.5f, CERT_MUTED);

  draw_text(page, 20.0f, 258.0f, model.take_label, Font::HelveticaBold, 20.0f, CERT_INK);
  draw_text(page, 20.0f, 250.5f, model.timestamp_local, Font::Courier, 9.5f, CERT_MUTED);
  draw_rule(page, 20.0f, 190.0f, 245.0f, CERT_HAIRLINE, 1.2f);

  draw_heading(page, 238.0f, "What this certifies");
  const std::size_t lines =
      draw_paragraph(page, 20.0f, 231.0f, 5.6f, model.statement, 84, Font::Helvetica, 11.5f, CERT_INK);
  // Three lines give y = 231 - 16.8 - 5 = 209.2, the top edge of the facts panel.
  const float y = 231.0f - 5.6f * static_cast<float>(lines) - 5.0f;

  // Facts panel: two columns of label and value.
  draw_panel(page, y - 47.0f, 47.0f, CERT_PANEL, CERT_HAIRLINE);
  // Values are not wrapped; each has one line. Rows lie 13 mm apart, and the last value, 34 + 5.5
  // = 39.5 mm below the top, still fits the 47 mm panel.
  const auto fact = [&](float x, float label_y, std::string_view label, std::string_view value) {
    draw_text(page, x, label_y, label, Font::HelveticaBold, 8.0f, CERT_MUTED);
    draw_text(page, x, label_y - 5.5f, value, Font::Helvetica, 11.0f, CERT_INK);
  };
  fact(28.0f, y - 8.0f, "Signed by", model.signer_name);
  fact(113.0f, y - 8.0f, "Signing key created", model.key_created);
  fact(28.0f, y - 21.0f, "Take", fmt::format("{} of this session", n));
  fact(113.0f, y - 21.0f, "Files at that moment", model.files_summary);
  fact(28.0f, y - 34.0f, "Chain up to here", model.verification_summary);
  fact(113.0f, y - 34.0f, "Credited to", model.signers_summary);

  draw_heading(page, y - 55.0f, fmt::format("Chain of custody \u2014 {} signed take{}", n, n > 1 ? "s" : ""));
  // Drawn before the timeline so that the nodes lie on top of it. Its ends match the node
  // positions in draw_timeline; change both together.
  draw_rule(page, 24.0f, 186.0f, y - 65.0f, CERT_HAIRLINE, 1.0f);
  draw_timeline(page, n, y - 65.0f);

  // Normally 87 mm below the panel's top: y = 209.2 gives 122.2. Once y drops under 142 the rule
  // stops at 55, which keeps the closing note above the footer at 15.
  const float rule_y = std::max(y - 87.0f, 55.0f);
  draw_rule(page, 20.0f, 190.0f, rule_y, CERT_HAIRLINE, 0.75f);
  draw_paragraph(page, 20.0f, rule_y - 5.0f, 4.4f, kClosingNote, 100, Font::Helvetica, 8.0f, CERT_FAINT);

  draw_footer(page, model, "Page 1 of 2");
  page.emplace_back(op::RestoreState{});
  return page;
}

// `y` is the row's top edge and the result is the top for the next row, 5 mm below this one. With
// a 64-character hash, two lines give h = 5.2 + 19.5 + 7 = 31.7, so the next row starts 36.7 mm
// lower.
float draw_file_row(PageOps& page, float y, std::string_view label, const CertificateFile& file) {
  const auto lines = hash_lines(file.sha256_hash);
  // Without the test an empty hash would make the unsigned 0 - 1 a huge number, and the panel with
  // it.
  const std::size_t extra = lines.empty() ? 0 : lines.size() - 1;
  const float h = static_cast<float>(extra) * 5.2f + 19.5f + 7.0f;
  draw_panel(page, y - h, h, CERT_PANEL, CERT_HAIRLINE);
  draw_text(page, 25.0f, y - 6.5f, label, Font::HelveticaBold, 8.5f, CERT_MUTED);
  draw_text(page, 25.0f, y - 13.0f, file.file_name, Font::CourierBold, 10.5f, CERT_INK);
  const std::string note = size_text(file.byte_size) +
                           (file.copy_available ? " \u00b7 file copy included in this pack"
                                                : " \u00b7 file copy not included \u2014 fingerprint only");
  draw_text(page, 80.0f, y - 13.0f, note, Font::Helvetica, 8.0f, CERT_FAINT);
  for (std::size_t k = 0; k < lines.size(); ++k) {
    draw_text(page, 25.0f, y - 19.5f - 5.2f * static_cast<float>(k), lines[k], Font::Courier, 10.0f,
              CERT_INK);
  }
  return y - h - 5.0f;
}

// Each section is placed relative to the one above, so the order of the steps matters: a lies
// below the introduction, z and s place the capture steps, and f moves down with each file row.
PageOps draw_page_two(const CertificateModel& model) {
  PageOps page;
  page.emplace_back(op::SaveState{});

  draw_heading(page, 277.0f, "Technical verification");
  draw_text(page, 20.0f, 268.0f, "How to check this yourself", Font::HelveticaBold, 17.0f, CERT_INK);
  const std::size_t intro_lines =
      draw_paragraph(page, 20.0f, 260.0f, 4.6f, kPageTwoIntro, 100, Font::Helvetica, 9.0f, CERT_MUTED);
  const float a = 260.0f - 4.6f * static_cast<float>(intro_lines);
  draw_rule(page, 20.0f, 190.0f, a - 2.0f, CERT_HAIRLINE, 1.0f);

  // The four capture steps, joined by arrows.
  const float z = a - 10.0f;
  draw_heading(page, z, "How this take was captured");
  const float s = z - 18.0f;
  for (std::size_t i = 0; i < kStepTitles.size(); ++i) {
    const float cx = 34.0f + static_cast<float>(i) * 47.333332f;
    const float nx = cx + 47.333332f;
    // No arrow after the last step. The others start at the circle's edge, 7 mm from its centre,
    // and the tip at nx - 7 touches the next circle.
    if (i + 1 < kStepTitles.size()) {
      draw_line(page, cx + 7.0f, s, nx - 10.0f, s, CERT_HAIRLINE, 1.0f);
      // ClosedPath carries no colour of its own and fills with the current one.
      page.emplace_back(op::FillColour{CERT_HAIRLINE});
      page.emplace_back(
          op::ClosedPath{{Point{to_pt(nx - 7.0f), to_pt(s)}, Point{to_pt(nx - 9.6f), to_pt(s + 1.4f)},
                          Point{to_pt(nx - 9.6f), to_pt(s - 1.4f)}},
                         op::Paint::Fill});
    }
    draw_circle(page, cx, s, 7.0f, CERT_PANEL, CERT_INK, 1.0f);
    draw_centred_text(page, cx, s - 2.0f, fmt::format("{}", i + 1), Font::HelveticaBold, 11.0f, CERT_INK);
    draw_centred_text(page, cx, s - 13.0f, kStepTitles[i], Font::Helvetica, 7.5f, CERT_MUTED);
  }

  draw_heading(page, z - 45.0f, "File fingerprints");
  const std::size_t fp_lines = draw_paragraph(page, 20.0f, z - 52.0f, 4.4f, kFingerprintsIntro, 100,
                                              Font::Helvetica, 8.5f, CERT_MUTED);
  float f = z - 52.0f - 4.4f * static_cast<float>(fp_lines) - 4.0f;
  // Each row hands back the next free top, so a missing file leaves no blank space.
  if (model.project_file) f = draw_file_row(page, f, "Project file", *model.project_file);
  if (model.audio_file) f = draw_file_row(page, f, "Signed audio", *model.audio_file);
  if (!model.project_file && !model.audio_file) {
    draw_text(page, 20.0f, f, "This take signed no project or audio file directly.", Font::Helvetica, 9.5f,
              CERT_FAINT);
    f -= 8.0f;
  }

  draw_rule(page, 20.0f, 190.0f, f - 2.0f, CERT_HAIRLINE, 0.75f);
  draw_heading(page, f - 10.0f, "Chain integrity");
  draw_text(page, 20.0f, f - 17.0f, model.verification_summary, Font::HelveticaBold, 12.0f, CERT_INK);
  draw_paragraph(page, 20.0f, f - 23.0f, 4.4f, kChainIntro, 100, Font::Helvetica, 8.5f, CERT_MUTED);

  draw_footer(page, model, "Page 2 of 2");
  page.emplace_back(op::RestoreState{});
  return page;
}

// Gives one byte per character, to suit the encoding the fonts are loaded with. U+00B7 keeps its
// value as 0xB7; U+2014 is found at index 23 and becomes 0x80 + 23 = 0x97. What Windows-1252 lacks
// becomes "?", so one odd character does not fail the certificate.
std::string to_winansi(std::string_view utf8) {
  // Code points of the bytes 0x80..0x9F in Windows-1252 (0 where the byte is unassigned).
  static constexpr std::array<std::uint16_t, 32> kHigh{
      0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
  std::string out;
  out.reserve(utf8.size());
  const auto* s = reinterpret_cast<const std::uint8_t*>(utf8.data());
  const auto length = static_cast<std::int32_t>(utf8.size());
  std::int32_t i = 0;
  while (i < length) {
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
    // Here Windows-1252 and Unicode agree. c > 0 shuts out NUL and the negative value U8_NEXT
    // gives for ill-formed bytes; the control characters 0x80 to 0x9F also fall through to "?".
    if (c > 0 && (c < 0x80 || (c >= 0xA0 && c <= 0xFF))) {
      out += static_cast<char>(c);
      continue;
    }
    char mapped = '?';
    // The limit also keeps c = 0 from matching an unassigned slot of the table.
    if (c >= 0x100) {
      for (std::size_t k = 0; k < kHigh.size(); ++k) {
        if (kHigh[k] == c) {
          mapped = static_cast<char>(0x80 + k);
          break;
        }
      }
    }
    out += mapped;
  }
  return out;
}

Result<std::string> render_pdf(std::string_view title, const std::vector<PageOps>& pages) {
  // Declared before the document, and so destroyed after it, because libharu holds a pointer to it
  // as long as the document lives.
  HaruErrors errors;
  DocPtr doc(HPDF_New(on_haru_error, &errors));
  if (!doc) return Error("could not create the PDF document");

  const std::string title_text(title);
  HPDF_SetInfoAttr(doc.get(), HPDF_INFO_TITLE, title_text.c_str());
  // Fixed dates: the same certificate always serialises to the same bytes.
  const HPDF_Date epoch{1970, 1, 1, 0, 0, 0, 'Z', 0, 0};
  HPDF_SetInfoDateAttr(doc.get(), HPDF_INFO_CREATION_DATE, epoch);
  HPDF_SetInfoDateAttr(doc.get(), HPDF_INFO_MOD_DATE, epoch);

  std::array<HPDF_Font, 4> fonts{};
  for (const Font f : {Font::Helvetica, Font::HelveticaBold, Font::Courier, Font::CourierBold}) {
    fonts[static_cast<std::size_t>(f)] =
        HPDF_GetFont(doc.get(), std::string(font_name(f)).c_str(), "WinAnsiEncoding");
  }

  for (const PageOps& ops : pages) {
    HPDF_Page page = HPDF_AddPage(doc.get());
    if (page == nullptr) break;
    HPDF_Page_SetWidth(page, kPageWidthPt);
    HPDF_Page_SetHeight(page, kPageHeightPt);
    TAMSEL_TRY(add_box(page, "TrimBox"));
    TAMSEL_TRY(add_box(page, "CropBox"));
    const PageRenderer renderer{doc.get(), page, fonts};
    // Replayed in list order, since colours, widths and fonts stay in force until changed.
    for (const PageOp& o : ops) std::visit(renderer, o);
  }
  // Failures of the drawing calls surface here; without this check a damaged page could be saved
  // as if complete.
  if (errors.first != HPDF_OK) {
    return Error(fmt::format("PDF writer error 0x{:04X} (detail {})", errors.first, errors.detail));
  }

  if (HPDF_SaveToStream(doc.get()) != HPDF_OK) {
    return Error(fmt::format("PDF writer error 0x{:04X} (detail {})", errors.first, errors.detail));
  }
  std::string bytes;
  bytes.resize(HPDF_GetStreamSize(doc.get()));
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // n goes in as the room left and comes out as the bytes read.
    HPDF_UINT32 n = static_cast<HPDF_UINT32>(bytes.size() - filled);
    const HPDF_STATUS st =
        HPDF_ReadFromStream(doc.get(), reinterpret_cast<HPDF_BYTE*>(bytes.data() + filled), &n);
    filled += n;
    // Tested before the error check, because the end of the stream is reported as a status other
    // than HPDF_OK. A read of nothing also stops the loop, which could otherwise spin.
    if (st == HPDF_STREAM_EOF || n == 0) break;
    if (st != HPDF_OK) return Error(fmt::format("PDF writer error 0x{:04X}", st));
  }
  bytes.resize(filled);
  return bytes;
}

Result<std::string> certificate_pdf_bytes(const CertificateModel& model) {
  return render_pdf(kCertificateTitle, {draw_page_one(model), draw_page_two(model)});
}

// The PDF is complete in memory before the path is opened, so a rendering error leaves a file
// already there untouched. Both kinds of failure carry the same context over their own cause.
Status write_certificate_pdf(const std::filesystem::path& path, const CertificateModel& model) {
  auto bytes = certificate_pdf_bytes(model);
  if (!bytes) return std::move(bytes).error().context("failed to write certificate.pdf");
  auto written = write_all_nofollow(path, *bytes);
  if (!written) return std::move(written).error().context("failed to write certificate.pdf");
  return {};
}

}  // namespace tamsel::evidence
