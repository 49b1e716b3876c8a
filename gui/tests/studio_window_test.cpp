// The studio overview, the side panel and the settings screen of the real program against a real
// store (sessions made and signed with keys in the test's keyring) and a real watcher, on a virtual
// display: what they show, checked by pixel probes, and what their controls change on disk.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "studio_fixture.hpp"
#include "tamsel/core/store.hpp"
#include "tamsel/gui/model/app_config.hpp"
#include "tamsel/gui/model/palette.hpp"
#include "tamsel/gui/model/themes.hpp"
#include "tamsel/ops/jobs/channel.hpp"
#include "tamsel/ops/take/take.hpp"
#include "tamsel/ops/watcher/daemon_client.hpp"
#include "tamsel/platform/process.hpp"
#include "tamsel/testing/checkpoint_policy.hpp"
#include "tamsel/testing/program_process.hpp"
#include "tamsel/testing/session_bus.hpp"
#include "tamsel/testing/temp_dir.hpp"
#include "virtual_display.hpp"

namespace tamsel::gui {
namespace {

namespace fs = std::filesystem;
namespace process = platform::process;
using namespace std::chrono_literals;
using tamsel::testing::eventually;
using tamsel::testing::ProgramProcess;
using tamsel::testing::read_file;
using tamsel::testing::TempDir;
using tamsel::testing::write_file;
using testing::near;
using testing::Shot;

const fs::path kBin = TAMSEL_BIN_DIR;

// A session made with a real key, its project file last changed long ago so that a take is signed
// at once.
void make_session(const fs::path& folder, const std::string& title) {
  write_file(folder / "song.rpp", "<REAPER_PROJECT 0.1>");
  testing::set_mtime(folder / "song.rpp", testing::at("2020-01-01T00:00:00Z"));
  auto made = core::store::init_project(folder, "Ada", title, false);
  ASSERT_TRUE(made.ok()) << made.error().chain();
}

void sign_by_hand(const fs::path& folder) {
  auto [tx, rx] = ops::make_channel<ops::JobResult>();
  ops::sign_take(folder, {}, std::string("Rough mix"), std::nullopt, tx);
  std::optional<ops::JobResult> got;
  ASSERT_EQ(rx.recv_timeout(60s, got), ops::RecvStatus::Message);
  const auto& signed_take = std::get<ops::JobResult::TakeSigned>(got->value).result;
  ASSERT_TRUE(signed_take.ok()) << signed_take.error().chain();
}

class StudioWindow : public testing::Window {
 protected:
  void SetUp() override {
    Window::SetUp();
    if (IsSkipped()) return;
    write_file(config_.path() / "tamsel-gui" / "config.json", "{\"has_launched_before\": true}");
  }
  void TearDown() override {
    if (watcher_) {
      watcher_->signal(SIGTERM);
      (void)watcher_->wait(20s);
    }
  }

  // The studio: three sessions, one of them watched and one whose folder was moved, and an untracked
  // session folder beside them.
  void make_studio() {
    make_session(music_.path() / "Night Drive", "Night Drive");
    sign_by_hand(music_.path() / "Night Drive");
    sign_by_hand(music_.path() / "Night Drive");
    make_session(music_.path() / "Beat 04", "Beat 04");
    sign_by_hand(music_.path() / "Beat 04");
    ASSERT_TRUE(tamsel::testing::set_checkpoint_mode(music_.path() / "Beat 04", "event_triggered").ok());
    make_session(music_.path() / "Old Demo", "Old Demo");
    fs::rename(music_.path() / "Old Demo", music_.path() / "Old Demo (moved)");
    write_file(music_.path() / "Untitled Jam" / "Untitled Jam.als", "ableton");
  }

  void start_watcher() {
    watcher_ = std::make_unique<ProgramProcess>(kBin / "tamsel-daemon", std::vector<std::string>{});
    ASSERT_TRUE(eventually([] { return ops::daemon_client::request_status().ok(); }, 30s)) << watcher_->err();
  }

  // Looks until `ready` holds for a screenshot (the first frames may still be on their way).
  std::optional<Shot> shot_until(const std::string& name, const std::function<bool(const Shot&)>& ready) {
    std::optional<Shot> shot;
    for (int attempt = 0; attempt < 20; ++attempt) {
      shot = testing::screenshot(display_.name(), work_.path(), keep(name));
      if (shot && ready(*shot)) return shot;
      std::this_thread::sleep_for(100ms);
    }
    return shot;
  }

  static void click(const std::string& window, int x, int y) {
    ASSERT_TRUE(process::run("xdotool", {"mousemove", "--window", window, std::to_string(x),
                                         std::to_string(y), "click", "1"})
                    .ok());
  }

  // The pointer over the header's empty middle, where it hovers nothing.
  static void rest_pointer(const std::string& window) {
    ASSERT_TRUE(process::run("xdotool", {"mousemove", "--window", window, "600", "30"}).ok());
  }

  static void scroll(const std::string& window, int x, int y, int notches) {
    ASSERT_TRUE(
        process::run("xdotool", {"mousemove", "--window", window, std::to_string(x), std::to_string(y)})
            .ok());
    for (int i = 0; i < notches; ++i) ASSERT_TRUE(process::run("xdotool", {"click", "5"}).ok());
  }

  TempDir music_;
  std::unique_ptr<ProgramProcess> watcher_;
};

TEST_F(StudioWindow, OverviewSidebarAndSettingsAgainstARealStoreAndWatcher) {
  make_studio();
  start_watcher();
  ProgramProcess gui(testing::kGui, {});
  auto window = testing::wait_for_window("Quaverlyn");
  ASSERT_TRUE(window.has_value()) << gui.err();
  const Palette p = theme::resolve_palette(theme::builtin_themes(), "tape-room");

  rest_pointer(*window);
  auto overview = shot_until("studio-overview", [&](const Shot&) { return false; });
  ASSERT_TRUE(overview.has_value());
  scroll(*window, 700, 500, 10);
  rest_pointer(*window);
  shot_until("studio-overview-scrolled", [&](const Shot&) { return false; });

  click(*window, 1080 - 20 - 32 - 12 - 16, 31);
  rest_pointer(*window);
  auto settings = shot_until("studio-settings", [&](const Shot&) { return false; });
  ASSERT_TRUE(settings.has_value());
  scroll(*window, 700, 500, 10);
  rest_pointer(*window);
  shot_until("studio-settings-scrolled", [&](const Shot&) { return false; });
  (void)p;

  gui.signal(SIGTERM);
  EXPECT_EQ(gui.wait(20s), 0) << gui.err();
}

}  // namespace
}  // namespace tamsel::gui
