// A session named in more than the bundled fonts' scripts ("Überlied — 夜") in the real window on a
// virtual display: its name is drawn with a font of the system in the header and the side panel,
// not as the replacement character. The same screen with the name ending in "\uFFFD" (what a missing
// glyph looked like) is the reference: the two differ exactly where the last character is drawn.
// The screenshots are kept to be looked at when TAMSEL_SCREENSHOT_DIR is set.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "session_fixture.hpp"
#include "tamsel/core/registry.hpp"
#include "tamsel/core/utf8.hpp"
#include "tamsel/gui/model/palette.hpp"
#include "tamsel/gui/model/themes.hpp"
#include "tamsel/ops/session/session_list.hpp"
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
using testing::RealSessions;
using testing::Shot;
using testing::VirtualDisplay;

// A box of the window: [x0, x1) x [y0, y1).
struct Box {
  int x0, y0, x1, y1;
};

class WideNames : public ::testing::Test {
 protected:
  void SetUp() override {
    TAMSEL_REQUIRE_DISPLAY(display_);
    write_file(config_.path() / "tamsel-gui" / "config.json",
               "{\"theme_id\": \"tape-room\", \"has_launched_before\": true}");
  }

  // The session page of `folder` in the real window, once two screenshots in a row are the same;
  // when `while_open` is given, it is run then, and the page is taken once it has changed and settled
  // again.
  Shot look(const std::string& name, const fs::path& folder, const std::function<void()>& while_open = {}) {
    ProgramProcess host(TAMSEL_SCREEN_HOST, {"session", folder.string()});
    auto window = testing::wait_for_window("Quaverlyn");
    EXPECT_TRUE(window.has_value()) << host.err();
    if (!window) return {};
    auto g = geometry(*window);
    EXPECT_TRUE(g.has_value());
    if (!g) return {};
    g_ = *g;
    std::optional<Shot> shot;
    std::optional<Shot> before;
    std::optional<Shot> before_action;
    for (int attempt = 0; attempt < 80; ++attempt) {
      std::this_thread::sleep_for(250ms);
      before = std::move(shot);
      shot = testing::screenshot(display_.name(), work_.path(), testing::keep_screenshot(name));
      const bool settled =
          shot && before && shot->rgb == before->rgb && near(shot->at(g_.x + 700, g_.y + 700), p.ground, 3);
      if (!settled || (before_action && shot->rgb == before_action->rgb)) continue;
      if (!while_open || before_action) break;
      before_action = shot;
      while_open();
    }
    host.signal(SIGTERM);
    EXPECT_EQ(host.wait(20s), 0) << host.err();
    return shot.value_or(Shot{});
  }

  // The smallest box of the window holding every pixel of `box` where `a` and `b` differ; none when
  // they are the same there.
  std::optional<Box> differing(const Shot& a, const Shot& b, Box box) const {
    std::optional<Box> found;
    for (int y = box.y0; y < box.y1; ++y) {
      for (int x = box.x0; x < box.x1; ++x) {
        if (near(a.at(g_.x + x, g_.y + y), b.at(g_.x + x, g_.y + y), 8)) continue;
        if (!found) found = Box{x, y, x + 1, y + 1};
        found->x0 = std::min(found->x0, x);
        found->y0 = std::min(found->y0, y);
        found->x1 = std::max(found->x1, x + 1);
        found->y1 = std::max(found->y1, y + 1);
      }
    }
    return found;
  }

  // How many pixels of `box` in `shot` are far from `ground`: the ink of what is drawn there.
  int ink(const Shot& shot, Box box, Color ground) const {
    int n = 0;
    for (int y = box.y0; y < box.y1; ++y) {
      for (int x = box.x0; x < box.x1; ++x) n += near(shot.at(g_.x + x, g_.y + y), ground, 40) ? 0 : 1;
    }
    return n;
  }

  // The side panel's row of the session (the name right of the accent bar, above "no saves yet")
  // and the page's title row (the name, then the rename pencil, which moves with the name's width):
  // in each, `drawn` differs from `missing` only where the last character is, and has ink there.
  void expect_drawn_apart(const Shot& drawn, const Shot& missing) const {
    struct Place {
      const char* where;
      Box box;
      Color ground;
      int min_ink;
    };
    const Place places[] = {{"side panel", {0, 115, 236, 145}, p.sidebar, 40},
                            {"page title", {236, 95, 700, 132}, p.ground, 80}};
    for (const auto& place : places) {
      const auto glyph = differing(drawn, missing, place.box);
      ASSERT_TRUE(glyph.has_value()) << place.where << ": the name is drawn as with a missing glyph";
      // Right of "Überlied — ", and no taller than a line.
      EXPECT_GT(glyph->x0, place.box.x0 + 60) << place.where;
      EXPECT_LE(glyph->y1 - glyph->y0, 30) << place.where;
      EXPECT_GE(ink(drawn, *glyph, place.ground), place.min_ink)
          << place.where << ": blank where the character is";
    }
  }

  static void rename(const fs::path& folder, const std::string& name) {
    auto renamed = ops::rename_session(folder, name, [](const std::string&) {});
    ASSERT_TRUE(renamed.ok()) << renamed.error().chain();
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
  testing::Geometry g_;
};

TEST_F(WideNames, AChineseCharacterInASessionNameIsDrawnInTheHeaderAndTheSidePanel) {
  // The folder's name has it too: the path under the title is drawn in the monospace style.
  const fs::path folder = sessions.folder("Überlied 夜", {{"Überlied.rpp", "<REAPER_PROJECT"}});
  sessions.track(folder, "Ada Lovelace", std::string("Überlied — 夜"), false);
  const Shot drawn = look("wide-name", folder);
  ASSERT_FALSE(drawn.rgb.empty());
  rename(folder, "Überlied — \uFFFD");
  const Shot missing = look("wide-name-replacement", folder);
  ASSERT_FALSE(missing.rgb.empty());
  expect_drawn_apart(drawn, missing);
}

TEST_F(WideNames, ACharacterThatAppearsWhileTheWindowIsOpenIsBakedBetweenFrames) {
  // Renamed while its page is shown: the atlas is built again and the renderer's texture made anew.
  const fs::path folder = sessions.folder("Überlied", {{"Überlied.rpp", "<REAPER_PROJECT"}});
  sessions.track(folder, "Ada Lovelace", std::string("Überlied"), false);
  const Shot drawn = look("wide-name-live", folder, [&] { rename(folder, "Überlied — 夜"); });
  ASSERT_FALSE(drawn.rgb.empty());
  rename(folder, "Überlied");
  const Shot missing =
      look("wide-name-live-replacement", folder, [&] { rename(folder, "Überlied — \uFFFD"); });
  ASSERT_FALSE(missing.rgb.empty());
  expect_drawn_apart(drawn, missing);
}

TEST_F(WideNames, ThreeThousandDistinctCharactersInSessionNamesPaintAndNeverAbort) {
  // 300 more sessions, each named with ten ideographs no other name has: far more glyphs than one
  // screen shows. The window starts, paints the names it shows and ends as asked.
  const fs::path folder = sessions.folder("Überlied", {{"Überlied.rpp", "<REAPER_PROJECT"}});
  sessions.track(folder, "Ada Lovelace", std::string("Überlied — 夜"), false);
  auto entries = core::registry::load_entries();
  ASSERT_TRUE(entries.ok()) << entries.error().chain();
  core::Registry reg = core::Registry::new_registry();
  reg.projects = *entries;
  for (int s = 0; s < 300; ++s) {
    std::string name;
    for (int i = 0; i < 10; ++i) core::utf8::append(name, U'\u4E00' + static_cast<char32_t>(s * 10 + i));
    char id[40];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", s);
    reg.projects.push_back(
        {id, (home_.path() / "elsewhere" / std::to_string(s)).string(), name, "2026-06-17T10:00:00+02:00"});
  }
  ASSERT_TRUE(core::registry::write_registry(home_.path() / "registry.json", reg).ok());
  const Shot drawn = look("many-characters", folder);
  ASSERT_FALSE(drawn.rgb.empty());
  EXPECT_GE(ink(drawn, {0, 115, 236, 145}, p.sidebar), 40) << "the side panel's first name is drawn";
}

}  // namespace
}  // namespace tamsel::gui
