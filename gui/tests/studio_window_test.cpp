// The studio overview, the side panel and the settings screen of the real program against a real
// store (sessions made and signed with keys in the test's keyring) and a real watcher, on a virtual
// display: what they show, checked by pixel probes, and what their controls change on disk.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "studio_fixture.hpp"
#include "tamsel/core/registry.hpp"
#include "tamsel/core/store.hpp"
#include "tamsel/gui/model/app_config.hpp"
#include "tamsel/gui/model/palette.hpp"
#include "tamsel/gui/model/themes.hpp"
#include "tamsel/ops/jobs/channel.hpp"
#include "tamsel/ops/take/take.hpp"
#include "tamsel/ops/watcher/daemon_client.hpp"
#include "tamsel/platform/process.hpp"
#include "tamsel/testing/checkpoint_policy.hpp"
#include "tamsel/testing/keyring.hpp"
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
using testing::over;
using testing::Shot;

const fs::path kBin = TAMSEL_BIN_DIR;

// A session made with a real key, its project file last changed long ago so that a take is signed
// at once.
void make_session(const fs::path& folder, const std::string& title) {
  write_file(folder / "song.rpp", "<REAPER_PROJECT 0.1>");
  testing::set_mtime(folder / "song.rpp", testing::at("2020-01-01T00:00:00Z"));
  auto made = core::store::init_project(tamsel::testing::keyring(), folder, "Ada", title, false);
  ASSERT_TRUE(made.ok()) << made.error().chain();
}

void sign_by_hand(const fs::path& folder) {
  const auto signed_take =
      ops::sign_take(ops::Signing{tamsel::testing::keyring(), tamsel::testing::known_ledgers()}, folder,
                     {.notes = "Rough mix"});
  ASSERT_TRUE(signed_take.ok()) << signed_take.error().chain();
}

// Whether some pixel of the rectangle [x0, x1] x [y0, y1] of the window is `want`.
bool any_pixel(const Shot& shot, const testing::Geometry& g, int x0, int y0, int x1, int y1, Color want,
               int tolerance = 3) {
  for (int y = y0; y <= y1; ++y) {
    for (int x = x0; x <= x1; ++x) {
      if (near(shot.at(g.x + x, g.y + y), want, tolerance)) return true;
    }
  }
  return false;
}

class StudioWindow : public testing::Window {
 protected:
  void SetUp() override {
    Window::SetUp();
    if (IsSkipped()) return;
    write_file(config_.path() / "tamsel-gui" / "config.json", "{\"has_launched_before\": true}");
  }
  void TearDown() override {
    if (IsSkipped()) return;
    // What the program said, and whether it still ran, when a step did not come.
    if (HasFailure() && gui_) {
      const bool running = !gui_->wait(std::chrono::milliseconds(0)).has_value();
      ADD_FAILURE() << "tamsel-gui " << (running ? "was still running" : "had ended") << "; its errors:\n"
                    << gui_->err();
    }
    (void)process::run(kBin / "tamsel-daemon", {"uninstall"});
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

  // The watcher as the application installs it.
  static void install_watcher() {
    auto installed = process::run(kBin / "tamsel-daemon", {"install"});
    ASSERT_TRUE(installed.ok() && installed->succeeded()) << (installed.ok() ? installed->err : "");
    ASSERT_TRUE(eventually([] { return ops::daemon_client::request_status().ok(); }, 30s));
  }

  // Starts the program and waits for its window; the pointer rests where it hovers nothing.
  void start_gui() {
    gui_.emplace(testing::kGui, std::vector<std::string>{});
    auto window = testing::wait_for_window("Quaverlyn");
    ASSERT_TRUE(window.has_value()) << gui_->err();
    window_ = *window;
    auto g = testing::geometry(window_);
    ASSERT_TRUE(g.has_value());
    g_ = *g;
    rest_pointer(window_);
  }

  // Screenshots until `ready` holds for one (the window draws a little later than asked), for a
  // minute at most however slow the machine is.
  std::optional<Shot> shot_until(const std::string& name, const std::function<bool(const Shot&)>& ready) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    std::optional<Shot> shot;
    do {
      shot = testing::screenshot(display_.name(), work_.path(), keep(name));
      if (shot && ready(*shot)) return shot;
      std::this_thread::sleep_for(100ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return shot;
  }

  // Screenshots until the window differs from `before` and two shots in a row are the same: what
  // was asked of it (a scroll) has been drawn and has come to rest.
  std::optional<Shot> shot_changed_and_settled(const std::string& name, const std::optional<Shot>& before) {
    std::optional<Shot> last;
    bool settled = false;
    auto shot = shot_until(name, [&](const Shot& s) {
      settled = last && last->rgb == s.rgb && !(before && before->rgb == s.rgb);
      last = s;
      return settled;
    });
    return settled ? shot : std::nullopt;
  }

  std::optional<Shot> shot_now(const std::string& name) {
    return testing::screenshot(display_.name(), work_.path(), keep(name));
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

  static void scroll_to_end(const std::string& window) {
    ASSERT_TRUE(process::run("xdotool", {"mousemove", "--window", window, "700", "500"}).ok());
    for (int i = 0; i < 12; ++i) ASSERT_TRUE(process::run("xdotool", {"click", "5"}).ok());
  }

  fs::path settings_file() const { return config_.path() / "tamsel-gui" / "config.json"; }

  TempDir music_;
  const Palette p_ = theme::resolve_palette(theme::builtin_themes(), "tape-room");
  std::optional<ProgramProcess> gui_;
  std::string window_;
  testing::Geometry g_;
};

TEST_F(StudioWindow, OverviewSidebarAndSettingsAgainstARealStoreAndWatcher) {
  make_studio();
  install_watcher();
  ASSERT_NO_FATAL_FAILURE(start_gui());
  ProgramProcess& gui = *gui_;
  const auto window = std::optional<std::string>(window_);
  const auto g = std::optional<testing::Geometry>(g_);
  const Palette& p = p_;

  // The overview in two columns: five items (one urgent), the storage card's rule in the side column,
  // and the watcher running.
  const Color rule = over(fade(p.ink, p.divider), p.ground);
  auto two_columns = [&](const Shot& s) {
    for (int y = 240; y < 320; ++y) {
      if (near(s.at(g->x + 760, g->y + y), rule) && near(s.at(g->x + 1040, g->y + y), rule) &&
          near(s.at(g->x + 740, g->y + y), p.ground))
        return true;
    }
    return false;
  };
  auto overview = shot_until("studio-overview", [&](const Shot& s) {
    return two_columns(s) && any_pixel(s, *g, 754, 560, 830, 700, p.accent, 8);
  });
  ASSERT_TRUE(overview.has_value());
  EXPECT_TRUE(two_columns(*overview)) << "the side column's storage card";
  EXPECT_TRUE(any_pixel(*overview, *g, 666, 183, 720, 207, p.warn, 8))
      << "NEEDS ATTENTION in the warn colour";
  EXPECT_TRUE(any_pixel(*overview, *g, 754, 560, 830, 700, p.accent, 8)) << "the watcher reads Running";
  EXPECT_TRUE(any_pixel(*overview, *g, 16, 234, 120, 250, over(p.warn, p.sidebar), 40))
      << "the moved session's row warns";
  EXPECT_FALSE(any_pixel(*overview, *g, 16, 142, 120, 156, p.warn, 40)) << "the others do not";

  // "Ignore" on the untracked folder (the last found row, at the end of the page): saved for good.
  const auto top = shot_now("studio-overview-top");
  scroll_to_end(*window);
  rest_pointer(*window);
  ASSERT_TRUE(shot_changed_and_settled("studio-overview-end", top).has_value());
  click(*window, 568, 664);
  ASSERT_TRUE(eventually([&] {
    return read_file(settings_file()).find((music_.path() / "Untitled Jam").string()) != std::string::npos;
  }));

  // A session row opens its page and is marked.
  click(*window, 118, 140);
  rest_pointer(*window);
  auto page = shot_until("studio-session-selected",
                         [&](const Shot& s) { return near(s.at(g->x + 1, g->y + 140), p.accent, 8); });
  ASSERT_TRUE(page.has_value());
  EXPECT_TRUE(near(page->at(g->x + 120, g->y + 122), over(fade(p.accent, 0.10), p.sidebar), 4));

  // Settings: the theme in force is marked; picking another applies and saves it.
  click(*window, 1080 - 20 - 32 - 12 - 16, 31);
  rest_pointer(*window);
  auto settings = shot_until("studio-settings",
                             [&](const Shot& s) { return near(s.at(g->x + 271, g->y + 250), p.accent, 8); });
  ASSERT_TRUE(settings.has_value());
  ASSERT_TRUE(near(settings->at(g->x + 271, g->y + 250), p.accent, 8)) << "the current card's stripe";
  click(*window, 700, 350);
  const Palette white = theme::resolve_palette(theme::builtin_themes(), "studio-white");
  rest_pointer(*window);
  auto lighter = shot_until("studio-settings-white",
                            [&](const Shot& s) { return near(s.at(g->x + 700, g->y + 6), white.header); });
  ASSERT_TRUE(lighter.has_value());
  ASSERT_TRUE(near(lighter->at(g->x + 700, g->y + 6), white.header));
  EXPECT_NE(read_file(settings_file()).find("\"theme_id\": \"studio-white\""), std::string::npos);

  // The interval reaches the watched session through the real operation.
  const auto settings_top = shot_now("studio-settings-top");
  scroll_to_end(*window);
  rest_pointer(*window);
  ASSERT_TRUE(shot_changed_and_settled("studio-settings-behaviour", settings_top).has_value());
  click(*window, 463, 532);
  const auto beat = core::store::open_project(music_.path() / "Beat 04");
  ASSERT_TRUE(beat.ok());
  EXPECT_TRUE(eventually([&] {
    auto c = core::store::load_config(beat->paths.config_path);
    return c.ok() && c->checkpoint_policy.collapse_window_minutes == 1440u;
  }));
  EXPECT_NE(read_file(settings_file()).find("\"default_checkpoint_interval_minutes\": 1440"),
            std::string::npos);

  // The watcher's checkbox turns it off for real, and on again; it shows each state once the
  // watcher has been asked anew.
  auto ticked = [&](const Shot& s) { return any_pixel(s, *g, 274, 456, 288, 470, white.ink, 40); };
  // The settings toggle again clears the outcome line above the page, which moves it down.
  auto banner = [&](const Shot& s) { return any_pixel(s, *g, 244, 72, 600, 86, white.accent, 8); };
  auto settings_again = [&] {
    ASSERT_TRUE(shot_until("studio-settings-outcome", banner).has_value()) << "the operation's outcome";
    click(*window, 1080 - 20 - 32 - 12 - 16, 31);
    rest_pointer(*window);
  };
  settings_again();
  ASSERT_TRUE(shot_until("studio-settings-watcher", ticked).has_value());
  click(*window, 281, 463);
  EXPECT_TRUE(eventually([] { return !ops::daemon_client::request_status().ok(); }, 30s));
  settings_again();
  auto off = shot_until("studio-settings-watcher-off", [&](const Shot& s) { return !ticked(s); });
  ASSERT_TRUE(off.has_value());
  EXPECT_FALSE(ticked(*off));
  click(*window, 281, 463);
  EXPECT_TRUE(eventually([] { return ops::daemon_client::request_status().ok(); }, 30s));
  settings_again();
  auto on = shot_until("studio-settings-watcher-on", ticked);
  ASSERT_TRUE(on.has_value());
  EXPECT_TRUE(ticked(*on));

  gui.signal(SIGTERM);
  EXPECT_EQ(gui.wait(20s), 0) << gui.err();
}

// A registry that does not read, in the real window: cut short, then a FIFO in its place, it is the
// overview's problem card (its 3 px warn bar) and the side panel's warning in place of the rows;
// mended, the session's row is back and the card gone. Nothing writes over the file meanwhile.
TEST_F(StudioWindow, AnUnreadableRegistryIsAProblemUntilItReadsAgain) {
  make_session(music_.path() / "Night Drive", "Night Drive");
  const fs::path registry = core::registry::registry_path().value();
  const std::string sound = read_file(registry);
  const std::string cut = sound.substr(0, sound.size() / 2);
  write_file(registry, cut);
  ASSERT_NO_FATAL_FAILURE(start_gui());
  ProgramProcess& gui = *gui_;
  const auto window = std::optional<std::string>(window_);
  const auto g = std::optional<testing::Geometry>(g_);
  const Palette& p = p_;

  // The card's bar down its left edge, where the overview's content starts, under the heading.
  auto card = [&](const Shot& s) {
    int run = 0;
    for (int y = 130; y < 220 && run < 20; ++y)
      run = near(s.at(g->x + 271, g->y + y), p.warn, 8) ? run + 1 : 0;
    return run >= 20;
  };
  // The side panel's warning, where its first row would be.
  auto side_warning = [&](const Shot& s) {
    return any_pixel(s, *g, 16, 128, 215, 146, over(p.warn, p.sidebar), 40);
  };
  auto problem = [&](const Shot& s) { return card(s) && side_warning(s); };
  auto cut_shot = shot_until("registry-cut-short", problem);
  ASSERT_TRUE(cut_shot.has_value());
  EXPECT_TRUE(card(*cut_shot)) << "the overview's problem card";
  EXPECT_TRUE(side_warning(*cut_shot)) << "the side panel's warning";
  EXPECT_EQ(read_file(registry), cut);

  fs::remove(registry);
  ASSERT_EQ(::mkfifo(registry.c_str(), 0600), 0);
  // The why under the side panel's warning changes with the file.
  auto why_changed = [&](const Shot& s) {
    for (int y = 148; y < 240; ++y) {
      for (int x = 16; x < 215; ++x) {
        if (!near(s.at(g->x + x, g->y + y), cut_shot->at(g->x + x, g->y + y), 8)) return true;
      }
    }
    return false;
  };
  auto fifo_shot = shot_until("registry-fifo", [&](const Shot& s) { return problem(s) && why_changed(s); });
  ASSERT_TRUE(fifo_shot.has_value());
  EXPECT_TRUE(problem(*fifo_shot));
  EXPECT_TRUE(why_changed(*fifo_shot)) << "the FIFO's why";
  EXPECT_TRUE(fs::is_fifo(registry));

  fs::remove(registry);
  write_file(registry, sound);
  auto mended = shot_until("registry-mended", [&](const Shot& s) {
    return !card(s) && !side_warning(s) && any_pixel(s, *g, 16, 118, 215, 136, p.ink, 40);
  });
  ASSERT_TRUE(mended.has_value());
  EXPECT_FALSE(card(*mended));
  EXPECT_FALSE(side_warning(*mended));
  EXPECT_TRUE(any_pixel(*mended, *g, 16, 118, 215, 136, p.ink, 40)) << "the session's row";
  EXPECT_EQ(read_file(registry), sound);

  gui.signal(SIGTERM);
  EXPECT_EQ(gui.wait(20s), 0) << gui.err();
}

// A watcher registered from elsewhere and not running, the last one having failed to start: the
// application re-registers the one beside it and starts it, and the overview's watcher card follows
// at once ("Running", in the accent), without the overview being entered again.
TEST_F(StudioWindow, TheOverviewFollowsTheWatcherTheApplicationStarts) {
  write_file(config_.path() / "autostart" / "tamsel-daemon.desktop",
             "[Desktop Entry]\nType=Application\nName=Tamsel watcher\nExec=/opt/elsewhere/tamsel-daemon\n");
  ops::daemon_client::record_start_failure(Error("failed to start the watcher", {"the disk was full"}));
  ASSERT_FALSE(ops::daemon_client::request_status().ok());
  ASSERT_NO_FATAL_FAILURE(start_gui());
  ProgramProcess& gui = *gui_;
  const auto window = std::optional<std::string>(window_);
  const auto g = std::optional<testing::Geometry>(g_);
  const Palette& p = p_;
  EXPECT_TRUE(eventually([] { return ops::daemon_client::request_status().ok(); }, 60s))
      << "the application started the watcher beside it";
  // The card's state line in the side column: the accent of "Running", no warn of "Not running".
  auto running = [&](const Shot& s) {
    return any_pixel(s, *g, 754, 500, 860, 715, p.accent, 8) &&
           !any_pixel(s, *g, 754, 500, 860, 715, p.warn, 8);
  };
  auto shot = shot_until("studio-overview-watcher-started", running);
  ASSERT_TRUE(shot.has_value());
  EXPECT_TRUE(running(*shot)) << "the watcher card still says what it said before the start";
  gui.signal(SIGTERM);
  EXPECT_EQ(gui.wait(20s), 0) << gui.err();
}

}  // namespace
}  // namespace tamsel::gui
