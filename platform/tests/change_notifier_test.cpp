#include "tamsel/platform/change_notifier.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "tamsel/testing/temp_dir.hpp"

namespace tamsel::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Collects what the notifier delivers, and whether the notifier let go of its sink.
struct Collected {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<ChangeKind, fs::path>> events;
  int errors = 0;
  bool sink_gone = false;

  // Waits until an event of `kind` for `path` arrived.
  bool wait_for(ChangeKind kind, const fs::path& path, std::chrono::milliseconds limit = 3s) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, limit, [&] {
      for (const auto& [k, p] : events) {
        if (k == kind && p == path) return true;
      }
      return false;
    });
  }
  bool saw_path(const fs::path& path) {
    std::lock_guard lock(mu);
    for (const auto& e : events) {
      if (e.second == path) return true;
    }
    return false;
  }
};

struct SinkGuard {
  std::shared_ptr<Collected> c;
  ~SinkGuard() {
    std::lock_guard lock(c->mu);
    c->sink_gone = true;
  }
};

std::unique_ptr<ChangeNotifier> make_notifier(const std::shared_ptr<Collected>& c) {
  auto guard = std::make_shared<SinkGuard>(SinkGuard{c});
  auto n = ChangeNotifier::create([c, guard](Result<ChangeEvent> r) {
    std::lock_guard lock(c->mu);
    if (!r.ok()) {
      ++c->errors;
    } else {
      for (const auto& p : r->paths) c->events.emplace_back(r->kind, p);
    }
    c->cv.notify_all();
  });
  EXPECT_TRUE(n.ok());
  return std::move(n).value();
}

TEST(ChangeNotifier, ReportsCreateModifyRenameAndRemoveOfDirectEntries) {
  tamsel::testing::TempDir dir;
  auto c = std::make_shared<Collected>();
  auto n = make_notifier(c);
  ASSERT_TRUE(n->watch(dir.path()).ok());

  tamsel::testing::write_file(dir / "Song.rpp", "v1");
  EXPECT_TRUE(c->wait_for(ChangeKind::Create, dir / "Song.rpp"));
  EXPECT_TRUE(c->wait_for(ChangeKind::Modify, dir / "Song.rpp"));

  // A DAW saves to a temporary name and renames it over the project file: both names are modifies.
  tamsel::testing::write_file(dir / "Song.rpp.tmp", "v2");
  fs::rename(dir / "Song.rpp.tmp", dir / "Song.rpp.new");
  EXPECT_TRUE(c->wait_for(ChangeKind::Modify, dir / "Song.rpp.tmp"));
  EXPECT_TRUE(c->wait_for(ChangeKind::Modify, dir / "Song.rpp.new"));

  fs::remove(dir / "Song.rpp");
  EXPECT_TRUE(c->wait_for(ChangeKind::Remove, dir / "Song.rpp"));
}

TEST(ChangeNotifier, IgnoresSubfolders) {
  tamsel::testing::TempDir dir;
  fs::create_directory(dir / "Backups");
  auto c = std::make_shared<Collected>();
  auto n = make_notifier(c);
  ASSERT_TRUE(n->watch(dir.path()).ok());
  tamsel::testing::write_file(dir / "Backups" / "Song.rpp", "old");
  tamsel::testing::write_file(dir / "marker", "x");
  ASSERT_TRUE(c->wait_for(ChangeKind::Modify, dir / "marker"));
  EXPECT_FALSE(c->saw_path(dir / "Backups" / "Song.rpp"));
}

TEST(ChangeNotifier, RemovedWatchedFolderIsReportedAsRemoveOfTheFolder) {
  tamsel::testing::TempDir dir;
  const fs::path session = dir / "session";
  fs::create_directory(session);
  auto c = std::make_shared<Collected>();
  auto n = make_notifier(c);
  ASSERT_TRUE(n->watch(session).ok());
  fs::remove_all(session);
  EXPECT_TRUE(c->wait_for(ChangeKind::Remove, session));

  const fs::path moved = dir / "moved";
  fs::create_directory(moved);
  ASSERT_TRUE(n->watch(moved).ok());
  fs::rename(moved, dir / "elsewhere");
  EXPECT_TRUE(c->wait_for(ChangeKind::Remove, moved));
}

TEST(ChangeNotifier, WatchingAMissingFolderFails) {
  tamsel::testing::TempDir dir;
  auto c = std::make_shared<Collected>();
  auto n = make_notifier(c);
  auto st = n->watch(dir / "nope");
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().message.find("No such file or directory"), std::string::npos) << st.error().chain();
}

TEST(ChangeNotifier, DestroyingStopsPromptlyAndReleasesTheSink) {
  tamsel::testing::TempDir dir;
  auto c = std::make_shared<Collected>();
  auto n = make_notifier(c);
  ASSERT_TRUE(n->watch(dir.path()).ok());
  const auto start = std::chrono::steady_clock::now();
  n.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  std::lock_guard lock(c->mu);
  EXPECT_TRUE(c->sink_gone);
}

}  // namespace
}  // namespace tamsel::platform
