// The real program in a real window on a virtual display: the empty overview in every theme,
// checked by pixel probes; a start with no display; and the very first start, which turns the
// background watcher on for real.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "tamsel/gui/model/palette.hpp"
#include "tamsel/gui/model/themes.hpp"
#include "tamsel/ops/watcher/daemon_client.hpp"
#include "tamsel/platform/process.hpp"
#include "tamsel/testing/environment.hpp"
#include "tamsel/testing/program_process.hpp"
#include "tamsel/testing/temp_dir.hpp"
#include "virtual_display.hpp"

namespace tamsel::gui {
namespace {

namespace fs = std::filesystem;
namespace process = platform::process;
using namespace std::chrono_literals;
using ChildProcess = tamsel::testing::ProgramProcess;
using tamsel::testing::read_file;
using tamsel::testing::ScopedEnv;
using tamsel::testing::ScopedTamselHome;
using tamsel::testing::TempDir;
using tamsel::testing::write_file;
using testing::geometry;
using testing::near;
using testing::Shot;
using testing::VirtualDisplay;
using testing::Window;

// Window already derives from ::testing::Test, so only the parameter interface is added here;
// TestWithParam would bring in a second Test base.
class Themes : public Window, public ::testing::WithParamInterface<const char*> {};

TEST_P(Themes, TheEmptyOverviewWearsTheTheme) {
  const std::string id = GetParam();
  // Has to be written before the program starts. Without has_launched_before this would count as a
  // very first start, which turns the background watcher on.
  write_file(config_.path() / "tamsel-gui" / "config.json",
             "{\"theme_id\": \"" + id + "\", \"has_launched_before\": true}");
  ChildProcess gui(testing::kGui, {});
  auto window = testing::wait_for_window("Quaverlyn");
  ASSERT_TRUE(window.has_value()) << gui.err();
  auto g = geometry(*window);
  ASSERT_TRUE(g.has_value());
  // The probe positions below are worked out for exactly this size.
  EXPECT_EQ(g->width, 1080);
  EXPECT_EQ(g->height, 748);

  const Palette p = theme::resolve_palette(theme::builtin_themes(), id);
  struct Probe {
    const char* where;
    int x;
    int y;
    Color want;
  };
  // Tints are painted over the bar or panel under them.
  using testing::over;
  // Positions are relative to the window; its place on the display is added when a pixel is read.
  // The toggle's x comes to 956, counted back from the right edge. Its tint in tape-room, for red:
  // accent 236 faded by 0.14 is 33 with alpha 36, and over the header's 25 that gives 33 + 25 *
  // 219 / 255 = 54.
  const Probe probes[] = {
      {"header", 700, 6, p.header},
      {"header, right of the brand", 600, 50, p.header},
      {"footer", 200, 748 - 4, p.warn},
      {"footer, right end", 1070, 748 - 20, p.warn},
      {"side panel", 120, 300, p.sidebar},
      {"side panel's rule", 235, 400, over(fade(p.ink, p.divider), p.sidebar)},
      {"central area", 700, 400, p.ground},
      {"overview toggle, active", 1080 - 20 - 32 - 12 - 32 - 12 - 16, 31,
       over(fade(p.accent, 0.14), p.header)},
  };
  // The first frames may still be on their way: look again until the picture settles.
  std::optional<Shot> shot;
  // Reads `shot` without checking it, so it may only be called once a screenshot has been taken.
  auto all_match = [&] {
    for (const auto& probe : probes) {
      if (!near(shot->at(g->x + probe.x, g->y + probe.y), probe.want, 3)) return false;
    }
    return true;
  };
  // Running out of attempts is not a failure by itself: the last screenshot is judged by the loop
  // below, which names each probe that is off and the colours it got and wanted.
  for (int attempt = 0; attempt < 50; ++attempt) {
    shot = testing::screenshot(display_.name(), work_.path(), keep("overview-" + id));
    ASSERT_TRUE(shot.has_value());
    if (all_match()) break;
    std::this_thread::sleep_for(100ms);
  }
  for (const auto& probe : probes) {
    const Color got = shot->at(g->x + probe.x, g->y + probe.y);
    EXPECT_TRUE(near(got, probe.want, 3))
        << probe.where << ": got " << int(got.r) << "," << int(got.g) << "," << int(got.b) << " want "
        << int(probe.want.r) << "," << int(probe.want.g) << "," << int(probe.want.b);
  }
  // The footer's white text is there.
  bool white = false;
  // Glyph positions are not known exactly, so one row through the text is scanned until a single
  // pixel is near white.
  for (int x = 400; x < 680 && !white; ++x) white = near(shot->at(g->x + x, g->y + 748 - 12), kWhite, 40);
  EXPECT_TRUE(white) << "the footer's release line";

  gui.signal(SIGTERM);
  EXPECT_EQ(gui.wait(20s), 0) << gui.err();
}

INSTANTIATE_TEST_SUITE_P(All, Themes,
                         ::testing::Values("tape-room", "studio-white", "console", "midnight", "patch-bay",
                                           "acetate"),
                         [](const auto& param) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, so "tape-room" becomes "tape_room"; GetParam() still returns
                           // the id with its hyphen.
                           std::string name = param.param;
                           for (auto& c : name) c = c == '-' ? '_' : c;
                           return name;
                         });

TEST(NoDisplay, TheProgramSaysWhyAndEndsWithStatusOne) {
  // Both variables have to go, or a desktop session running the tests could still offer the
  // program a display.
  ScopedEnv display("DISPLAY", nullptr);
  ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
  TempDir config;
  ScopedEnv xdg("XDG_CONFIG_HOME", config.path().string());
  ScopedTamselHome home;
  ChildProcess gui(testing::kGui, {});
  ASSERT_EQ(gui.wait(30s), 1);
  const std::string err = gui.err();
  EXPECT_EQ(err.rfind("Error: ", 0), 0u) << err;
  EXPECT_EQ(err.back(), '\n');
  EXPECT_FALSE(fs::exists(config.path() / "tamsel-gui" / "config.json")) << "nothing is written";
}

// Ends every running `program` whose store root is `home` (found through /proc), waiting for each.
void end_programs_of_store(const fs::path& program, const fs::path& home) {
  // `program` is compared with the target of /proc/<pid>/exe, which the kernel gives as an
  // absolute path with links resolved, so it must be passed in that form.
  const std::string wanted = "TAMSEL_HOME=" + home.string();
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    // Only the all-digit entries of /proc are processes; this also makes the stoi below valid.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process that has ended or belongs to someone else gives an error and an empty path, which
    // does not match, so it is passed over instead of throwing.
    if (fs::read_symlink(entry.path() / "exe", ec) != program) continue;
    std::ifstream in(entry.path() / "environ", std::ios::binary);
    // The entries of environ are separated by NUL bytes. One more in front lets the first variable
    // match like the others, and searching with a NUL on both sides keeps a store at /tmp/a from
    // matching /tmp/ab.
    const std::string env = std::string(1, '\0') + std::string((std::istreambuf_iterator<char>(in)),
                                                               std::istreambuf_iterator<char>());
    if (env.find(std::string(1, '\0') + wanted + std::string(1, '\0')) == std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    (void)process::terminate(pid, 10s);
  }
}

// The very first start turns the watcher on with the tamsel-daemon beside the program, starts the
// tray beside it, and writes the settings and the theme file. What it started is stopped again.
class FirstRun : public Window {
 protected:
  // Runs before the fixture's members are destroyed, so the store root and the environment that
  // lead to the watcher and the tray are still in place.
  void TearDown() override {
    // GoogleTest calls TearDown even when SetUp skipped the test; without a display nothing was
    // started.
    if (display_.name().empty()) return;
    (void)process::run(fs::path(TAMSEL_BIN_DIR) / "tamsel-daemon", {"uninstall"});
    end_programs_of_store(fs::path(TAMSEL_BIN_DIR) / "tamsel-tray", home_.path());
  }
};

TEST_F(FirstRun, TurnsTheWatcherOnAndIsAFirstRunOnlyOnce) {
  {
    // No config.json has been written, which is what makes this a first start. The inner scope
    // ends this process object before the program is started again.
    ChildProcess gui(testing::kGui, {});
    ASSERT_TRUE(testing::wait_for_window("Quaverlyn").has_value()) << gui.err();
    const fs::path folder = config_.path() / "tamsel-gui";
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    bool answered = false;
    while (!answered && std::chrono::steady_clock::now() < deadline) {
      answered = ops::daemon_client::request_status().ok();
      if (!answered) std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(answered) << "a watcher answers for this store root";
    // Which of the two exists depends on how the watcher was installed on this machine.
    EXPECT_TRUE(fs::exists(config_.path() / "autostart" / "tamsel-daemon.desktop") ||
                fs::exists(config_.path() / "systemd" / "user" / "tamsel-daemon.service"));
    EXPECT_NE(read_file(folder / "config.json").find("\"has_launched_before\": true"), std::string::npos);
    EXPECT_EQ(read_file(folder / "themes.toml"), std::string(theme::builtin_themes_text()));
    // The notice "Background watcher turned on." shows as a banner: look once the window is drawn.
    const Palette p = theme::resolve_palette(theme::builtin_themes(), "tape-room");
    // Matching pixels only end the wait early, so that the kept screenshot shows a drawn window;
    // running out of attempts fails nothing.
    for (int attempt = 0; attempt < 50; ++attempt) {
      auto shot = testing::screenshot(display_.name(), work_.path(), keep("first-run"));
      ASSERT_TRUE(shot.has_value());
      if (near(shot->at(700, 6), p.header) && near(shot->at(700, 400), p.ground)) break;
      std::this_thread::sleep_for(100ms);
    }
    gui.signal(SIGTERM);
    EXPECT_EQ(gui.wait(20s), 0) << gui.err();
  }
  // Stopped, then started again: no second install.
  ASSERT_TRUE(process::run(fs::path(TAMSEL_BIN_DIR) / "tamsel-daemon", {"uninstall"}).ok());
  // If a watcher still answered here, the check after the second start would say nothing about a
  // new install.
  ASSERT_FALSE(ops::daemon_client::request_status().ok());
  // Same settings folder as before, so the program now finds has_launched_before set to true.
  ChildProcess again(testing::kGui, {});
  ASSERT_TRUE(testing::wait_for_window("Quaverlyn").has_value()) << again.err();
  // There is no event to wait for when nothing should happen, so an unwanted install is given two
  // seconds to show itself.
  std::this_thread::sleep_for(2s);
  EXPECT_FALSE(ops::daemon_client::request_status().ok()) << "no watcher was installed the second time";
  again.signal(SIGTERM);
  EXPECT_EQ(again.wait(20s), 0) << again.err();
}

}  // namespace
}  // namespace tamsel::gui
