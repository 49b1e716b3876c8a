// The session page's dialogs in the real window on a virtual display, over a real session: each one
// dims the page behind, sits on a card of the theme's surface and is outlined as its kind says,
// checked by pixel probes. With TAMSEL_SCREENSHOT_DIR set, the pictures are kept to be looked at.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "aged_takes.hpp"
#include "tamsel/core/keystore.hpp"
#include "tamsel/core/store.hpp"
#include "tamsel/gui/model/palette.hpp"
#include "tamsel/gui/model/themes.hpp"
#include "tamsel/ops/session/storage.hpp"
#include "tamsel/platform/process.hpp"
#include "tamsel/testing/environment.hpp"
#include "tamsel/testing/keyring.hpp"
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
using testing::near;
using testing::over;
using testing::Shot;
using testing::VirtualDisplay;

struct DialogCase {
  const char* scene;  // of the screen host
  int width;
  bool warn_outline;
};

class DialogFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    TAMSEL_REQUIRE_DISPLAY(display_);
    tamsel::testing::write_file(config_.path() / "tamsel-gui" / "config.json",
                                "{\"theme_id\": \"tape-room\", \"has_launched_before\": true}");
    folder_ = fs::canonical(work_.path()) / "Night Drive";
    fs::create_directories(folder_);
    auto made =
        core::store::init_project(tamsel::testing::keyring(), folder_, "Ada", "Night Drive (Take 2)", true);
    ASSERT_TRUE(made.ok()) << made.error().chain();
    contributor_id_ = made->contributor_id;
    add_takes(made->contributor_id);
  }
  void TearDown() override {
    if (!contributor_id_.empty())
      (void)core::keystore::delete_key(tamsel::testing::keyring(), contributor_id_);
  }

  // Three takes of the project file, 120, 60 and 3 days old, each with its saved copy, and a policy
  // that lets the two older copies go.
  void add_takes(const std::string& contributor_id) {
    auto project = core::store::open_project(folder_);
    ASSERT_TRUE(project.ok());
    testing::AgedTakes takes(project->paths, contributor_id);
    takes.add(120, '1', 1500, folder_ / "night-drive.rpp");
    takes.add(60, '2', 3000, folder_ / "night-drive-v2.rpp");
    takes.add(3, '3', 4500, folder_ / "night-drive.rpp");
    core::RetentionPolicy policy = project->config.retention_policy;
    policy.purge_blobs_older_than_days = 30;
    ASSERT_TRUE(ops::save_storage_settings(folder_, policy).ok());
  }

  VirtualDisplay display_;
  ScopedEnv display_env_{"DISPLAY", display_.name()};
  ScopedEnv wayland_{"WAYLAND_DISPLAY", nullptr};
  ScopedEnv asan_{"ASAN_OPTIONS", testing::asan_options_without_leak_check()};
  TempDir config_;
  ScopedEnv xdg_{"XDG_CONFIG_HOME", config_.path().string()};
  ScopedTamselHome home_;
  TempDir work_;
  fs::path folder_;
  std::string contributor_id_;
};

class DialogWindow : public DialogFixture, public ::testing::WithParamInterface<DialogCase> {};

TEST_P(DialogWindow, ShowsTheDialogOverTheDimmedPage) {
  const DialogCase c = GetParam();
  std::vector<std::string> args{c.scene, folder_.string()};
  if (std::string(c.scene) == "restore") args.push_back((folder_ / "night-drive-key-backup.json").string());
  ProgramProcess host(TAMSEL_SCREEN_HOST, args);
  auto window = testing::wait_for_window("Quaverlyn");
  ASSERT_TRUE(window.has_value()) << host.err();
  auto g = testing::geometry(*window);
  ASSERT_TRUE(g.has_value());

  const Palette p = theme::resolve_palette(theme::builtin_themes(), "tape-room");
  const Color backdrop = over(theme::scrim_color(p), p.ground);
  const int left = 540 - c.width / 2;  // the card is centred in the window
  const Color outline = over(c.warn_outline ? fade(p.warn, 0.4) : fade(p.ink, 0.2), p.surface);
  auto at = [&](const Shot& s, int x, int y) { return s.at(g->x + x, g->y + y); };
  auto shows = [&](const Shot& s) {
    if (!near(at(s, 252, 400), backdrop, 3)) return false;        // the page behind is dimmed
    if (!near(at(s, left + 6, 374), p.surface, 3)) return false;  // the card's margin
    if (!near(at(s, left - 6, 374), backdrop, 3)) return false;
    for (int x = left - 2; x <= left + 1; ++x) {
      if (near(at(s, x, 374), outline, 6)) return true;  // the card's outline
    }
    return false;
  };
  // The first frames may still be on their way, and the page's own check dims the dialog's content
  // for a moment: look until the dialog shows and the picture stays the same.
  std::optional<Shot> shot;
  std::optional<Shot> before;
  for (int attempt = 0; attempt < 80; ++attempt) {
    before = std::move(shot);
    shot = testing::screenshot(display_.name(), work_.path(),
                               testing::keep_screenshot(std::string("dialog-") + c.scene));
    ASSERT_TRUE(shot.has_value());
    if (shows(*shot) && before && before->rgb == shot->rgb) break;
    std::this_thread::sleep_for(150ms);
  }
  EXPECT_TRUE(shows(*shot));

  host.signal(SIGTERM);
  EXPECT_EQ(host.wait(20s), 0) << host.err();
}

// The stop-tracking dialog's confirmation field in a light theme, whose fields are the dialog's own
// white, and in a dark one: an idle field is outlined with 1 px of ink at 0.2 all round.
class FieldOutline : public DialogFixture, public ::testing::WithParamInterface<const char*> {};

TEST_P(FieldOutline, AnIdleFieldIsOutlinedInInkAtOneFifth) {
  const std::string theme = GetParam();
  tamsel::testing::write_file(config_.path() / "tamsel-gui" / "config.json",
                              "{\"theme_id\": \"" + theme + "\", \"has_launched_before\": true}");
  // The pointer away from the field, which it would otherwise hover.
  ASSERT_TRUE(platform::process::run("xdotool", {"mousemove", "0", "0"}).ok());
  ProgramProcess host(TAMSEL_SCREEN_HOST, {"stop-tracking", folder_.string()});
  auto window = testing::wait_for_window("Quaverlyn");
  ASSERT_TRUE(window.has_value()) << host.err();
  auto g = testing::geometry(*window);
  ASSERT_TRUE(g.has_value());
  const Palette p = theme::resolve_palette(theme::builtin_themes(), theme);
  const Color outline = over(fade(p.ink, 0.2), p.input);
  auto at = [&](const Shot& s, int x, int y) { return s.at(g->x + x, g->y + y); };
  const int left = 540 - 260;
  // The field's top edge: a long run of the outline's colour inside the card, over the field's fill.
  struct Edge {
    int y = -1;
    int x0 = 0;
    int x1 = 0;
  };
  auto top_edge = [&](const Shot& s) {
    for (int y = 0; y + 2 < g->height; ++y) {
      for (int x = left + 8; x < left + 520 - 8; ++x) {
        if (!near(at(s, x, y), outline, 3)) continue;
        int end = x;  // the run of the outline's colour from x
        while (end + 1 < left + 520 && near(at(s, end + 1, y), outline, 3)) ++end;
        if (end - x >= 150 && near(at(s, (x + end) / 2, y + 2), p.input, 3)) return Edge{y, x, end};
        x = end;
      }
    }
    return Edge{};
  };
  std::optional<Shot> shot;
  std::optional<Shot> before;
  for (int attempt = 0; attempt < 80; ++attempt) {
    before = std::move(shot);
    shot = testing::screenshot(display_.name(), work_.path(),
                               testing::keep_screenshot("field-outline-" + theme));
    ASSERT_TRUE(shot.has_value());
    if (top_edge(*shot).y >= 0 && before && before->rgb == shot->rgb) break;
    std::this_thread::sleep_for(150ms);
  }
  const Edge edge = top_edge(*shot);
  ASSERT_GE(edge.y, 0) << "no outlined field in " << theme;
  // Every pixel of the top edge, and of the left and right edges down the field, is the outline.
  for (int x = edge.x0; x <= edge.x1; ++x) EXPECT_TRUE(near(at(*shot, x, edge.y), outline, 3)) << x;
  int side = 0;
  for (int y = edge.y; y < edge.y + 40; ++y) {
    if (!near(at(*shot, edge.x0, y), outline, 3) || !near(at(*shot, edge.x1, y), outline, 3)) break;
    ++side;
  }
  EXPECT_GE(side, 25) << "the sides run down the field's height";
  EXPECT_TRUE(near(at(*shot, edge.x0 + 2, edge.y + 2), p.input, 3)) << "the fill inside the outline";
  EXPECT_FALSE(near(at(*shot, edge.x0 - 1, edge.y + 2), outline, 3)) << "1 px wide";

  host.signal(SIGTERM);
  EXPECT_EQ(host.wait(20s), 0) << host.err();
}

INSTANTIATE_TEST_SUITE_P(Themes, FieldOutline, ::testing::Values("studio-white", "tape-room"),
                         [](const auto& param) {
                           std::string name = param.param;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

INSTANTIATE_TEST_SUITE_P(
    Dialogs, DialogWindow,
    ::testing::Values(DialogCase{"backup", 520, false}, DialogCase{"new-machine", 520, false},
                      DialogCase{"restore", 520, false}, DialogCase{"new-key", 540, false},
                      DialogCase{"rename", 480, false}, DialogCase{"stop-tracking", 520, true},
                      DialogCase{"remove-session", 480, false}, DialogCase{"storage", 520, false},
                      DialogCase{"remove-copies", 520, true}),
    [](const auto& param) {
      std::string name = param.param.scene;
      std::replace(name.begin(), name.end(), '-', '_');
      return name;
    });

}  // namespace
}  // namespace tamsel::gui
