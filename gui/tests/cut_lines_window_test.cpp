// Lines too long for their place in the real program on a virtual display: the outcome line above
// the page (the notice of a settings file that could not be read, and the error of "Open existing"
// on a folder without a session, chosen in the real folder dialog) and the title of an attention
// item whose session has a very long name. Each is cut with an ellipsis inside its place, never at
// the window's edge, and hovering it shows the whole text; the attention item keeps its problem and
// its age in view. Also the side panel's separator, a hairline. Checked by pixel probes; the
// screenshots are kept to be looked at.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tamsel/core/store.hpp"
#include "tamsel/gui/model/palette.hpp"
#include "tamsel/gui/model/themes.hpp"
#include "tamsel/platform/process.hpp"
#include "tamsel/testing/environment.hpp"
#include "tamsel/testing/keyring.hpp"
#include "tamsel/testing/program_process.hpp"
#include "tamsel/testing/temp_dir.hpp"
#include "virtual_display.hpp"

namespace tamsel::gui {
namespace {

namespace fs = std::filesystem;
namespace process = platform::process;
using namespace std::chrono_literals;
using tamsel::testing::ProgramProcess;
using tamsel::testing::ScopedCwd;
using tamsel::testing::TempDir;
using tamsel::testing::write_file;
using testing::near;
using testing::Shot;
using testing::windows_named;

// The outcome line's band: under the 64 px header and the central area's 8 px margin.
constexpr int kBannerTop = 64 + 8;
constexpr int kBannerBottom = kBannerTop + 18;
// The central area's text stops 8 px short of the window's right edge.
constexpr int kAreaRight = 1080 - 8;

// The columns of the window's band [y0, y1) holding a pixel near `want`, left to right, each with
// the number of such pixels in it.
std::vector<std::pair<int, int>> inked_columns(const Shot& s, const testing::Geometry& g, int x0, int x1,
                                               int y0, int y1, Color want, int tolerance) {
  std::vector<std::pair<int, int>> columns;
  for (int x = x0; x < x1; ++x) {
    int n = 0;
    for (int y = y0; y < y1; ++y) n += near(s.at(g.x + x, g.y + y), want, tolerance) ? 1 : 0;
    if (n > 0) columns.emplace_back(x, n);
  }
  return columns;
}

// The runs of neighbouring columns among `columns`, as (first x, last x, tallest column).
struct InkRun {
  int first = 0;
  int last = 0;
  int tallest = 0;
};
std::vector<InkRun> runs_of(const std::vector<std::pair<int, int>>& columns) {
  std::vector<InkRun> runs;
  for (const auto& [x, n] : columns) {
    if (runs.empty() || x > runs.back().last + 1) runs.push_back({x, x, 0});
    runs.back().last = x;
    runs.back().tallest = std::max(runs.back().tallest, n);
  }
  return runs;
}

// The outcome line in `color` is drawn and cut: it runs up to the central area's margin, never into
// it or to the window's edge, and ends in the three dots of an ellipsis after letters.
void expect_cut_banner(const Shot& s, const testing::Geometry& g, Color color) {
  const auto columns = inked_columns(s, g, 236, 1080, kBannerTop, kBannerBottom, color, 40);
  ASSERT_GT(columns.size(), 300u) << "the outcome line";
  const int rightmost = columns.back().first;
  EXPECT_LE(rightmost, kAreaRight) << "nothing drawn in the area's margin or at the window's edge";
  EXPECT_GT(rightmost, kAreaRight - 40) << "cut where the room ends, not earlier";
  const std::vector<InkRun> runs = runs_of(columns);
  ASSERT_GE(runs.size(), 4u);
  for (std::size_t i = runs.size() - 3; i < runs.size(); ++i) {
    EXPECT_LE(runs[i].tallest, 3) << "the ellipsis' dot at x " << runs[i].first;
    EXPECT_LE(runs[i].last - runs[i].first, 3) << "a dot, not a letter, at x " << runs[i].first;
  }
  int tallest_before = 0;
  for (std::size_t i = 0; i + 3 < runs.size(); ++i)
    tallest_before = std::max(tallest_before, runs[i].tallest);
  EXPECT_GE(tallest_before, 8) << "letters before the dots";
}

class LongLines : public testing::Window {
 protected:
  std::optional<Shot> shot_until(const std::string& name, const std::function<bool(const Shot&)>& ready) {
    std::optional<Shot> shot;
    for (int attempt = 0; attempt < 80; ++attempt) {
      shot = testing::screenshot(display_.name(), work_.path(), keep(name));
      if (shot && ready(*shot)) return shot;
      std::this_thread::sleep_for(100ms);
    }
    return shot;
  }
  static void point_at(const std::string& window, int x, int y) {
    ASSERT_TRUE(
        process::run("xdotool", {"mousemove", "--window", window, std::to_string(x), std::to_string(y)})
            .ok());
  }
  // How many pixels of the window's rectangle are near `want`.
  static int count(const Shot& s, const testing::Geometry& g, int x0, int y0, int x1, int y1, Color want) {
    int n = 0;
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) n += near(s.at(g.x + x, g.y + y), want, 2) ? 1 : 0;
    }
    return n;
  }

  const Palette p = theme::resolve_palette(theme::builtin_themes(), "tape-room");
  TempDir music_;
};

TEST_F(LongLines, TheOutcomeLineAndALongAttentionTitleAreCutWithAnEllipsisAndShownWholeOnHover) {
  // A settings file that does not read: the start tells of it in a line longer than the window.
  write_file(config_.path() / "tamsel-gui" / "config.json", "{\"theme_id\": \"acetate\", ");
  // A session with a very long name whose folder went away: an item that needs attention.
  const std::string name =
      "The Very Long Night Drive Session Recorded Across Three Studios Over One Weekend (Final Mix)";
  const fs::path folder = music_.path() / "Night Drive";
  write_file(folder / "song.rpp", "<REAPER_PROJECT 0.1>");
  ASSERT_TRUE(core::store::init_project(tamsel::testing::keyring(), folder, "Ada", name, false).ok());
  fs::rename(folder, music_.path() / "Night Drive (moved)");

  ProgramProcess gui(testing::kGui, {});
  auto window = testing::wait_for_window("Quaverlyn");
  ASSERT_TRUE(window.has_value()) << gui.err();
  const auto g = testing::geometry(*window);
  ASSERT_TRUE(g.has_value());
  point_at(*window, 600, 30);  // the header's empty middle

  // The outcome line, in warn: it runs up to the area's margin and ends in three dots.
  auto banner = [&](const Shot& s) {
    return inked_columns(s, *g, 236, 1080, kBannerTop, kBannerBottom, p.warn, 40).size() > 300;
  };
  auto shot = shot_until("cut-outcome-line", banner);
  ASSERT_TRUE(shot.has_value() && banner(*shot)) << gui.err();
  expect_cut_banner(*shot, *g, p.warn);

  // Hovering it shows the whole text in a tooltip (the surface colour over the ground below it).
  const int before = count(*shot, *g, 300, 100, 900, 260, p.surface);
  point_at(*window, 400, kBannerTop + 8);
  auto hovered = shot_until("cut-outcome-line-hover", [&](const Shot& s) {
    return count(s, *g, 300, 100, 900, 260, p.surface) > before + 5000;
  });
  ASSERT_TRUE(hovered.has_value());
  EXPECT_GT(count(*hovered, *g, 300, 100, 900, 260, p.surface), before + 5000) << "the whole line on hover";
  point_at(*window, 600, 30);

  // The attention item: its session's name, underlined, is cut so that the problem after it and the
  // age stay in view inside the card's column.
  // The underline lies across two pixel rows, each taking half of it.
  const Color full = testing::over(fade(p.ink, 0.55), p.ground);
  const auto half = [](std::uint8_t a, std::uint8_t b) { return static_cast<std::uint8_t>((a + b) / 2); };
  const Color underline{half(full.r, p.ground.r), half(full.g, p.ground.g), half(full.b, p.ground.b), 255};
  const Color hairline = testing::over(fade(p.ink, p.hairline), p.ground);
  struct Title {
    int y = 0;       // the underline's row
    int end = 0;     // its right end
    int right = 0;   // the right end of the row's bottom line: the column's edge
    int bottom = 0;  // that line's row
  };
  auto find_title = [&](const Shot& s) -> std::optional<Title> {
    for (int y = 280; y < 420; ++y) {
      // Descenders cross the underline: count its pixels along the row, and take its right end.
      int n = 0;
      int end = 0;
      for (int x = 300; x < 745; ++x) {  // the main column, left of the storage card
        if (!near(s.at(g->x + x, g->y + y), underline, 10)) continue;
        ++n;
        end = x + 1;
      }
      if (n < 150) continue;
      Title t{y, end, 0};
      for (int below = y + 20; below < y + 80 && t.right == 0; ++below) {
        int r = 280;
        // A hairline, or the half of one that falls on this pixel row.
        auto faint = [&](Color c) { return c.r > p.ground.r + 4 && c.r <= hairline.r + 3; };
        while (r < 745 && faint(s.at(g->x + r, g->y + below))) ++r;
        if (r - 280 > 300) {
          t.right = r;
          t.bottom = below;
        }
      }
      return t;
    }
    return std::nullopt;
  };
  auto overview = shot_until("cut-attention-title", [&](const Shot& s) { return find_title(s).has_value(); });
  ASSERT_TRUE(overview.has_value());
  const auto title = find_title(*overview);
  ASSERT_TRUE(title.has_value()) << "the session's underlined name";
  ASSERT_GT(title->right, 0) << "the row's bottom line, under the title at " << title->y << " ending at "
                             << title->end;
  const int top = title->y - 14;
  const auto inked = inked_columns(*overview, *g, title->end + 2, 750, top, title->y + 1, p.ink, 90);
  ASSERT_FALSE(inked.empty()) << "the problem after the name";
  EXPECT_LT(inked.front().first, title->end + 12) << "right after the name";
  const Color age = testing::over(fade(p.ink, std::min(1.0, static_cast<double>(p.text_3) + 0.08)), p.ground);
  const auto aged = inked_columns(*overview, *g, title->end + 40, 750, top, title->y + 1, age, 12);
  ASSERT_FALSE(aged.empty()) << "the age after the problem";
  EXPECT_LE(aged.back().first, title->right) << "inside the card's column";
  EXPECT_LE(inked.back().first, title->right);
  const auto name_runs = runs_of(inked_columns(*overview, *g, 300, title->end, top, title->y - 1, p.ink, 90));
  ASSERT_GE(name_runs.size(), 3u);
  for (std::size_t i = name_runs.size() - 3; i < name_runs.size(); ++i) {
    EXPECT_LE(name_runs[i].last - name_runs[i].first, 3)
        << "the name ends in dots, at x " << name_runs[i].first;
  }
  // The underline ends with the name's last dot, where the problem begins: no gap between them.
  EXPECT_LE(title->end - name_runs.back().last, 3) << "the underline runs past the dots";

  // Hovering the title shows the whole of it, in a tooltip reaching below the row.
  const int y0 = title->bottom + 2;
  const int calm = count(*overview, *g, 300, y0, 900, y0 + 150, p.surface);
  point_at(*window, 400, title->y - 6);
  auto whole = shot_until("cut-attention-title-hover", [&](const Shot& s) {
    return count(s, *g, 300, y0, 900, y0 + 150, p.surface) > calm + 3000;
  });
  ASSERT_TRUE(whole.has_value());
  EXPECT_GT(count(*whole, *g, 300, y0, 900, y0 + 150, p.surface), calm + 3000) << "the whole title on hover";
  point_at(*window, 600, 30);

  gui.signal(SIGTERM);
  EXPECT_EQ(gui.wait(20s), 0) << gui.err();
}

// "Open existing" on a folder that holds no session: the error, longer than the window with the
// folder's path in it, is the outcome line, cut inside its place and whole on hover.
TEST_F(LongLines, TheErrorOfOpeningAFolderWithoutASessionIsCutAndShownWholeOnHover) {
  write_file(config_.path() / "tamsel-gui" / "config.json", "{\"has_launched_before\": true}");
  write_file(config_.path() / "gtk-3.0" / "settings.ini", "[Settings]\ngtk-recent-files-enabled=false\n");
  const fs::path folder = music_.path() / "A folder with a rather long name that holds no session at all";
  fs::create_directories(folder);
  std::optional<ProgramProcess> gui;
  {
    ScopedCwd cwd(folder);  // the folder dialog starts in the program's folder
    gui.emplace(testing::kGui, std::vector<std::string>{});
  }
  auto window = testing::wait_for_window("Quaverlyn");
  ASSERT_TRUE(window.has_value()) << gui->err();
  const auto g = testing::geometry(*window);
  ASSERT_TRUE(g.has_value());

  // "Open existing" at the foot of the side panel, then the dialog's "Open" at its lower right.
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(process::run("xdotool", {"mousemove", std::to_string(g->x + 118), std::to_string(g->y + 688),
                                       "click", "1"})
                  .ok());
  std::optional<std::string> dialog;
  for (int attempt = 0; attempt < 100 && !dialog; ++attempt) {
    for (const auto& id : windows_named("tamsel-gui")) {
      if (auto dg = testing::geometry(id); dg && dg->width > 300) dialog = id;
    }
    if (!dialog) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(dialog.has_value()) << "the folder dialog";
  std::this_thread::sleep_for(1s);
  const auto dg = testing::geometry(*dialog);
  ASSERT_TRUE(process::run("xdotool", {"mousemove", std::to_string(dg->x + dg->width - 50),
                                       std::to_string(dg->y + dg->height - 24), "click", "1"})
                  .ok());
  point_at(*window, 600, 30);

  auto banner = [&](const Shot& s) {
    return inked_columns(s, *g, 236, 1080, kBannerTop, kBannerBottom, p.warn, 40).size() > 300;
  };
  auto shot = shot_until("cut-open-existing-error", banner);
  ASSERT_TRUE(shot.has_value() && banner(*shot)) << gui->err();
  expect_cut_banner(*shot, *g, p.warn);

  const int before = count(*shot, *g, 300, 100, 900, 260, p.surface);
  point_at(*window, 400, kBannerTop + 8);
  auto hovered = shot_until("cut-open-existing-error-hover", [&](const Shot& s) {
    return count(s, *g, 300, 100, 900, 260, p.surface) > before + 5000;
  });
  ASSERT_TRUE(hovered.has_value());
  EXPECT_GT(count(*hovered, *g, 300, 100, 900, 260, p.surface), before + 5000) << "the whole error on hover";

  gui->signal(SIGTERM);
  EXPECT_EQ(gui->wait(20s), 0) << gui->err();
}

// The side panel's separator under "Sessions" is drawn in the outline of non-interactive widgets:
// one pixel row of ink at the palette's hairline alpha, not a heavier line.
TEST_F(LongLines, TheSidePanelsSeparatorIsAHairline) {
  write_file(config_.path() / "tamsel-gui" / "config.json", "{\"has_launched_before\": true}");
  ProgramProcess gui(testing::kGui, {});
  auto window = testing::wait_for_window("Quaverlyn");
  ASSERT_TRUE(window.has_value()) << gui.err();
  const auto g = testing::geometry(*window);
  ASSERT_TRUE(g.has_value());
  point_at(*window, 600, 30);
  const Color line = testing::over(fade(p.ink, p.hairline), p.sidebar);
  // Under the header (64), 14 of space, the 32 point heading strip and 10 more, in the 6 point strip.
  auto rows = [&](const Shot& s) {
    std::vector<int> found;
    for (int y = 64 + 14 + 32; y < 64 + 14 + 32 + 10 + 10; ++y) {
      if (near(s.at(g->x + 120, g->y + y), line, 3) && near(s.at(g->x + 30, g->y + y), line, 3))
        found.push_back(y);
    }
    return found;
  };
  auto shot = shot_until("side-panel-separator", [&](const Shot& s) { return !rows(s).empty(); });
  ASSERT_TRUE(shot.has_value());
  EXPECT_EQ(rows(*shot).size(), 1u) << "one row of ink at the hairline alpha across the panel";
  gui.signal(SIGTERM);
  EXPECT_EQ(gui.wait(20s), 0) << gui.err();
}

}  // namespace
}  // namespace tamsel::gui
