/*
 * Runs the watcher's loop inside the test process on a throwaway store and checks which sessions
 * it watches, what it prints and how quickly it stops. Studio makes the projects; Service runs
 * run_service on a thread and shares with it a stop source, a mutex-guarded session map and the
 * rescan requests. A typical test changes a policy or the registry, requests a rescan and polls
 * the map until the effect shows. Declare the Studio before the Service, so that the loop is
 * joined before the projects and their keys are removed.
 */
#include "tamsel/daemon/run_loop.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "tamsel/core/keystore.hpp"
#include "tamsel/core/registry.hpp"
#include "tamsel/core/store.hpp"
#include "tamsel/testing/checkpoint_policy.hpp"
#include "tamsel/testing/keyring.hpp"
#include "tamsel/testing/temp_dir.hpp"

namespace tamsel::daemon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tamsel::testing::ScopedTamselHome;
using tamsel::testing::TempDir;

// Sessions made projects in a throwaway store; their keys are removed again at the end.
struct Studio {
  // Members are destroyed after the destructor's body has run, so the store and the folders still
  // exist while the keys are being deleted.
  ScopedTamselHome home;
  TempDir dir;
  std::vector<fs::path> folders;

  fs::path add(const std::string& name, const std::string& mode, std::optional<std::uint32_t> window = {}) {
    // Only the parent is made canonical, because fs::canonical fails on a path that does not exist
    // yet. The tests look for this exact path in the loop's output.
    const fs::path folder = fs::canonical(dir.path()) / name;
    fs::create_directories(folder);
    auto init = core::store::init_project(tamsel::testing::keyring(), folder, "Tester", name, false);
    EXPECT_TRUE(init.ok()) << init.error().chain();
    set_policy(folder, mode, window);
    folders.push_back(folder);
    return folder;
  }
  // A failed ASSERT returns from this function only; the test that called it goes on, with the
  // failure recorded.
  static void set_policy(const fs::path& folder, const std::string& mode,
                         std::optional<std::uint32_t> window) {
    auto st = tamsel::testing::set_checkpoint_policy(folder, mode, window);
    ASSERT_TRUE(st.ok()) << st.error().chain();
  }
  static std::string work_id(const fs::path& folder) {
    return std::move(core::store::open_project(folder)).value().manifest.work_id;
  }
  // The keys are kept in the keyring, outside the temporary folder, so deleting the folder would
  // leave them behind. The contributor ids come from each manifest, so a project that no longer
  // opens is skipped. Results are ignored because a test may have deleted its keys already.
  ~Studio() {
    for (const auto& f : folders) {
      auto p = core::store::open_project(f);
      if (!p.ok()) continue;
      for (const auto& c : p->manifest.contributors)
        (void)core::keystore::delete_key(tamsel::testing::keyring(), c.contributor_id);
    }
  }
};

// The run loop on a thread of its own.
struct Service {
  std::stop_source running;
  std::shared_ptr<WatchedSessions> sessions = std::make_shared<WatchedSessions>();
  std::shared_ptr<RescanRequests> rescan = std::make_shared<RescanRequests>();
  std::thread thread;

  // The thread keeps a reference to the clock, so a test's own clock must be declared before the
  // Service and outlive it. The token and the shared pointers are copied into the thread.
  explicit Service(const core::Clock& clock = core::system_clock()) {
    thread = std::thread([t = running.get_token(), s = sessions, q = rescan, &clock] {
      run_service(ops::Signing{tamsel::testing::keyring(), tamsel::testing::known_ledgers()}, t, s, q, clock);
    });
  }
  ~Service() { stop(); }
  // The time is taken after the join, so it covers the whole shutdown. A second call does nothing
  // more, since the thread is no longer joinable; that lets the destructor follow an explicit
  // stop.
  std::chrono::steady_clock::duration stop() {
    const auto start = std::chrono::steady_clock::now();
    running.request_stop();
    if (thread.joinable()) thread.join();
    return std::chrono::steady_clock::now() - start;
  }
  // Returns a copy made under the lock. The stop source in the copy shares its state with the one
  // in the map, so a test can still ask whether a stop was requested after the entry is gone.
  std::optional<WatchedSession> find(const std::string& work_id) {
    std::lock_guard lock(sessions->mutex);
    auto it = sessions->sessions.find(work_id);
    if (it == sessions->sessions.end()) return std::nullopt;
    return it->second;
  }
  std::size_t size() {
    std::lock_guard lock(sessions->mutex);
    return sessions->sessions.size();
  }
  // Waits until `pred` holds for the map, or the limit passes.
  template <typename Pred>
  bool wait_until(Pred pred, std::chrono::milliseconds limit = 5000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      // The predicate runs without the mutex held, because find and size lock it themselves.
      if (pred()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
};

TEST(RunLoop, StopRequestEndsTheLoopWithin200Milliseconds) {
  Studio studio;
  const auto folder = studio.add("Watched", "event_triggered");
  Service service;
  ASSERT_TRUE(service.wait_until([&] { return service.size() == 1; }));
  // Kept now because the entry will have left the map by the time it is checked.
  const auto flag = service.find(Studio::work_id(folder))->stop;
  std::this_thread::sleep_for(300ms);  // both the loop and the watcher are waiting now
  EXPECT_LT(service.stop(), 200ms);    // the watcher thread is joined too
  EXPECT_TRUE(flag.stop_requested());
  EXPECT_EQ(service.size(), 0u);  // it removed its own entry on the way out
}

TEST(RunLoop, WatchStartTimeIsReadFromTheClock) {
  Studio studio;
  const auto folder = studio.add("Watched", "event_triggered");
  // The last field is the offset in minutes: 1935814089 is 06:08:09 UTC on 6 May 2031, and 120
  // minutes more gives the 08:08:09+02:00 expected below, with 250'000'000 ns as .250.
  const core::timestamp::Instant start{1935814089, 250'000'000, 120};
  const core::ManualClock clock(start);
  ::testing::internal::CaptureStdout();
  Service service(clock);
  ASSERT_TRUE(service.wait_until([&] { return service.size() == 1; }));
  const auto watched = service.find(Studio::work_id(folder));
  service.stop();
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(watched.has_value());
  EXPECT_EQ(core::timestamp::format_rfc3339(watched->watching_since), "2031-05-06T08:08:09.250+02:00");
}

TEST(RunLoop, EmptyStoreStopsAtOnceToo) {
  Studio studio;
  Service service;
  // With no session to wait for in the map, a fixed pause gives the loop time to reach its wait.
  std::this_thread::sleep_for(100ms);
  EXPECT_LT(service.stop(), 200ms);
  EXPECT_EQ(service.size(), 0u);
}

TEST(RunLoop, FollowsTheRegistryAndThePolicies) {
  Studio studio;
  const auto watched = studio.add("Watched", "event_triggered", 10);
  const auto hybrid = studio.add("Hybrid", "hybrid");
  studio.add("Manual", "manual");
  // Mode names are matched by case, so this session must not be watched.
  studio.add("Capital", "Event_triggered");
  ASSERT_TRUE(
      core::registry::add_project("5b1c0c8e-0000-4000-8000-000000000000", "/nowhere/at/all", std::nullopt)
          .ok());

  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  Service service;
  ASSERT_TRUE(service.wait_until([&] { return service.size() == 2; }));
  const std::string id = Studio::work_id(watched);
  auto first = service.find(id);
  ASSERT_TRUE(first.has_value());
  // The policy's window is in minutes: 10 becomes 600 s here, and 15 becomes 900 s after the
  // change below.
  EXPECT_EQ(first->collapse_window, 600s);
  EXPECT_EQ(first->title, std::optional<std::string>("Watched"));
  EXPECT_TRUE(service.find(Studio::work_id(hybrid)).has_value());

  // Absent and zero are the same window: nothing restarts.
  Studio::set_policy(hybrid, "hybrid", 0);
  const auto hybrid_flag = service.find(Studio::work_id(hybrid))->stop;
  // A new window restarts the watcher with a fresh flag.
  Studio::set_policy(watched, "event_triggered", 15);
  // Both policies are written before the request, so the scan it triggers finds both changes.
  service.rescan->request();
  ASSERT_TRUE(service.wait_until([&] {
    auto s = service.find(id);
    // Stop sources compare equal when they share one stop state, so a difference means a new
    // watcher. The check on s covers the moment when the old entry is gone and the new one is not
    // yet there.
    return s && s->stop != first->stop && s->collapse_window == 900s;
  }));
  EXPECT_TRUE(first->stop.stop_requested());
  EXPECT_EQ(service.find(Studio::work_id(hybrid))->stop, hybrid_flag);

  // Switched to manual: no longer watched.
  Studio::set_policy(watched, "manual", 15);
  service.rescan->request();
  ASSERT_TRUE(service.wait_until([&] { return !service.find(id).has_value(); }));

  // Taken off the list: no longer watched either.
  ASSERT_TRUE(core::registry::remove_project(Studio::work_id(hybrid)).ok());
  service.rescan->request();
  ASSERT_TRUE(service.wait_until([&] { return service.size() == 0; }));
  EXPECT_TRUE(hybrid_flag.stop_requested());
  // Joining the loop first makes sure that its last lines are in the captured text and that it no
  // longer writes when the capture ends.
  service.stop();

  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string w = watched.string();
  EXPECT_NE(out.find("Watching " + w + " (Watched)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Reconciling " + w + " (Watched): signing interval changed\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find("Reconciling " + w + " (Watched): no longer watch-enabled\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Reconciling " + hybrid.string() + " (Hybrid): no longer listed\n"), std::string::npos)
      << out;
  // Each folder is named after its session, so a line about it in either form, path or title,
  // would contain this word.
  EXPECT_EQ(out.find("Manual"), std::string::npos) << out;
  EXPECT_EQ(out.find("Capital"), std::string::npos) << out;
  EXPECT_NE(err.find("WARNING: skipping /nowhere/at/all (5b1c0c8e-0000-4000-8000-000000000000): "),
            std::string::npos)
      << err;
}

// Control characters in folder names, titles and errors are escaped: no line of the run loop's
// output can be forged by a name.
TEST(RunLoop, NamesInItsLinesHaveTheirControlCharactersEscaped) {
  Studio studio;
  // Printed raw, this name would put "Watching forged" at the start of a line of its own, like a
  // genuine report. The name serves as both folder and title, so both places are tested.
  const auto folder = studio.add("Line\nWatching forged", "event_triggered");
  ASSERT_TRUE(core::registry::add_project("5b1c0c8e-0000-4000-8000-000000000001", "/nowhere\r\nat all",
                                          std::string("Title\x1b[2J"))
                  .ok());
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  Service service;
  ASSERT_TRUE(service.wait_until([&] { return service.size() == 1; }));
  service.stop();
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string shown = folder.parent_path().string() + "/Line\\nWatching forged";
  EXPECT_NE(out.find("Watching " + shown + " (Line\\nWatching forged)\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("\nWatching forged"), std::string::npos) << out;
  EXPECT_NE(err.find("WARNING: skipping Title\\u{1b}[2J (5b1c0c8e-0000-4000-8000-000000000001): "
                     "/nowhere\\r\\nat all is not a tamsel project"),
            std::string::npos)
      << err;
}

// A watcher that ends removes its own entry, never the entry of a newer watcher of the session.
TEST(RunLoop, EndingWatcherRemovesOnlyItsOwnEntry) {
  Studio studio;
  const auto folder = studio.add("Keyless", "event_triggered");
  auto project = std::move(core::store::open_project_head(folder)).value();
  // Without a signing key watch_thread gives up and returns, so the test can call it directly on
  // its own thread.
  for (const auto& c : project.manifest.contributors)
    ASSERT_TRUE(core::keystore::delete_key(tamsel::testing::keyring(), c.contributor_id).ok());
  const std::string id = project.manifest.work_id;

  auto sessions = std::make_shared<WatchedSessions>();
  std::stop_source newer;
  std::stop_source older;
  // No lock is needed, as no other thread has the map yet. Two default-constructed stop sources
  // have separate states and so never compare equal.
  sessions->sessions[id].stop = newer;

  ::testing::internal::CaptureStderr();
  // This call ends with the older source while the map holds the newer one, so the entry must
  // stay. The next call passes the newer source, which matches, and the entry goes.
  watch_thread(ops::Signing{tamsel::testing::keyring(), tamsel::testing::known_ledgers()}, project, folder,
               id, 0s, older, sessions);
  EXPECT_EQ(sessions->sessions.count(id), 1u);
  watch_thread(ops::Signing{tamsel::testing::keyring(), tamsel::testing::known_ledgers()}, project, folder,
               id, 0s, newer, sessions);
  EXPECT_EQ(sessions->sessions.count(id), 0u);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("ERROR: watcher for " + folder.string() + " (" + id +
                     ") stopped: no signing key found in OS secure storage"),
            std::string::npos)
      << err;
}

}  // namespace
}  // namespace tamsel::daemon
