// A store made by an older version (folders 0755, files 0644) that only the watcher ever opens is
// made the owner's alone by the watcher.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "daemon_process.hpp"
#include "tamsel/core/fsutil.hpp"

namespace tamsel::daemon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::kDaemon;

// Uses lstat, so a symbolic link would report its own mode and not its target's. The mask keeps
// the setuid, setgid and sticky bits too, so a stray one fails the comparison. If lstat fails, the
// zeroed struct gives 0, which equals none of the expected modes.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(WatcherStorePermissions, AnOlderStoreOpenedOnlyByTheWatcherIsMadePrivate) {
  tamsel::testing::ScopedTamselHome home;
  tamsel::testing::TempDir music;
  const fs::path folder = music / "Song";
  const std::string work_id = testing::watched_session(folder, std::string("Song"));
  ASSERT_FALSE(work_id.empty());
  auto paths = core::store::project_paths(folder, work_id);
  ASSERT_TRUE(paths.ok());
  const fs::path root = home.path();
  struct Item {
    fs::path path;
    unsigned mode;
  };
  const std::vector<Item> items = {
      {root, 0700},
      {root / "projects", 0700},
      {paths->history_dir, 0700},
      {paths->objects_dir, 0700},
      {root / "registry.json", 0600},
      {paths->manifest_path, 0600},
      {paths->config_path, 0600},
      {paths->ledger_path, 0600},
  };
  for (const auto& item : items) {
    if (!fs::exists(item.path)) fs::create_directories(item.path);
    // The expected mode also tells the kind of item: 0700 marks a folder, widened to 0755, and
    // 0600 a file, widened to 0644.
    ASSERT_EQ(::chmod(item.path.c_str(), item.mode == 0700 ? 0755 : 0644), 0) << item.path;
  }

  ChildProcess daemon(kDaemon, {});
  // The modes are read only after this line appears; checking right after the start could see them
  // before the watcher has changed them.
  ASSERT_TRUE(testing::wait_for_output(daemon, "Watching ")) << daemon.out() << daemon.err();
  for (const auto& item : items) EXPECT_EQ(mode_of(item.path), item.mode) << item.path;
  EXPECT_EQ(mode_of(root / "run"), 0700u);
  daemon.signal(SIGINT);
  EXPECT_EQ(daemon.wait(10s), 0);
}

}  // namespace
}  // namespace tamsel::daemon
