// Ending the tracking of a session while the real watcher program watches it: the operation asks
// the watcher to rescan, so it stops watching at once instead of at its next five-minute pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "daemon_process.hpp"
#include "tamsel/core/keystore.hpp"
#include "tamsel/core/store.hpp"
#include "tamsel/ops/session/stop_tracking.hpp"
#include "tamsel/ops/watcher/daemon_client.hpp"
#include "tamsel/testing/checkpoint_policy.hpp"
#include "tamsel/testing/keyring.hpp"

namespace tamsel::daemon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tamsel::testing::ScopedTamselHome;
using tamsel::testing::TempDir;
using testing::ChildProcess;
using testing::kDaemon;
using testing::wait_for_watcher;

// A session the watcher watches (automatic signing on).
std::string watched_session(const fs::path& folder) {
  fs::create_directories(folder);
  auto made = core::store::init_project(tamsel::testing::keyring(), folder, "Tester", std::nullopt, false);
  EXPECT_TRUE(made.ok()) << made.error().chain();
  if (!made.ok()) return {};
  EXPECT_TRUE(tamsel::testing::set_checkpoint_mode(folder, "event_triggered").ok());
  return made->work_id;
}

bool watching(const std::string& work_id) {
  auto status = ops::daemon_client::request_status();
  if (!status.ok()) return false;
  return std::any_of(status->begin(), status->end(),
                     [&](const ops::ProjectStatus& p) { return p.work_id == work_id; });
}

// How long until the watcher no longer lists `work_id`; gives up after `limit`.
std::chrono::steady_clock::duration time_until_unwatched(const std::string& work_id,
                                                         std::chrono::milliseconds limit) {
  const auto start = std::chrono::steady_clock::now();
  while (watching(work_id) && std::chrono::steady_clock::now() - start < limit)
    std::this_thread::sleep_for(10ms);
  return std::chrono::steady_clock::now() - start;
}

bool wait_until_watched(const std::string& work_id) {
  for (int i = 0; i < 500 && !watching(work_id); ++i) std::this_thread::sleep_for(20ms);
  return watching(work_id);
}

// One watched session in a throwaway store, and the real watcher program watching it.
class StopTrackingWhileWatched : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = fs::canonical(dir.path()) / "song";
    work_id = watched_session(folder);
    daemon.emplace(kDaemon, std::vector<std::string>{});
    ASSERT_TRUE(wait_for_watcher()) << daemon->err();
    ASSERT_TRUE(wait_until_watched(work_id)) << daemon->err();
  }

  ScopedTamselHome home;
  TempDir dir;
  fs::path folder;
  std::string work_id;
  std::optional<ChildProcess> daemon;  // started once the session exists
};

TEST_F(StopTrackingWhileWatched, TheWatcherStopsWithinASecond) {
  Status stopped = ops::stop_tracking(tamsel::testing::keyring(), folder, [](const std::string&) {});
  ASSERT_TRUE(stopped.ok()) << stopped.error().chain();
  EXPECT_LT(time_until_unwatched(work_id, 5000ms), 1s);
  EXPECT_FALSE(watching(work_id));
  EXPECT_TRUE(daemon->wait(0ms) == std::nullopt) << "the watcher keeps running: " << daemon->err();
}

TEST_F(StopTrackingWhileWatched, RemovalFromTheListStopsTheWatcherWithinASecond) {
  ASSERT_TRUE(ops::remove_from_list(work_id).ok());
  EXPECT_LT(time_until_unwatched(work_id, 5000ms), 1s);
  // The history stays; only the list changed.
  EXPECT_TRUE(core::store::open_project(folder).ok());
  auto project = core::store::open_project(folder);
  for (const auto& c : project->manifest.contributors)
    (void)core::keystore::delete_key(tamsel::testing::keyring(), c.contributor_id);
}

}  // namespace
}  // namespace tamsel::daemon
