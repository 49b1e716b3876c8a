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

// A sink that fills `c` and marks it when the notifier lets go of it.
ChangeSink sink_into(const std::shared_ptr<Collected>& c) {
  auto guard = std::make_shared<SinkGuard>(SinkGuard{c});
  return [c, guard](Result<ChangeEvent> r) {
    std::lock_guard lock(c->mu);
    if (!r.ok()) {
      ++c->errors;
    } else {
      for (const auto& p : r->paths) c->events.emplace_back(r->kind, p);
    }
    c->cv.notify_all();
  };
}

std::shared_ptr<ChangeNotifier> make_notifier() {
  auto n = ChangeNotifier::create();
  EXPECT_TRUE(n.ok());
  return std::move(n).value();
}

bool sink_gone(const std::shared_ptr<Collected>& c, std::chrono::milliseconds limit = 3s) {
  std::unique_lock lock(c->mu);
  return c->cv.wait_for(lock, limit, [&] { return c->sink_gone; });
}

TEST(ChangeNotifier, ReportsCreateModifyRenameAndRemoveOfDirectEntries) {
  tamsel::testing::TempDir dir;
  auto c = std::make_shared<Collected>();
  auto n = make_notifier();
  auto w = n->watch(dir.path(), sink_into(c));
  ASSERT_TRUE(w.ok());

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
  auto n = make_notifier();
  auto w = n->watch(dir.path(), sink_into(c));
  ASSERT_TRUE(w.ok());
  tamsel::testing::write_file(dir / "Backups" / "Song.rpp", "old");
  tamsel::testing::write_file(dir / "marker", "x");
  ASSERT_TRUE(c->wait_for(ChangeKind::Modify, dir / "marker"));
  EXPECT_FALSE(c->saw_path(dir / "Backups" / "Song.rpp"));
}

// A watched folder that is removed or moved away is reported as a Remove of the folder, and the
// watch's sink is let go, so that its queue learns that nothing more will come.
TEST(ChangeNotifier, RemovedWatchedFolderIsReportedAsRemoveOfTheFolder) {
  tamsel::testing::TempDir dir;
  auto n = make_notifier();
  const std::pair<fs::path, bool> cases[] = {{dir / "removed", true}, {dir / "moved", false}};
  for (const auto& [folder, remove] : cases) {
    fs::create_directory(folder);
    auto c = std::make_shared<Collected>();
    auto w = n->watch(folder, sink_into(c));
    ASSERT_TRUE(w.ok());
    if (remove) {
      fs::remove_all(folder);
    } else {
      fs::rename(folder, dir / "elsewhere");
    }
    EXPECT_TRUE(c->wait_for(ChangeKind::Remove, folder)) << folder;
    if (remove) {
      EXPECT_TRUE(sink_gone(c));
    }
  }
}

TEST(ChangeNotifier, WatchingAMissingFolderFails) {
  tamsel::testing::TempDir dir;
  auto c = std::make_shared<Collected>();
  auto n = make_notifier();
  auto w = n->watch(dir / "nope", sink_into(c));
  ASSERT_FALSE(w.ok());
  EXPECT_NE(w.error().message.find("No such file or directory"), std::string::npos) << w.error().chain();
  std::lock_guard lock(c->mu);
  EXPECT_TRUE(c->sink_gone);
}

TEST(ChangeNotifier, DroppingAWatchReleasesItsSinkAndTheLastOwnerEndsTheThread) {
  tamsel::testing::TempDir dir;
  auto c = std::make_shared<Collected>();
  auto n = make_notifier();
  auto w = n->watch(dir.path(), sink_into(c));
  ASSERT_TRUE(w.ok());
  n.reset();  // the watch keeps the notifier going
  tamsel::testing::write_file(dir / "still.rpp", "x");
  EXPECT_TRUE(c->wait_for(ChangeKind::Create, dir / "still.rpp"));
  *w = ChangeNotifier::Watch();  // drops the watch and, with it, the notifier and its thread
  std::lock_guard lock(c->mu);
  EXPECT_TRUE(c->sink_gone);
}

// One notifier serves several watches, also two of the same folder (under two names): each watch
// gets the events of its folder under its own name, and dropping one leaves the other working.
TEST(ChangeNotifier, WatchesShareOneNotifier) {
  tamsel::testing::TempDir dir;
  fs::create_directories(dir / "a");
  fs::create_directories(dir / "b");
  fs::create_directory_symlink(dir / "a", dir / "a-link");
  auto n = make_notifier();
  auto in_a = std::make_shared<Collected>();
  auto in_b = std::make_shared<Collected>();
  auto in_link = std::make_shared<Collected>();
  auto wa = n->watch(dir / "a", sink_into(in_a));
  auto wb = n->watch(dir / "b", sink_into(in_b));
  auto wl = n->watch(dir / "a-link", sink_into(in_link));
  ASSERT_TRUE(wa.ok() && wb.ok() && wl.ok());

  tamsel::testing::write_file(dir / "a" / "one.rpp", "1");
  tamsel::testing::write_file(dir / "b" / "two.rpp", "2");
  EXPECT_TRUE(in_a->wait_for(ChangeKind::Create, dir / "a" / "one.rpp"));
  EXPECT_TRUE(in_link->wait_for(ChangeKind::Create, dir / "a-link" / "one.rpp"));
  EXPECT_TRUE(in_b->wait_for(ChangeKind::Create, dir / "b" / "two.rpp"));
  EXPECT_FALSE(in_a->saw_path(dir / "b" / "two.rpp"));
  EXPECT_FALSE(in_b->saw_path(dir / "a" / "one.rpp"));

  *wa = ChangeNotifier::Watch();
  EXPECT_TRUE(sink_gone(in_a));
  tamsel::testing::write_file(dir / "a" / "three.rpp", "3");
  EXPECT_TRUE(in_link->wait_for(ChangeKind::Create, dir / "a-link" / "three.rpp"));
  EXPECT_FALSE(in_a->saw_path(dir / "a" / "three.rpp"));
}

}  // namespace
}  // namespace tamsel::platform
