// The watcher program watching real sessions: status over the control socket, an automatic take,
// a rescan that picks up a new session, and the stop.
#include <gtest/gtest.h>

#include "daemon_process.hpp"
#include "tamsel/core/store.hpp"
#include "tamsel/ops/watcher/daemon_client.hpp"
#include "tamsel/platform/process.hpp"
#include "tamsel/testing/checkpoint_policy.hpp"
#include "tamsel/testing/temp_dir.hpp"

namespace tamsel::daemon {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::kDaemon;
using testing::wait_for_watcher;
namespace daemon_client = ops::daemon_client;

// A registered session whose policy asks for automatic watching.
std::string watched_session(const std::filesystem::path& folder, std::optional<std::string> title) {
  auto made = core::store::init_project(folder, "Ada", std::move(title), false);
  EXPECT_TRUE(made.ok()) << (made.ok() ? "" : made.error().chain());
  if (!made.ok()) return "";
  EXPECT_TRUE(tamsel::testing::set_checkpoint_mode(folder, "event_triggered").ok());
  return made->work_id;
}

// The watcher's report on `work_id`, once `ready` holds for it (or after the time limit).
template <typename Ready>
std::optional<ops::ProjectStatus> wait_for_status(const std::string& work_id, Ready ready,
                                                  std::chrono::seconds limit = 60s) {
  std::optional<ops::ProjectStatus> last;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto status = daemon_client::request_status(); status.ok()) {
      for (const auto& p : *status) {
        if (p.work_id == work_id) last = p;
      }
      if (last && ready(*last)) return last;
    }
    std::this_thread::sleep_for(100ms);
  }
  return last;
}

// Waits until the watcher's standard output holds `text`.
bool wait_for_output(const ChildProcess& daemon, const std::string& text, std::chrono::seconds limit = 60s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (daemon.out().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

TEST(WatcherEndToEnd, WatchesSignsRescansAndStops) {
  tamsel::testing::ScopedTamselHome home;
  tamsel::testing::TempDir music;
  const auto song = music / "Night Drive";
  const std::string first = watched_session(song, std::string("Night Drive"));
  ASSERT_FALSE(first.empty());

  ChildProcess daemon(kDaemon, {});
  ASSERT_TRUE(wait_for_watcher()) << daemon.err();

  auto seen = wait_for_status(first, [](const ops::ProjectStatus&) { return true; });
  ASSERT_TRUE(seen.has_value()) << daemon.out() << daemon.err();
  EXPECT_EQ(seen->project_path, std::filesystem::absolute(song).string());
  EXPECT_EQ(seen->title, "Night Drive");
  EXPECT_EQ(seen->current_sequence, 0u);
  EXPECT_EQ(seen->last_checkpoint_at, std::nullopt);

  auto report = platform::process::run(kDaemon, {"status"});
  ASSERT_TRUE(report.ok());
  EXPECT_EQ(report->exit_code, 0);
  EXPECT_EQ(report->out, "Night Drive\n  path:            " + seen->project_path + "\n  watching since:  " +
                             seen->watching_since + "\n  checkpoints:     0\n  last checkpoint: none yet\n");

  // A save of the project file becomes a signed take. The session is listed as soon as its watcher
  // is started; saves count from the moment its folder watch is set up.
  ASSERT_TRUE(wait_for_output(daemon, "Watching " + seen->project_path + " for changes to")) << daemon.out();
  tamsel::testing::write_file(song / "night drive.rpp", "<REAPER_PROJECT 0.1 \"7.0\"\n>\n");
  auto signed_take =
      wait_for_status(first, [](const ops::ProjectStatus& p) { return p.current_sequence >= 1; });
  ASSERT_TRUE(signed_take.has_value());
  EXPECT_EQ(signed_take->current_sequence, 1u) << daemon.out() << daemon.err();
  // The time of the newest ledger entry.
  auto opened = core::store::open_project(song);
  ASSERT_TRUE(opened.ok());
  ASSERT_FALSE(opened->entries.empty());
  EXPECT_EQ(signed_take->last_checkpoint_at, opened->entries.back().timestamp_local);

  // A session registered after the start is watched once the watcher is asked to rescan.
  const auto other = music / "Second Song";
  const std::string second = watched_session(other, std::nullopt);
  ASSERT_TRUE(daemon_client::request_rescan().ok());
  auto picked_up = wait_for_status(
      second, [](const ops::ProjectStatus&) { return true; }, 20s);
  ASSERT_TRUE(picked_up.has_value()) << daemon.out() << daemon.err();
  EXPECT_EQ(picked_up->title, "Second Song");

  auto start = std::chrono::steady_clock::now();
  daemon.signal(SIGINT);
  auto code = daemon.wait(20s);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0) << daemon.err();
  EXPECT_LT(took, 1s);
  const std::string out = daemon.out();
  EXPECT_EQ(out.rfind("tamsel-daemon starting", 0), 0u) << out;
  EXPECT_EQ(out.substr(out.size() - 9), "Stopped.\n") << out;
}

}  // namespace
}  // namespace tamsel::daemon
