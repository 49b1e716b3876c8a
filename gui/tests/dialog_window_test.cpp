// The session page's dialogs in a real window on a virtual display, over a real session: each one
// is dimmed behind, carded in the theme's surface and outlined as its kind says, checked by pixel
// probes. With TAMSEL_SCREENSHOT_DIR set, the pictures are kept to be looked at.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>

#include "aged_takes.hpp"
#include "tamsel/core/keystore.hpp"
#include "tamsel/core/store.hpp"
#include "tamsel/gui/model/palette.hpp"
#include "tamsel/gui/model/themes.hpp"
#include "tamsel/ops/session/storage.hpp"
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
using testing::near;
using testing::over;
using testing::Shot;
using testing::VirtualDisplay;

struct DialogCase {
  const char* name;
  int width;
  bool warn_outline;
};

class DialogWindow : public ::testing::TestWithParam<DialogCase> {
 protected:
  void SetUp() override {
    if (display_.name().empty()) GTEST_SKIP() << "Xvfb could not be started";
    folder_ = fs::canonical(work_.path()) / "Night Drive";
    fs::create_directories(folder_);
    auto made = core::store::init_project(folder_, "Ada", "Night Drive (Take 2)", true);
    ASSERT_TRUE(made.ok()) << made.error().chain();
    contributor_id_ = made->contributor_id;
    add_takes(made->contributor_id);
  }
  void TearDown() override {
    if (!contributor_id_.empty()) (void)core::keystore::delete_key(contributor_id_);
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
  ScopedTamselHome home_;
  TempDir work_;
  fs::path folder_;
  std::string contributor_id_;
};

TEST_P(DialogWindow, ShowsTheDialogOverTheDimmedPage) {
  const DialogCase c = GetParam();
  ProgramProcess shown(TAMSEL_SHOW_DIALOG, {c.name, folder_.string(), "tape-room"});
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (shown.out().find("ready") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    ASSERT_FALSE(shown.wait(0ms).has_value()) << shown.err();
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_NE(shown.out().find("ready"), std::string::npos) << shown.err();
  auto window = testing::wait_for_window("Quaverlyn");
  ASSERT_TRUE(window.has_value());
  std::this_thread::sleep_for(300ms);
  auto shot = testing::screenshot(display_.name(), work_.path(),
                                  testing::keep_screenshot(std::string("dialog-") + c.name));
  ASSERT_TRUE(shot.has_value());

  const Palette p = theme::resolve_palette(theme::builtin_themes(), "tape-room");
  // The window sits at the display's top left corner; the card is centred in it.
  const Color scrim = theme::scrim_color(p);
  const Color backdrop = over(scrim, p.ground);
  EXPECT_TRUE(near(shot->at(1060, 400), backdrop, 3)) << "the page behind is dimmed";
  const int left = 540 - c.width / 2;
  EXPECT_TRUE(near(shot->at(left + 6, 374), p.surface, 3)) << "the card's margin is the surface";
  EXPECT_TRUE(near(shot->at(left - 6, 374), backdrop, 3));
  const Color outline = over(c.warn_outline ? fade(p.warn, 0.4) : fade(p.ink, 0.2), p.surface);
  bool outlined = false;
  for (int x = left - 2; x <= left + 1 && !outlined; ++x) outlined = near(shot->at(x, 374), outline, 6);
  EXPECT_TRUE(outlined) << "the card's outline";

  shown.signal(SIGTERM);
  EXPECT_EQ(shown.wait(20s), 0) << shown.err();
}

INSTANTIATE_TEST_SUITE_P(
    Dialogs, DialogWindow,
    ::testing::Values(DialogCase{"backup", 520, false}, DialogCase{"new_machine", 520, false},
                      DialogCase{"restore", 520, false}, DialogCase{"new_key", 540, false},
                      DialogCase{"rename", 480, false}, DialogCase{"stop_tracking", 520, true},
                      DialogCase{"remove_session", 480, false}, DialogCase{"storage", 520, false},
                      DialogCase{"remove_copies", 520, true}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace tamsel::gui
