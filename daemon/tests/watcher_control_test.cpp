// The watcher control operations against a real watcher: the polls in this process against the
// control server, and the operations that start tamsel-daemon run from a copy of this test program
// placed beside a copy of tamsel-daemon, as the desktop application is installed.
#include "tamsel/ops/watcher/watcher_control.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <functional>

#include "daemon_process.hpp"
#include "tamsel/core/store.hpp"
#include "tamsel/daemon/ipc.hpp"
#include "tamsel/daemon/service.hpp"
#include "tamsel/platform/process.hpp"
#include "tamsel/platform/user_service.hpp"
#include "tamsel/testing/checkpoint_policy.hpp"
#include "tamsel/testing/environment.hpp"
#include "tamsel/testing/keyring.hpp"
#include "tamsel/testing/temp_dir.hpp"

namespace tamsel::ops {
namespace {

using namespace std::chrono_literals;
namespace process = platform::process;
using tamsel::testing::ScopedEnv;
using tamsel::testing::ScopedTamselHome;
using tamsel::testing::TempDir;
using tamsel::testing::write_script;

ProjectStatus session(std::string work_id, std::optional<std::string> last) {
  return {std::move(work_id), "/m", std::nullopt, "2024-01-01T00:00:00+00:00", 1, std::move(last)};
}

TEST(WatcherSummary, LatestTakeComparedAsInstants) {
  EXPECT_EQ(summarize({}), (WatcherSummary{true, 0, std::nullopt}));
  // 02:30+01:00 is 01:30Z, later than 03:10+02:00 (01:10Z) although its text sorts first.
  EXPECT_EQ(summarize({session("a", "2024-03-31T02:30:00+01:00"), session("b", "2024-03-31T03:10:00+02:00")})
                .last_automatic_take,
            "2024-03-31T02:30:00+01:00");
  EXPECT_EQ(summarize({session("a", "2024-03-31T03:10:00+02:00"), session("b", "2024-03-31T02:30:00+01:00")})
                .last_automatic_take,
            "2024-03-31T02:30:00+01:00");
  // Fractions count; equal instants keep the later entry of the list.
  EXPECT_EQ(
      summarize({session("a", "2024-01-01T10:00:00.5+00:00"), session("b", "2024-01-01T10:00:00.250+00:00")})
          .last_automatic_take,
      "2024-01-01T10:00:00.5+00:00");
  EXPECT_EQ(summarize({session("a", "2024-01-01T11:00:00+01:00"), session("b", "2024-01-01T10:00:00+00:00")})
                .last_automatic_take,
            "2024-01-01T10:00:00+00:00");
  // Sessions without a take are skipped; a text that is no time loses to one that is.
  auto s = summarize({session("a", std::nullopt), session("b", "garbage"),
                      session("c", "2020-01-01T00:00:00Z"), session("d", std::nullopt)});
  EXPECT_EQ(s, (WatcherSummary{true, 4, std::string("2020-01-01T00:00:00Z")}));
  EXPECT_EQ(summarize({session("a", std::nullopt)}), (WatcherSummary{true, 1, std::nullopt}));
}

// A control server with a filled map, in this process.
class ServerWithSessions : public ::testing::Test {
 protected:
  void SetUp() override {
    auto bound = daemon::ipc::bind_control_socket();
    ASSERT_TRUE(bound.ok());
    thread_ = std::thread(daemon::ipc::serve, std::move(*bound), running_.get_token(), sessions_, rescan_);
  }
  void TearDown() override {
    running_.request_stop();
    thread_.join();
  }
  void watch(const std::string& work_id) {
    daemon::WatchedSession s;
    s.project_path = dir_ / work_id;
    std::lock_guard lock(sessions_->mutex);
    sessions_->sessions[work_id] = s;
  }
  ScopedTamselHome home_;
  TempDir dir_;
  std::stop_source running_;
  std::shared_ptr<daemon::WatchedSessions> sessions_ = std::make_shared<daemon::WatchedSessions>();
  std::shared_ptr<daemon::RescanRequests> rescan_ = std::make_shared<daemon::RescanRequests>();
  std::thread thread_;
};

TEST_F(ServerWithSessions, Polls) {
  watch("0b6f2b0e-aaaa-4bbb-8ccc-000000000001");
  watch("0b6f2b0e-aaaa-4bbb-8ccc-000000000002");
  EXPECT_TRUE(poll_watcher_status("0b6f2b0e-aaaa-4bbb-8ccc-000000000002"));
  // Work ids are compared byte for byte.
  EXPECT_FALSE(poll_watcher_status("0B6F2B0E-AAAA-4BBB-8CCC-000000000002"));
  EXPECT_TRUE(query_watcher_status());
  EXPECT_EQ(load_watched_sessions(), (WatcherSummary{true, 2, std::nullopt}));
}

// A session made by the store, with its configuration's checkpoint policy set as given.
std::filesystem::path make_session(const TempDir& dir, const std::string& name, const std::string& mode,
                                   std::optional<std::uint32_t> interval) {
  auto folder = dir / name;
  auto made = core::store::init_project(tamsel::testing::keyring(), folder, "Ada", std::nullopt, true);
  EXPECT_TRUE(made.ok()) << (made.ok() ? "" : made.error().chain());
  auto written = tamsel::testing::set_checkpoint_policy(folder, mode, interval);
  EXPECT_TRUE(written.ok()) << (written.ok() ? "" : written.error().chain());
  return folder;
}

core::CheckpointPolicy policy_of(const std::filesystem::path& folder) {
  auto opened = core::store::open_project(folder);
  EXPECT_TRUE(opened.ok());
  return opened.ok() ? opened->config.checkpoint_policy : core::CheckpointPolicy{};
}

TEST_F(ServerWithSessions, SetAutoWatch) {
  const auto folder = make_session(dir_, "Song", "manual", std::nullopt);
  auto toggle = [&](bool on, std::optional<std::uint32_t> interval) {
    (void)rescan_->take();
    const auto outcome = set_auto_watch(folder, on, interval);
    EXPECT_TRUE(outcome.ok()) << outcome.error().chain();
    if (outcome.ok()) {
      EXPECT_EQ(*outcome, on);
    }
    // The watcher was asked to read the configurations again.
    EXPECT_TRUE(rescan_->pending());
  };
  toggle(true, 1440);
  EXPECT_EQ(policy_of(folder).mode, "event_triggered");
  EXPECT_EQ(policy_of(folder).collapse_window_minutes, 1440u);
  // Off keeps the interval; on without an interval clears it.
  toggle(false, 10080);
  EXPECT_EQ(policy_of(folder).mode, "manual");
  EXPECT_EQ(policy_of(folder).collapse_window_minutes, 1440u);
  toggle(true, std::nullopt);
  EXPECT_EQ(policy_of(folder).mode, "event_triggered");
  EXPECT_EQ(policy_of(folder).collapse_window_minutes, std::nullopt);
  // The rest of the configuration is kept.
  EXPECT_TRUE(core::store::open_project(folder)->config.retention_policy.store_blobs);

  // A folder that is not a session: the store's own error, and no rescan.
  (void)rescan_->take();
  const auto outcome = set_auto_watch(dir_ / "nothing here", true, std::nullopt);
  ASSERT_FALSE(outcome.ok());
  EXPECT_NE(outcome.error().chain().find("is not a tamsel project"), std::string::npos)
      << outcome.error().chain();
  EXPECT_FALSE(rescan_->pending());
}

TEST_F(ServerWithSessions, SetSigningInterval) {
  auto apply = [&](std::optional<std::uint32_t> interval) -> Result<std::uint64_t> {
    (void)rescan_->take();
    return set_signing_interval(interval);
  };
  // Nothing registered, or nothing watched: nothing written and no rescan.
  auto none = apply(1440);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, 0u);
  EXPECT_FALSE(rescan_->pending());
  const auto manual = make_session(dir_, "Manual", "manual", 10);
  const auto first = make_session(dir_, "First", "event_triggered", std::nullopt);
  const auto gone = make_session(dir_, "Gone", "event_triggered", 10);
  const auto hybrid = make_session(dir_, "Hybrid", "hybrid", 10);
  std::filesystem::remove_all(gone);

  auto applied = apply(43200);
  ASSERT_TRUE(applied.ok()) << applied.error().chain();
  EXPECT_EQ(*applied, 2u);
  EXPECT_TRUE(rescan_->pending());
  EXPECT_EQ(policy_of(first).collapse_window_minutes, 43200u);
  EXPECT_EQ(policy_of(hybrid).collapse_window_minutes, 43200u);
  EXPECT_EQ(policy_of(hybrid).mode, "hybrid");
  EXPECT_EQ(policy_of(manual).collapse_window_minutes, 10u);

  auto cleared = apply(std::nullopt);
  ASSERT_TRUE(cleared.ok());
  EXPECT_EQ(policy_of(first).collapse_window_minutes, std::nullopt);

  // An unreadable registry fails the operation with the store's error.
  tamsel::testing::write_file(home_.path() / "registry.json", "{ not json");
  auto broken = apply(1440);
  ASSERT_FALSE(broken.ok());
  EXPECT_NE(broken.error().chain().find("registry"), std::string::npos) << broken.error().chain();
}

TEST(WatcherPolls, NoWatcher) {
  ScopedTamselHome home;
  EXPECT_FALSE(poll_watcher_status("w"));
  EXPECT_FALSE(query_watcher_status());
  EXPECT_EQ(load_watched_sessions(), WatcherSummary{});
  // No watcher answers and none can be installed (this test program has no tamsel-daemon beside it):
  // the launcher's text is the answer.
  const Status got = ensure_watcher_running();
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), Error("Couldn't find tamsel-daemon next to this app."));
  // Nothing to replace when nothing answers; the signal comes all the same.
  (void)check_watcher_version();
}

// Runs the operation named by TAMSEL_TEST_OPERATION and prints its outcome. Only meant to
// run inside a copy of this program beside a copy of tamsel-daemon (see InstalledLayout below).
TEST(WatcherControlDriver, DISABLED_Run) {
  const char* op = std::getenv("TAMSEL_TEST_OPERATION");
  ASSERT_NE(op, nullptr);
  const std::string name = op;
  if (name == "ensure") {
    const Status got = ensure_watcher_running();
    std::printf("RESULT: %s\n", got.ok() ? "yes" : ("no: " + got.error().chain()).c_str());
  } else if (name == "on" || name == "off") {
    const auto toggled = set_watcher_enabled(name == "on");
    if (toggled.ok()) {
      std::printf("RESULT: ok %s\n", *toggled ? "on" : "off");
    } else {
      std::printf("RESULT: error %s\n", toggled.error().chain().c_str());
    }
  } else if (name == "version") {
    (void)check_watcher_version();
    std::printf("RESULT: checked\n");
  }
}

class InstalledLayout : public ::testing::Test {
 protected:
  void SetUp() override {
    if (platform::user_service::user_manager_available()) GTEST_SKIP() << "a user service manager runs here";
    auto self = process::current_executable();
    ASSERT_TRUE(self.ok());
    std::filesystem::copy_file(*self, app_);
    std::filesystem::copy_file(daemon::testing::kDaemon, bin_.path() / "tamsel-daemon");
    // The tray only leaves a mark that it was started.
    write_script(bin_.path() / "tamsel-tray",
                 "echo started >> \"" + (bin_.path() / "tray.log").string() + "\"\n");
  }
  void TearDown() override { (void)daemon::service::stop_running_watcher(10s); }

  std::string run(const std::string& operation) {
    auto out = [&] {
      ScopedEnv op("TAMSEL_TEST_OPERATION", operation);
      return process::run(
          app_, {"--gtest_also_run_disabled_tests", "--gtest_filter=WatcherControlDriver.DISABLED_Run"});
    }();
    EXPECT_TRUE(out.ok());
    if (!out.ok()) return "";
    auto at = out->out.find("RESULT: ");
    EXPECT_NE(at, std::string::npos) << out->out << out->err;
    if (at == std::string::npos) return "";
    return out->out.substr(at + 8, out->out.find('\n', at) - at - 8);
  }
  int tray_starts() {
    // The tray is started detached: give it a moment to leave its mark.
    std::string text;
    for (int i = 0; i < 100; ++i) {
      text = std::filesystem::exists(bin_.path() / "tray.log")
                 ? tamsel::testing::read_file(bin_.path() / "tray.log")
                 : "";
      if (static_cast<int>(std::count(text.begin(), text.end(), '\n')) >= expected_tray_) break;
      std::this_thread::sleep_for(20ms);
    }
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  }

  ScopedTamselHome home_;
  TempDir config_;
  ScopedEnv xdg_{"XDG_CONFIG_HOME", config_.path().string()};
  TempDir bin_;
  std::filesystem::path app_ = bin_.path() / "tamsel-gui";
  int expected_tray_ = 0;
};

TEST_F(InstalledLayout, TurningTheWatcherOnAndOff) {
  // First start: no watcher answers, so it is installed, then the tray is started.
  EXPECT_EQ(run("ensure"), "yes");
  expected_tray_ = 1;
  EXPECT_EQ(tray_starts(), 1);
  auto first = daemon_client::running_watcher_pid();
  ASSERT_TRUE(first.ok() && first->has_value());

  // A watcher answers: nothing is installed, the tray is started again.
  EXPECT_EQ(run("ensure"), "yes");
  expected_tray_ = 2;
  EXPECT_EQ(tray_starts(), 2);
  EXPECT_EQ(*daemon_client::running_watcher_pid(), *first);

  // A watcher of this release is left in place by the version check.
  EXPECT_EQ(run("version"), "checked");
  EXPECT_EQ(*daemon_client::running_watcher_pid(), *first);

  EXPECT_EQ(run("off"), "ok off");
  EXPECT_FALSE(daemon_client::request_version().ok());
  EXPECT_FALSE(std::filesystem::exists(config_.path() / "autostart" / "tamsel-daemon.desktop"));
  EXPECT_EQ(run("on"), "ok on");
  EXPECT_TRUE(daemon_client::request_version().ok());
  // Turning it off twice: the second uninstall has nothing to remove.
  EXPECT_EQ(run("off"), "ok off");
  EXPECT_EQ(run("off"), "error uninstall failed (exit code 1).");
}

TEST_F(InstalledLayout, WatcherOfAnotherVersionIsReplaced) {
  auto python = process::find_program("python3");
  if (!python) GTEST_SKIP() << "python3 is not installed";
  // An older watcher: answers every request with its own version.
  const std::string name = daemon_client::socket_path()->string();
  const char* script = R"(
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.bind(sys.argv[1])
s.listen(8)
print("ready", flush=True)
while True:
    c, _ = s.accept()
    c.recv(4096)
    c.sendall(b'{"Version":{"version":"0.1.9"}}\n')
    c.close()
)";
  auto old = process::start_detached(*python, {"-c", script, name}, {process::DetachedOutput::Discard, {}});
  ASSERT_TRUE(old.ok());
  std::string version;
  for (int i = 0; i < 200 && version.empty(); ++i) {
    auto v = daemon_client::request_version();
    if (v.ok()) version = *v;
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_EQ(version, "0.1.9");
  EXPECT_EQ(run("version"), "checked");
  auto now = daemon_client::request_version();
  ASSERT_TRUE(now.ok());
  EXPECT_EQ(*now, "0.2.0");
}

// The watcher registered from a build folder, then the application installed elsewhere: its start
// moves the registration to the watcher beside it. Installed again over itself, it restarts the
// watcher from the new file. A watcher nobody registered is left alone.
TEST_F(InstalledLayout, WatcherRegisteredElsewhereOrInstalledOverIsReplaced) {
  namespace fs = std::filesystem;
  const auto autostart = config_.path() / "autostart" / "tamsel-daemon.desktop";
  TempDir build;
  const auto old_daemon = build.path() / "bin" / "tamsel-daemon";
  tamsel::testing::copy_program(daemon::testing::kDaemon, old_daemon);
  auto installed = process::run(old_daemon, {"install"});
  ASSERT_TRUE(installed.ok() && installed->exit_code == 0) << installed->err;
  auto first = daemon_client::running_watcher_pid();
  ASSERT_TRUE(first.ok() && first->has_value());

  EXPECT_EQ(run("version"), "checked");
  const auto daemon = bin_.path() / "tamsel-daemon";
  EXPECT_EQ(platform::user_service::registration_starts(daemon), true)
      << tamsel::testing::read_file(autostart);
  auto second = daemon_client::running_watcher_pid();
  ASSERT_TRUE(second.ok() && second->has_value());
  EXPECT_NE(**second, **first);
  auto running = process::running_program(**second);
  ASSERT_TRUE(running.ok());
  EXPECT_EQ(running->path, daemon);
  // The build folder can go now.
  fs::remove_all(build.path() / "bin");
  EXPECT_TRUE(daemon_client::request_version().ok());

  // Installed again: a new file renamed over the one that runs.
  fs::copy_file(daemon::testing::kDaemon, bin_.path() / "daemon.new");
  fs::rename(bin_.path() / "daemon.new", daemon);
  EXPECT_EQ(run("version"), "checked");
  auto third = daemon_client::running_watcher_pid();
  ASSERT_TRUE(third.ok() && third->has_value());
  EXPECT_NE(**third, **second);
  running = process::running_program(**third);
  ASSERT_TRUE(running.ok());
  EXPECT_EQ(running->path, daemon);
  EXPECT_FALSE(running->replaced);
  // Nothing more to do.
  EXPECT_EQ(run("version"), "checked");
  EXPECT_EQ(*daemon_client::running_watcher_pid(), *third);

  // Not registered, started by hand from elsewhere: kept, and nothing is registered.
  ASSERT_EQ(run("off"), "ok off");
  tamsel::testing::copy_program(daemon::testing::kDaemon, old_daemon);
  auto by_hand = process::start_detached(old_daemon, {}, {process::DetachedOutput::Discard, {}});
  ASSERT_TRUE(by_hand.ok());
  std::optional<pid_t> hand;
  for (int i = 0; i < 200 && !hand; ++i) {
    if (auto pid = daemon_client::running_watcher_pid(); pid.ok() && pid->has_value()) hand = **pid;
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_EQ(hand, *by_hand);
  EXPECT_EQ(run("version"), "checked");
  EXPECT_EQ(*daemon_client::running_watcher_pid(), hand);
  EXPECT_FALSE(fs::exists(autostart));
}

// The registration files are read as the store's files are (a FIFO or a huge file there costs
// nothing), and after one re-registration the next start finds everything in line, whichever of
// the unit and the autostart entry is there: it changes nothing and restarts nothing.
TEST_F(InstalledLayout, TheRegistrationCheckSettles) {
  namespace fs = std::filesystem;
  const auto autostart = config_.path() / "autostart" / "tamsel-daemon.desktop";
  const auto unit = config_.path() / "systemd" / "user" / "tamsel-daemon.service";
  const auto wants = config_.path() / "systemd" / "user" / "default.target.wants" / "tamsel-daemon.service";
  ASSERT_EQ(run("ensure"), "yes");
  struct Case {
    std::string what;
    std::function<void()> make;
  };
  auto fifo = [](const fs::path& p) {
    fs::create_directories(p.parent_path());
    fs::remove(p);
    ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
  };
  auto huge = [](const fs::path& p) {
    fs::create_directories(p.parent_path());
    fs::remove(p);
    tamsel::testing::write_file(p, "[Unit]\n");
    fs::resize_file(p, std::uintmax_t{1} << 30);  // sparse: 1 GiB that takes no room
  };
  const std::vector<Case> cases{
      {"a unit left from a desktop with a service manager",
       [&] {
         tamsel::testing::write_file(unit, "[Service]\nExecStart=/opt/old/tamsel-daemon\n");
         fs::create_directories(wants.parent_path());
         fs::create_symlink(unit, wants);
       }},
      {"a FIFO in place of the autostart entry", [&] { fifo(autostart); }},
      {"a huge autostart entry", [&] { huge(autostart); }},
      {"a FIFO in place of the unit", [&] { fifo(unit); }},
      {"a huge unit", [&] { huge(unit); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    EXPECT_EQ(run("version"), "checked");
    auto pid = daemon_client::running_watcher_pid();
    ASSERT_TRUE(pid.ok() && pid->has_value());
    struct stat before {};
    ASSERT_EQ(::lstat(autostart.c_str(), &before), 0);
    EXPECT_TRUE(S_ISREG(before.st_mode));
    EXPECT_FALSE(fs::exists(fs::symlink_status(unit)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(wants)));
    // Settled: the next start changes nothing and restarts nothing.
    for (int start = 0; start < 2; ++start) {
      EXPECT_EQ(run("version"), "checked");
      EXPECT_EQ(*daemon_client::running_watcher_pid(), *pid);
      struct stat after {};
      ASSERT_EQ(::lstat(autostart.c_str(), &after), 0);
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    }
  }
}

TEST_F(InstalledLayout, FailedInstall) {
  // A watcher program whose installation fails.
  std::filesystem::remove(bin_.path() / "tamsel-daemon");
  write_script(bin_.path() / "tamsel-daemon", "echo 'Error: no' >&2\nexit 1\n");
  // The launcher's text comes back with the answer.
  EXPECT_EQ(run("ensure"), "no: install failed (exit code 1).");
  EXPECT_EQ(tray_starts(), 0);
  EXPECT_EQ(run("on"), "error install failed (exit code 1).");
  std::filesystem::remove(bin_.path() / "tamsel-daemon");
  EXPECT_EQ(run("on"), "error Couldn't find tamsel-daemon next to this app.");
}

}  // namespace
}  // namespace tamsel::ops
