// tamsel-tray as a desktop runs it: on a session bus of its own, with stand-ins for the desktop's
// StatusNotifierWatcher and notification server, against a real tamsel-daemon on a temporary store.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "desktop_bus.hpp"
#include "tamsel/core/store.hpp"
#include "tamsel/ops/jobs/channel.hpp"
#include "tamsel/ops/take/take.hpp"
#include "tamsel/ops/watcher/daemon_client.hpp"
#include "tamsel/platform/local_socket.hpp"
#include "tamsel/platform/process.hpp"
#include "tamsel/platform/user_service.hpp"
#include "tamsel/testing/checkpoint_policy.hpp"
#include "tamsel/testing/environment.hpp"
#include "tamsel/testing/keyring.hpp"
#include "tamsel/testing/program_process.hpp"
#include "tamsel/testing/temp_dir.hpp"
#include "tamsel/tray/status_poller.hpp"
#include "tamsel/tray/tray_menu.hpp"

namespace tamsel::tray {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tamsel::testing::ProgramProcess;
using tamsel::testing::ScopedEnv;
using tamsel::testing::ScopedTamselHome;
using tamsel::testing::TempDir;
using testing::eventually;
using testing::ItemWatcher;
using testing::NotificationServer;
using testing::PrivateBus;
using testing::Shown;
using testing::TrayOnBus;

const fs::path kBin = TAMSEL_BIN_DIR;
const fs::path kTray = kBin / "tamsel-tray";
const fs::path kDaemon = kBin / "tamsel-daemon";

// The menu as it reads with no watcher answering: disabled entries in brackets.
const std::vector<std::string> kNoWatcherMenu = {"[No daemon running]",
                                                 "-",
                                                 "Start watching",
                                                 "[Stop watching]",
                                                 "-",
                                                 "Open Quaverlyn",
                                                 "About",
                                                 "-",
                                                 "Quit"};

// The menu while a watcher answers with these status lines.
std::vector<std::string> watching_menu(std::vector<std::string> lines) {
  for (auto& l : lines) l = "[" + l + "]";
  for (const char* e :
       {"-", "[Start watching]", "Stop watching", "-", "Open Quaverlyn", "About", "-", "Quit"}) {
    lines.emplace_back(e);
  }
  return lines;
}

std::string item_name(const ProgramProcess& tray) {
  return fmt::format("org.kde.StatusNotifierItem-{}-1", tray.pid());
}

// A registered session that the watcher signs automatically.
void watched_session(const fs::path& folder, const std::string& title) {
  auto made = core::store::init_project(tamsel::testing::keyring(), folder, "Ada", title, false);
  ASSERT_TRUE(made.ok()) << made.error().chain();
  ASSERT_TRUE(tamsel::testing::set_checkpoint_mode(folder, "event_triggered").ok());
}

// Signs one take of the session by hand, as the desktop application does.
void sign_by_hand(const fs::path& folder) {
  const auto signed_take =
      ops::sign_take(ops::Signing{tamsel::testing::keyring(), tamsel::testing::known_ledgers()}, folder, {});
  ASSERT_TRUE(signed_take.ok()) << signed_take.error().chain();
}

class TrayDesktop : public ::testing::Test {
 protected:
  void TearDown() override {
    // A watcher the test started through the tray.
    if (auto pid = ops::daemon_client::running_watcher_pid(); pid.ok() && pid->has_value()) {
      (void)platform::process::terminate(**pid, 10s);
    }
  }

  // Starts a tray whose session bus is the test's private one.
  std::unique_ptr<ProgramProcess> start_tray(const fs::path& program = kTray) {
    ScopedEnv session_bus("DBUS_SESSION_BUS_ADDRESS", bus_.address());
    return std::make_unique<ProgramProcess>(program, std::vector<std::string>{});
  }

  // Waits until the tray's item is on the bus with this tooltip.
  static bool shows(const TrayOnBus& item, const std::string& tooltip,
                    std::chrono::milliseconds limit = 30s) {
    return eventually([&] { return item.tooltip() == tooltip; }, limit);
  }

  bool toasts_reach(std::size_t n, std::chrono::milliseconds limit = 60s) const {
    return eventually([&] { return notifications_.shown().size() >= n; }, limit);
  }

  std::vector<Shown> toasts() const { return notifications_.shown(); }

  // Chooses Quit: the tray ends with status 0 and its item leaves the bus.
  static void quit(ProgramProcess& tray, const TrayOnBus& item) {
    ASSERT_TRUE(item.click("Quit"));
    auto code = tray.wait(10s);
    ASSERT_TRUE(code.has_value()) << "the tray did not end";
    EXPECT_EQ(*code, 0) << tray.err();
    EXPECT_TRUE(eventually([&] { return !item.on_bus(); }, 5s));
  }

  ScopedTamselHome home_;
  TempDir music_;
  TempDir config_;
  ScopedEnv xdg_config_{"XDG_CONFIG_HOME", config_.path().string()};
  PrivateBus bus_;
  NotificationServer notifications_{bus_};
};

TEST_F(TrayDesktop, FollowsTheWatcherAndAnnouncesEachTakeOnce) {
  ItemWatcher watcher(bus_);
  const auto song = music_ / "Night Drive";
  watched_session(song, "Night Drive");

  auto tray = start_tray();
  TrayOnBus item(bus_, item_name(*tray));
  ASSERT_TRUE(eventually([&] { return watcher.items() == std::vector<std::string>{item.name()}; }))
      << tray->err();
  EXPECT_EQ(item.string_property("Title"), "Quaverlyn");
  EXPECT_EQ(item.string_property("Status"), "Active");

  // The icon: our own image, 256 pixels square, ARGB32 with a transparent corner and the note's
  // cream colour in the middle.
  const auto icon = item.icon();
  ASSERT_EQ(icon.size(), 1u);
  ASSERT_EQ(icon[0].width, 256);
  ASSERT_EQ(icon[0].height, 256);
  ASSERT_EQ(icon[0].argb.size(), 256u * 256u * 4u);
  EXPECT_EQ(icon[0].argb[0], 0);
  const std::size_t centre = (128 * 256 + 128) * 4;
  EXPECT_EQ(std::vector<std::uint8_t>(icon[0].argb.begin() + centre, icon[0].argb.begin() + centre + 4),
            (std::vector<std::uint8_t>{0xFF, 0xF4, 0xE9, 0xD8}));

  ASSERT_TRUE(shows(item, "Tamsel — no daemon running"));
  EXPECT_EQ(item.menu_text(), kNoWatcherMenu);

  auto daemon = std::make_unique<ProgramProcess>(kDaemon, std::vector<std::string>{});
  ASSERT_TRUE(shows(item, "Tamsel — watching 1 project")) << daemon->err();
  EXPECT_EQ(item.menu_text(), watching_menu({"Night Drive — 0 takes"}));
  EXPECT_TRUE(toasts().empty());

  // A save that the watcher signs is announced once.
  ASSERT_TRUE(eventually([&] { return daemon->out().find("for changes to") != std::string::npos; }));
  tamsel::testing::write_file(song / "night drive.rpp", "<REAPER_PROJECT 0.1 \"7.0\"\n>\n");
  ASSERT_TRUE(toasts_reach(1)) << daemon->out() << daemon->err();
  EXPECT_EQ(toasts(), (std::vector<Shown>{{"Quaverlyn", "Night Drive", "Take 1 signed."}}));
  ASSERT_TRUE(eventually([&] { return item.menu_text() == watching_menu({"Night Drive — 1 take"}); }));
  std::this_thread::sleep_for(kStatusPollInterval * 2 + 1s);
  EXPECT_EQ(toasts().size(), 1u);

  // Two takes signed while no watcher answers, then a watcher that starts afresh: one toast for
  // both, with the plural text.
  daemon->signal(SIGINT);
  ASSERT_TRUE(daemon->wait(20s).has_value());
  ASSERT_TRUE(shows(item, "Tamsel — no daemon running"));
  sign_by_hand(song);
  sign_by_hand(song);
  daemon = std::make_unique<ProgramProcess>(kDaemon, std::vector<std::string>{});
  ASSERT_TRUE(toasts_reach(2)) << daemon->err();
  EXPECT_EQ(toasts()[1], (Shown{"Quaverlyn", "Night Drive", "2 new takes signed (now at take 3)."}));
  ASSERT_TRUE(eventually([&] { return item.menu_text() == watching_menu({"Night Drive — 3 takes"}); }));
  std::this_thread::sleep_for(kStatusPollInterval + 1s);
  EXPECT_EQ(toasts().size(), 2u);

  quit(*tray, item);
}

TEST_F(TrayDesktop, StartAndStopRunTheWatcher) {
  if (platform::user_service::user_manager_available()) GTEST_SKIP() << "a user service manager runs here";
  ItemWatcher watcher(bus_);
  auto tray = start_tray();
  TrayOnBus item(bus_, item_name(*tray));
  ASSERT_TRUE(shows(item, "Tamsel — no daemon running")) << tray->err();

  ASSERT_TRUE(item.click("Start watching"));
  ASSERT_TRUE(toasts_reach(1)) << tray->err();
  EXPECT_EQ(toasts()[0],
            (Shown{"Quaverlyn", "Watcher started",
                   "Quaverlyn will keep signing changes to your watched sessions automatically."}));
  EXPECT_TRUE(ops::daemon_client::request_version().ok());
  ASSERT_TRUE(shows(item, "Tamsel — no projects watched"));
  EXPECT_EQ(item.menu_text(), watching_menu({"No projects being watched"}));

  ASSERT_TRUE(item.click("Stop watching"));
  ASSERT_TRUE(toasts_reach(2)) << tray->err();
  EXPECT_EQ(toasts()[1], (Shown{"Quaverlyn", "Watcher stopped",
                                "Sessions won't be signed automatically until you start it again."}));
  EXPECT_FALSE(ops::daemon_client::request_version().ok());
  ASSERT_TRUE(shows(item, "Tamsel — no daemon running"));
  EXPECT_EQ(item.menu_text(), kNoWatcherMenu);

  quit(*tray, item);
}

// A watcher started by hand has no autostart entry: "Stop watching" stops it and says so, without a
// word about an entry there was none of.
TEST_F(TrayDesktop, StopWatchingAWatcherStartedByHandReportsThatItStopped) {
  if (platform::user_service::user_manager_available()) GTEST_SKIP() << "a user service manager runs here";
  ProgramProcess daemon(kDaemon, {});
  auto tray = start_tray();
  TrayOnBus item(bus_, item_name(*tray));
  ASSERT_TRUE(shows(item, "Tamsel — no projects watched")) << tray->err() << daemon.err();

  ASSERT_TRUE(item.click("Stop watching"));
  ASSERT_TRUE(toasts_reach(1)) << tray->err();
  EXPECT_EQ(toasts()[0], (Shown{"Quaverlyn", "Watcher stopped",
                                "Sessions won't be signed automatically until you start it again."}));
  EXPECT_TRUE(daemon.wait(10s).has_value());
  ASSERT_TRUE(shows(item, "Tamsel — no daemon running"));
  EXPECT_EQ(item.menu_text(), kNoWatcherMenu);

  quit(*tray, item);
}

// The tray copied into a folder of its own, beside stand-ins for the other programs.
class TrayBesideStandIns : public TrayDesktop {
 protected:
  void SetUp() override { tamsel::testing::copy_program(kTray, bin_ / "tamsel-tray"); }

  // A tamsel-daemon that notes its arguments and ends, with the status written to `release`,
  // only once that file exists.
  void held_daemon() {
    tamsel::testing::write_script(bin_ / "tamsel-daemon",
                                  fmt::format("echo \"$@\" >> '{0}/calls'\n"
                                              "while [ ! -e '{0}/release' ]; do sleep 0.05; done\n"
                                              "exit \"$(cat '{0}/release')\"\n",
                                              bin_.path().string()));
  }
  std::string calls() const {
    return fs::exists(bin_ / "calls") ? tamsel::testing::read_file(bin_ / "calls") : std::string();
  }

  TempDir bin_;
};

TEST_F(TrayBesideStandIns, StartAndStopAreDisabledWhileOneRuns) {
  held_daemon();
  auto tray = start_tray(bin_ / "tamsel-tray");
  TrayOnBus item(bus_, item_name(*tray));
  ASSERT_TRUE(shows(item, "Tamsel — no daemon running")) << tray->err();

  ASSERT_TRUE(item.click("Start watching"));
  ASSERT_TRUE(eventually([&] { return calls() == "install\n"; }));
  std::vector<std::string> running = kNoWatcherMenu;
  running[2] = "[Start watching]";
  ASSERT_TRUE(eventually([&] { return item.menu_text() == running; }));
  // A click that reaches the disabled item (a panel showing an older menu) starts nothing.
  ASSERT_TRUE(item.click("Start watching"));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(calls(), "install\n");
  EXPECT_TRUE(toasts().empty());

  // The run fails: its toast, and Start can be chosen again.
  tamsel::testing::write_file(bin_ / "release", "1");
  ASSERT_TRUE(toasts_reach(1));
  EXPECT_EQ(toasts()[0], (Shown{"Quaverlyn", "Couldn't start the watcher", "install failed (exit code 1)."}));
  ASSERT_TRUE(eventually([&] { return item.menu_text() == kNoWatcherMenu; }));

  // No watcher program beside the tray.
  fs::remove(bin_ / "tamsel-daemon");
  ASSERT_TRUE(item.click("Start watching"));
  ASSERT_TRUE(toasts_reach(2));
  EXPECT_EQ(toasts()[1], (Shown{"Quaverlyn", "Couldn't start the watcher",
                                "Couldn't find tamsel-daemon next to this app."}));
  EXPECT_EQ(toasts().size(), 2u);

  // Quit while a run waits: the tray ends at once, and no toast follows.
  fs::remove(bin_ / "release");
  held_daemon();
  ASSERT_TRUE(item.click("Start watching"));
  ASSERT_TRUE(eventually([&] { return calls() == "install\ninstall\n"; }));
  quit(*tray, item);
  tamsel::testing::write_file(bin_ / "release", "0");
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(toasts().size(), 2u);
}

TEST_F(TrayBesideStandIns, OpensTheApplicationAndShowsAbout) {
  auto tray = start_tray(bin_ / "tamsel-tray");
  TrayOnBus item(bus_, item_name(*tray));
  ASSERT_TRUE(shows(item, "Tamsel — no daemon running")) << tray->err();

  ASSERT_TRUE(item.click("Open Quaverlyn"));
  ASSERT_TRUE(toasts_reach(1));
  EXPECT_EQ(toasts()[0],
            (Shown{"Quaverlyn", "Couldn't open Quaverlyn", "Couldn't find Quaverlyn to open it."}));

  // The application beside the tray is started without arguments, in the tray's folder, and not
  // waited for.
  tamsel::testing::write_script(
      bin_ / "tamsel-gui",
      fmt::format("echo \"$# $(pwd)\" > '{0}/gui.tmp' && mv '{0}/gui.tmp' '{0}/gui.log'\n",
                  bin_.path().string()));
  ASSERT_TRUE(item.click("Open Quaverlyn"));
  ASSERT_TRUE(eventually([&] { return fs::exists(bin_ / "gui.log"); }));
  EXPECT_EQ(tamsel::testing::read_file(bin_ / "gui.log"), "0 " + fs::current_path().string() + "\n");

  ASSERT_TRUE(item.click("About"));
  ASSERT_TRUE(toasts_reach(2));
  EXPECT_EQ(toasts()[1], (Shown{"Quaverlyn", "Quaverlyn Watcher", about_text()}));
  EXPECT_EQ(toasts().size(), 2u);

  quit(*tray, item);
}

TEST_F(TrayDesktop, OneTrayPerStore) {
  auto first = start_tray();
  TrayOnBus item(bus_, item_name(*first));
  ASSERT_TRUE(shows(item, "Tamsel — no daemon running")) << first->err();

  auto second_tray = start_tray();
  ProgramProcess& second = *second_tray;
  auto code = second.wait(5s);
  ASSERT_TRUE(code.has_value()) << "a second tray kept running";
  EXPECT_EQ(*code, 0);
  EXPECT_EQ(second.err(), "tamsel-tray is already running for the store at " + home_.path().string() +
                              "; this one exits.\n");
  EXPECT_FALSE(TrayOnBus(bus_, item_name(second)).on_bus());
  EXPECT_TRUE(item.on_bus());

  // Once the first has ended, a tray starts again.
  quit(*first, item);
  auto third = start_tray();
  TrayOnBus again(bus_, item_name(*third));
  ASSERT_TRUE(shows(again, "Tamsel — no daemon running")) << third->err();
  quit(*third, again);
}

TEST_F(TrayDesktop, WithoutAStatusNotifierWatcherNotificationsStillShow) {
  const auto song = music_ / "Ballad";
  watched_session(song, "Ballad");
  ProgramProcess daemon(kDaemon, {});
  auto tray = start_tray();
  TrayOnBus item(bus_, item_name(*tray));
  ASSERT_TRUE(eventually([&] {
    return tray->err().find("WARNING: no StatusNotifierWatcher on the session bus") != std::string::npos;
  })) << tray->err();
  ASSERT_TRUE(shows(item, "Tamsel — watching 1 project")) << daemon.err();

  ASSERT_TRUE(eventually([&] { return daemon.out().find("for changes to") != std::string::npos; }));
  tamsel::testing::write_file(song / "ballad.rpp", "<REAPER_PROJECT 0.1 \"7.0\"\n>\n");
  ASSERT_TRUE(toasts_reach(1)) << daemon.out() << daemon.err();
  EXPECT_EQ(toasts()[0], (Shown{"Quaverlyn", "Ballad", "Take 1 signed."}));

  // A watcher that comes later is told about the item.
  ItemWatcher watcher(bus_);
  EXPECT_TRUE(eventually([&] { return watcher.items() == std::vector<std::string>{item.name()}; }));

  quit(*tray, item);
}

TEST_F(TrayDesktop, AWatcherThatNeverAnswersDoesNotHoldTheTray) {
  // Something holds the control socket's name, takes connections and never replies.
  auto socket = ops::daemon_client::socket_path();
  ASSERT_TRUE(socket.ok());
  auto listener = platform::local_socket::Listener::bind(*socket);
  ASSERT_TRUE(listener.ok());
  std::atomic<bool> serving{true};
  std::thread silent([&] {
    std::vector<platform::local_socket::Stream> held;
    while (serving.load()) {
      auto client = listener->accept(100ms);
      if (client.ok() && client->kind == platform::local_socket::AcceptKind::Client) {
        held.push_back(std::move(client->stream));
      }
    }
  });

  const auto start = std::chrono::steady_clock::now();
  auto tray = start_tray();
  TrayOnBus item(bus_, item_name(*tray));
  ASSERT_TRUE(shows(item, "Tamsel — checking daemon…", 5s)) << tray->err();
  // The menu answers while the request waits.
  ASSERT_TRUE(item.click("About"));
  ASSERT_TRUE(toasts_reach(1, 5s));
  EXPECT_EQ(item.tooltip(), "Tamsel — checking daemon…");
  // The request gives up after the client's limit and counts as no watcher.
  ASSERT_TRUE(shows(item, "Tamsel — no daemon running", 30s));
  EXPECT_GE(std::chrono::steady_clock::now() - start, ops::daemon_client::kClientTimeout - 1s);
  EXPECT_EQ(item.menu_text(), kNoWatcherMenu);

  quit(*tray, item);
  serving.store(false);
  silent.join();
}

TEST(TrayProgram, WithoutASessionBusItEndsAtOnce) {
  ScopedTamselHome home;
  TempDir nowhere;
  ScopedEnv session_bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (nowhere / "no-bus").string());
  ProgramProcess tray(kTray, {});
  auto code = tray.wait(10s);
  ASSERT_TRUE(code.has_value()) << "the tray kept running";
  EXPECT_EQ(*code, 1);
  const std::string err = tray.err();
  EXPECT_EQ(err.rfind("failed to create tray icon: failed to connect to the session bus: ", 0), 0u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

}  // namespace
}  // namespace tamsel::tray
