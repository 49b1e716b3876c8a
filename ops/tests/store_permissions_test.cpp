// The store keeps to its owner: folders 0700 and files 0600 as they are made, and an older store
// is made so when a session of it is opened. The session folder and its pointer file are the
// user's and keep the modes the user's umask gives.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "session_fixture.hpp"
#include "tamsel/core/fsutil.hpp"
#include "tamsel/ops/take/take.hpp"
#include "tamsel/ops/watcher/daemon_client.hpp"

namespace tamsel::ops {
namespace {

namespace fs = std::filesystem;
using tamsel::ops::testing::signing;
using tamsel::testing::keyring;
using tamsel::testing::ScopedTamselHome;
using tamsel::testing::TempDir;

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Sets the umask for the life of the object.
class Umask {
 public:
  explicit Umask(mode_t mask) : old_(::umask(mask)) {}
  ~Umask() { ::umask(old_); }

 private:
  mode_t old_;
};

struct StoreItem {
  fs::path path;
  unsigned mode;
};

// Every folder and file of the store that one session with a take and a saved copy has.
std::vector<StoreItem> store_items(const fs::path& root, const core::ProjectPaths& paths) {
  return {{root, 0700},
          {root / "projects", 0700},
          {root / "run", 0700},
          {paths.history_dir, 0700},
          {paths.objects_dir, 0700},
          {root / "registry.json", 0600},
          {core::fsutil::lock_path_for(root / "registry.json"), 0600},
          {paths.manifest_path, 0600},
          {paths.config_path, 0600},
          {paths.ledger_path, 0600},
          {core::fsutil::lock_path_for(paths.ledger_path), 0600},
          {core::fsutil::lock_path_for(paths.config_path), 0600}};
}

// A session made under a permissive umask, with a take that kept a copy, and the watcher's run folder.
// Returns its paths and the copy.
std::pair<core::ProjectPaths, fs::path> made_session(const fs::path& root, const fs::path& folder) {
  testing::make_session(folder, std::string("Song"), true);
  EXPECT_TRUE(daemon_client::socket_path().ok());
  auto project = testing::open(folder);
  tamsel::testing::write_file(folder / "Song.rpp", "<REAPER_PROJECT>");
  fs::last_write_time(folder / "Song.rpp",
                      fs::last_write_time(folder / "Song.rpp") - std::chrono::seconds(10));
  auto signer = find_signer(keyring(), project);
  EXPECT_TRUE(signer.ok()) << signer.error().chain();
  auto take = record_take(
      signing(), project, *signer,
      {.files = {folder / "Song.rpp"}, .keep_copies = true, .event_type = core::EventType::ManualCheckpoint});
  EXPECT_TRUE(take.ok()) << take.error().chain();
  EXPECT_TRUE(
      core::store::update_config(project.paths, [](core::ProjectConfig&) -> Status { return {}; }).ok());
  EXPECT_TRUE(fs::exists(root / "registry.json"));
  return {project.paths, project.paths.objects_dir / take->entry.content_refs.at(0).sha256_hash};
}

TEST(StorePermissions, FoldersAndFilesAreTheOwnersAloneFromTheStart) {
  Umask permissive(022);
  ScopedTamselHome home;
  TempDir music;
  const fs::path root = home.path() / "new-store";
  setenv("TAMSEL_HOME", root.c_str(), 1);
  const auto [paths, copy] = made_session(root, music / "Song");
  for (const auto& item : store_items(root, paths)) EXPECT_EQ(mode_of(item.path), item.mode) << item.path;
  // The user's own folder and the pointer file in it follow the user's umask.
  EXPECT_EQ(mode_of(music / "Song"), 0755u);
  EXPECT_EQ(mode_of(paths.pointer_path), 0644u);
}

TEST(StorePermissions, AnOlderStoreIsMadePrivateWhenASessionOpens) {
  Umask permissive(022);
  ScopedTamselHome home;
  TempDir music;
  const fs::path root = home.path();
  const auto [paths, copy] = made_session(root, music / "Song");
  // What a store made before it kept to its owner looks like.
  auto items = store_items(root, paths);
  items.push_back({copy, 0600});
  for (const auto& item : items) {
    ASSERT_EQ(::chmod(item.path.c_str(), item.mode == 0700 ? 0755 : 0644), 0) << item.path;
  }
  ASSERT_EQ(::chmod(paths.pointer_path.c_str(), 0644), 0);

  auto opened = core::store::open_project(music / "Song");
  ASSERT_TRUE(opened.ok()) << opened.error().chain();
  for (const auto& item : items) EXPECT_EQ(mode_of(item.path), item.mode) << item.path;
  EXPECT_EQ(mode_of(paths.pointer_path), 0644u);

  // Bits the owner took away stay away; only the group's and others' are taken off.
  ASSERT_EQ(::chmod(paths.config_path.c_str(), 0444), 0);
  ASSERT_TRUE(core::store::open_project(music / "Song").ok());
  EXPECT_EQ(mode_of(paths.config_path), 0400u);
}

}  // namespace
}  // namespace tamsel::ops
