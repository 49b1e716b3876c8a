#include "tamsel/ops/session/stop_tracking.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "session_fixture.hpp"
#include "tamsel/core/registry.hpp"
#include "tamsel/ops/keys/key_rotation.hpp"
#include "tamsel/ops/session/session_list.hpp"

namespace tamsel::ops {
namespace {

namespace fs = std::filesystem;
using tamsel::testing::ScopedTamselHome;
using tamsel::testing::TempDir;
using tamsel::testing::write_file;

std::vector<core::RegistryEntry> registry_entries() {
  auto entries = core::registry::load_entries();
  EXPECT_TRUE(entries.ok());
  return entries.ok() ? *entries : std::vector<core::RegistryEntry>{};
}

void list_twice(const std::string& work_id, const fs::path& folder) {
  ASSERT_TRUE(core::registry::add_project(work_id, folder.string(), std::nullopt).ok());
}

TEST(StopTracking, RemovesKeysHistoryPointerAndEveryRegistryEntryButNotTheUsersFiles) {
  ScopedTamselHome home;
  TempDir dir;
  const fs::path song = dir / "song";
  const auto made = testing::make_session(song, std::string("Song"));
  write_file(song / "song.als", "project");
  write_file(song / "Audio" / "take1.wav", "audio");
  testing::sign_entry(song);
  // A second contributor, then the first one's key goes missing.
  testing::Warnings rotation_warnings;
  ASSERT_TRUE(move_to_new_machine(song, std::nullopt, false, rotation_warnings.sink()).ok());
  const auto contributors = testing::open(song).manifest.contributors;
  ASSERT_EQ(contributors.size(), 2u);
  ASSERT_TRUE(core::keystore::delete_key(contributors[0].contributor_id).ok());
  // The history folder holds a read-only file and a read-only folder.
  write_file(fs::path(made.history_dir) / "objects" / std::string(64, 'a'), "copy");
  ::chmod((fs::path(made.history_dir) / "objects" / std::string(64, 'a')).c_str(), 0400);
  ::chmod((fs::path(made.history_dir) / "objects").c_str(), 0500);
  // A link inside the history is removed, not followed.
  write_file(dir / "outside" / "keep.txt", "keep");
  fs::create_directory_symlink(dir / "outside", fs::path(made.history_dir) / "link");
  list_twice(made.work_id, song);
  ASSERT_EQ(registry_entries().size(), 2u);

  testing::Warnings warnings;
  Status stopped = stop_tracking(song, warnings.sink());
  ASSERT_TRUE(stopped.ok()) << stopped.error().chain();

  ASSERT_EQ(warnings.lines.size(), 1u);
  EXPECT_EQ(warnings.lines[0].rfind("WARNING: failed to delete key for contributor Ada (" +
                                        contributors[0].contributor_id + ") from OS secure storage: ",
                                    0),
            0u)
      << warnings.lines[0];
  EXPECT_NE(warnings.lines[0].find("(you may need to remove it manually)"), std::string::npos);
  EXPECT_FALSE(core::keystore::load_key(contributors[1].contributor_id).ok());
  EXPECT_FALSE(fs::exists(made.history_dir));
  EXPECT_FALSE(fs::exists(song / ".tamsel"));
  EXPECT_TRUE(registry_entries().empty());
  EXPECT_EQ(tamsel::testing::read_file(song / "song.als"), "project");
  EXPECT_EQ(tamsel::testing::read_file(song / "Audio" / "take1.wav"), "audio");
  EXPECT_EQ(tamsel::testing::read_file(dir / "outside" / "keep.txt"), "keep");

  // The folder is no session any more and can become a new one.
  EXPECT_FALSE(core::store::open_project(song).ok());
  const auto again = testing::make_session(song);
  EXPECT_NE(again.work_id, made.work_id);
}

TEST(StopTracking, DeletesNothingForAFolderThatIsNoSession) {
  ScopedTamselHome home;
  TempDir dir;
  write_file(dir / "song.als", "x");
  testing::Warnings warnings;
  Status stopped = stop_tracking(dir.path(), warnings.sink());
  ASSERT_FALSE(stopped.ok());
  EXPECT_NE(stopped.error().message.find("is not a tamsel project"), std::string::npos);
  EXPECT_TRUE(fs::exists(dir / "song.als"));
}

TEST(RemoveFromList, DropsEveryEntryAndLeavesTheHistory) {
  ScopedTamselHome home;
  TempDir dir;
  const auto made = testing::make_session(dir / "song", std::string("Song"));
  testing::sign_entry(dir / "song");
  const auto other = testing::make_session(dir / "other");
  list_twice(made.work_id, dir / "song");

  ASSERT_TRUE(remove_from_list(made.work_id).ok());
  const auto left = registry_entries();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].work_id, other.work_id);
  EXPECT_TRUE(fs::exists(dir / "song" / ".tamsel"));
  EXPECT_EQ(testing::open(dir / "song").entries.size(), 1u);

  // Added again, it keeps its whole history.
  testing::Warnings warnings;
  ASSERT_TRUE(add_to_registry(dir / "song", warnings.sink()).ok());
  EXPECT_EQ(registry_entries().size(), 2u);
  EXPECT_EQ(testing::open(dir / "song").entries.size(), 1u);

  // An unknown work id still succeeds.
  EXPECT_TRUE(remove_from_list("not-a-listed-id").ok());
  EXPECT_EQ(registry_entries().size(), 2u);
}

}  // namespace
}  // namespace tamsel::ops
