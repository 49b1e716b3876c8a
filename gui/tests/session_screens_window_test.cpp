// The session list, both steps of the new-session wizard, the evidence-pack dialog, the audio choice
// and the moved-folder actions in the real window on a virtual display, over a store of real
// sessions; each screenshot is checked by pixel probes (and kept to be looked at when
// TAMSEL_SCREENSHOT_DIR is set).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "session_fixture.hpp"
#include "tamsel/gui/model/palette.hpp"
#include "tamsel/gui/model/themes.hpp"
#include "tamsel/testing/environment.hpp"
#include "tamsel/testing/program_process.hpp"
#include "tamsel/testing/temp_dir.hpp"
#include "virtual_display.hpp"

namespace tamsel::gui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tamsel::testing::ProgramProcess;
using tamsel::testing::ScopedEnv;
using tamsel::testing::ScopedTamselHome;
using tamsel::testing::TempDir;
using tamsel::testing::write_file;
using testing::asan_options_without_leak_check;
using testing::geometry;
using testing::near;
using testing::over;
using testing::RealSessions;
using testing::Shot;
using testing::VirtualDisplay;

class Screens : public ::testing::Test {
 protected:
  void SetUp() override {
    TAMSEL_REQUIRE_DISPLAY(display_);
    write_file(config_.path() / "tamsel-gui" / "config.json",
               "{\"theme_id\": \"tape-room\", \"has_launched_before\": true}");
    // Three sessions: one with three takes (copies kept, audio, notes), one with none, one moved away.
    night =
        sessions.folder("Night Drive", {{"Night Drive.rpp", "<REAPER_PROJECT 1"}, {"bounce.wav", "RIFF1"}});
    sessions.track(night, "Ada Lovelace", std::string("Night Drive"), true);
    RealSessions::sign(night, {night / "bounce.wav"}, std::string("first rough mix"));
    RealSessions::write(night / "Night Drive.rpp", "<REAPER_PROJECT 2");
    RealSessions::sign(night, {}, std::nullopt);
    RealSessions::write(night / "bounce.wav", std::string(3000, 'w'));
    RealSessions::sign(night, {night / "bounce.wav"}, std::string("vocals comped"));
    empty = sessions.folder("Empty Room", {{"Room.als", "ableton"}});
    sessions.track(empty, "Ada Lovelace", std::nullopt, false);
    moved = sessions.folder("Old Place", {{"Old.rpp", "<REAPER_PROJECT"}});
    sessions.track(moved, "Ada Lovelace", std::string("Old Place"), false);
    fs::rename(moved, sessions.root.path() / "New Place");
  }

  // Starts the host in `scene`, waits for the window and for `settled` to hold on a screenshot.
  Shot look(const std::string& name, const std::vector<std::string>& args,
            const std::function<bool(const Shot&, const testing::Geometry&)>& settled) {
    ProgramProcess host(TAMSEL_SCREEN_HOST, args);
    auto window = testing::wait_for_window("Quaverlyn");
    EXPECT_TRUE(window.has_value()) << host.err();
    if (!window) return {};
    auto g = geometry(*window);
    EXPECT_TRUE(g.has_value());
    if (!g) return {};
    g_ = *g;
    std::optional<Shot> shot;
    for (int attempt = 0; attempt < 60; ++attempt) {
      shot = testing::screenshot(display_.name(), work_.path(), testing::keep_screenshot(name));
      if (shot && settled(*shot, *g)) break;
      std::this_thread::sleep_for(100ms);
    }
    host.signal(SIGTERM);
    EXPECT_EQ(host.wait(20s), 0) << host.err();
    return shot.value_or(Shot{});
  }

  // Whether any pixel of the window's row `y` between `x0` and `x1` is near `want`.
  bool row_has(const Shot& shot, int y, int x0, int x1, Color want, int tolerance = 6) const {
    for (int x = x0; x < x1; ++x) {
      if (near(shot.at(g_.x + x, g_.y + y), want, tolerance)) return true;
    }
    return false;
  }
  // How many pixels of the window's column `x` between `y0` and `y1` are near `want`.
  int column_count(const Shot& shot, int x, int y0, int y1, Color want, int tolerance = 6) const {
    int n = 0;
    for (int y = y0; y < y1; ++y) n += near(shot.at(g_.x + x, g_.y + y), want, tolerance) ? 1 : 0;
    return n;
  }
  // Whether any pixel of the window's column `x` between `y0` and `y1` is near `want`.
  bool column_has(const Shot& shot, int x, int y0, int y1, Color want, int tolerance = 6) const {
    return column_count(shot, x, y0, y1, want, tolerance) > 0;
  }

  const Palette p = theme::resolve_palette(theme::builtin_themes(), "tape-room");
  VirtualDisplay display_;
  ScopedEnv display_env_{"DISPLAY", display_.name()};
  ScopedEnv asan_{"ASAN_OPTIONS", asan_options_without_leak_check()};
  ScopedEnv wayland_{"WAYLAND_DISPLAY", nullptr};
  TempDir config_;
  ScopedEnv xdg_{"XDG_CONFIG_HOME", config_.path().string()};
  ScopedTamselHome home_;
  TempDir work_;
  RealSessions sessions;
  fs::path night;
  fs::path empty;
  fs::path moved;
  testing::Geometry g_;
};

// The dimmed side panel behind an open dialog (left of the widest card).
bool dimmed(const Shot& shot, const testing::Geometry& g, const Palette& p) {
  return near(shot.at(g.x + 40, g.y + 300), over(theme::scrim_color(p), p.sidebar), 3);
}

TEST_F(Screens, TheSessionListShowsEveryRowAndFlagsTheMovedOne) {
  // The moved session's "Folder moved" is in warn, in the history column.
  const int table_left = 236 + 8 + 26;
  const int table_width = 1080 - 236 - 16 - 52;
  const int history_x = table_left + (table_width - 380) + 182;
  auto flagged = [&](const Shot& s, const testing::Geometry& g) {
    if (!near(s.at(g.x + 700, g.y + 600), p.ground, 3) || dimmed(s, g, p)) return false;
    for (int y = 250; y < 560; ++y) {
      if (row_has(s, y, history_x, history_x + 120, p.warn, 24)) return true;
    }
    return false;
  };
  const Shot shot = look("session-list", {"sessions"}, flagged);
  EXPECT_TRUE(flagged(shot, g_)) << "\"Folder moved\" in warn";
}

TEST_F(Screens, WizardStepOneShowsTheChosenFolderAndItsFields) {
  // The card is 520 wide, centred: its surface at both inner edges, the backdrop just outside (where
  // the dimmed overview's text may graze the surface's colour at a few edge pixels); "Continue" is
  // enabled: its accent fill is in the action row.
  auto drawn = [&](const Shot& s, const testing::Geometry& g) {
    if (!dimmed(s, g, p) || column_count(s, 540 - 260 + 4, 200, 560, p.surface, 2) < 300 ||
        column_count(s, 540 + 260 - 4, 200, 560, p.surface, 2) < 300 ||
        column_count(s, 540 - 260 - 6, 200, 560, p.surface, 2) > 20) {
      return false;
    }
    for (int y = 400; y < 700; ++y) {
      if (row_has(s, y, 700, 800, p.accent, 2)) return true;
    }
    return false;
  };
  const Shot shot = look("wizard-step-1", {"wizard-details", night.string()}, drawn);
  EXPECT_TRUE(drawn(shot, g_));
}

TEST_F(Screens, WizardStepTwoOffersEachFoundFile) {
  const fs::path album = sessions.folder(
      "Album",
      {{"Song A.rpp", "<REAPER_PROJECT"}, {"Song B.rpp", "<REAPER_PROJECT"}, {"Song C.als", "ableton"}});
  // The chosen card (the first file) is filled with accent at 0.1; no other card is.
  const Color chosen = over(fade(p.accent, 0.1), p.surface);
  auto filled_rows = [&](const Shot& s, const testing::Geometry& g) {
    int rows = 0;
    for (int y = 100; y < 700; ++y) rows += near(s.at(g.x + 540 + 200, g.y + y), chosen, 3) ? 1 : 0;
    return rows;
  };
  auto drawn = [&](const Shot& s, const testing::Geometry& g) {
    const int rows = filled_rows(s, g);
    return dimmed(s, g, p) && rows >= 40 && rows <= 58;
  };
  const Shot shot = look("wizard-step-2", {"wizard-layout", album.string()}, drawn);
  EXPECT_TRUE(drawn(shot, g_)) << filled_rows(shot, g_) << " rows filled, want one 58 px card";
}

TEST_F(Screens, ThePackDialogChoosesTheNewestTakeAndShowsItsContents) {
  // The chosen row's accent bar runs down the take column's left edge, on the first (newest) row
  // only; the statement box's 3 px accent outline runs down the right column.
  auto drawn = [&](const Shot& s, const testing::Geometry& g) {
    if (!dimmed(s, g, p)) return false;
    int bar = 0;
    for (int y = 100; y < 700; ++y) bar += near(s.at(g.x + 540 - 440 + 23, g.y + y), p.accent, 3) ? 1 : 0;
    return bar >= 40 && bar <= 62 && column_has(s, 540 + 440 - 22 - 18 - 2, 300, 720, p.accent, 3);
  };
  const Shot shot = look("evidence-pack", {"pack", night.string()}, drawn);
  EXPECT_TRUE(drawn(shot, g_));
}

// The certificate's statement keeps 14 px inside its box on the right, the 3 px outline included,
// as it does on the left: it wraps at the box, not at the column's edge.
TEST_F(Screens, TheStatementKeepsItsMarginsInsideItsBox) {
  const int outline_x = 540 + 440 - 22 - 18 - 2;  // a column of the box's right outline
  const Color fill = over(fade(p.accent, 0.09), p.surface);
  // The rows of the box: the first run of rows where its right outline runs (the "Build pack" button
  // below it is accent too).
  auto box_rows = [&](const Shot& s, const testing::Geometry& g) {
    std::vector<int> rows;
    for (int y = 300; y < 740; ++y) {
      if (near(s.at(g.x + outline_x, g.y + y), p.accent, 3)) {
        rows.push_back(y);
      } else if (!rows.empty()) {
        break;
      }
    }
    return rows;
  };
  auto drawn = [&](const Shot& s, const testing::Geometry& g) {
    return dimmed(s, g, p) && box_rows(s, g).size() >= 40;
  };
  const Shot shot = look("evidence-pack-statement", {"pack", night.string()}, drawn);
  ASSERT_GT(shot.width, 0) << "no window to look at";
  const std::vector<int> rows = box_rows(shot, g_);
  ASSERT_GE(rows.size(), 40u);
  // The box's right edge: the outline's last column; its left edge: the first accent column left of
  // the fill.
  int right = outline_x;
  while (near(shot.at(g_.x + right + 1, g_.y + rows[rows.size() / 2]), p.accent, 3)) ++right;
  const int mid = rows[rows.size() / 2];
  int left = outline_x - 10;
  while (left > 540 - 440 && !near(shot.at(g_.x + left, g_.y + mid), p.accent, 3)) --left;
  while (near(shot.at(g_.x + left - 1, g_.y + mid), p.accent, 3)) --left;
  // Ink inside the outline, between the box's top and bottom outlines.
  int ink_left = right;
  int ink_right = left;
  for (std::size_t i = 4; i + 4 < rows.size(); ++i) {
    for (int x = left + 3; x <= right - 3; ++x) {
      if (near(shot.at(g_.x + x, g_.y + rows[i]), fill, 24)) continue;
      ink_left = std::min(ink_left, x);
      ink_right = std::max(ink_right, x);
    }
  }
  ASSERT_LT(ink_left, ink_right) << "the statement's text";
  // The text's room starts 14 px right of the box's left edge and ends 14 px left of its right
  // edge (one past the outline's last column); a glyph's smoothed edge may take one pixel more.
  EXPECT_GE(ink_left, left + 14 - 1) << "14 px on the left";
  EXPECT_LE(ink_right, right + 1 - 14) << "14 px on the right, not up to the outline at " << right;
  EXPECT_GE(ink_right, right - 60) << "the lines run across the box";
}

TEST_F(Screens, APackThatCouldNotBeBuiltSaysWhyInsideItsDialog) {
  // The build's error, in warn, inside the card above its action row (the page's strip behind the
  // scrim is no place for it): rows of warn that the same dialog without a failure does not have.
  TempDir out;
  auto warn_rows = [&](const Shot& s, const testing::Geometry& g) {
    int rows = 0;
    for (int y = 80; y < 720; ++y) {
      bool any = false;
      for (int x = 540 - 440 + 22; x < 540 + 440 - 22 && !any; ++x)
        any = near(s.at(g.x + x, g.y + y), p.warn, 40);
      rows += any ? 1 : 0;
    }
    return rows;
  };
  auto plain = [&](const Shot& s, const testing::Geometry& g) {
    return dimmed(s, g, p) && column_has(s, 540 - 440 + 23, 100, 700, p.accent, 3);
  };
  const Shot calm = look("evidence-pack-calm", {"pack", night.string()}, plain);
  ASSERT_GT(calm.width, 0) << "no window to look at";
  ASSERT_TRUE(plain(calm, g_));
  const int calm_rows = warn_rows(calm, g_);
  auto failed = [&](const Shot& s, const testing::Geometry& g) {
    return plain(s, g) && warn_rows(s, g) >= calm_rows + 8;
  };
  const Shot shot =
      look("evidence-pack-failed", {"pack-failed", night.string(), out.path().string()}, failed);
  ASSERT_GT(shot.width, 0) << "no window to look at";
  EXPECT_GE(warn_rows(shot, g_), calm_rows + 8) << "the error's line in the dialog";
  std::size_t packs = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(out.path())) ++packs;
  EXPECT_EQ(packs, 1u) << "the first build is there, the second one was refused";
}

TEST_F(Screens, TheAudioChoiceListsTheChangedFiles) {
  RealSessions::write(night / "stem.wav", std::string(1536, 's'));
  // The main button is the accent-filled one, at the right of the 520 px card's action row.
  auto drawn = [&](const Shot& s, const testing::Geometry& g) {
    if (!dimmed(s, g, p)) return false;
    for (int y = 300; y < 700; ++y) {
      if (row_has(s, y, 700, 790, p.accent, 2)) return true;
    }
    return false;
  };
  const Shot shot = look("audio-choice",
                         {"audio", night.string(), (night / "bounce.wav").string(),
                          (night / "stem.wav").string(), "/elsewhere/outside.wav"},
                         drawn);
  EXPECT_TRUE(drawn(shot, g_));
}

TEST_F(Screens, AMovedSessionOffersItsTwoWaysOut) {
  // "Remove this session" is outlined in warn.
  auto drawn = [&](const Shot& s, const testing::Geometry& g) {
    if (!near(s.at(g.x + 700, g.y + 600), p.ground, 3)) return false;
    for (int y = 150; y < 450; ++y) {
      if (row_has(s, y, 270, 480, over(fade(p.warn, 0.38), p.ground), 8)) return true;
    }
    return false;
  };
  const Shot shot = look("moved-folder", {"moved", moved.string()}, drawn);
  EXPECT_TRUE(drawn(shot, g_));
}

}  // namespace
}  // namespace tamsel::gui
