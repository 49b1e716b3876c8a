/*
 * Runs the session list operations (rename, add to the registry, scan a folder, isolate a file)
 * against real files and checks the returned value as well as what is left on disk. Sessions are
 * made through the shared helpers, which also list them in a registry.json under a scoped home
 * folder. A session's title lives both in its manifest and in its registry entry, so the rename
 * tests read the two back separately. Refusals are checked by exact message or message fragment,
 * and where a file could have been damaged, by comparing its bytes or existence afterwards.
 */
#include "tamsel/ops/session/session_list.hpp"

#include <gtest/gtest.h>

#include "session_fixture.hpp"
#include "tamsel/core/registry.hpp"
#include "tamsel/testing/environment.hpp"

namespace tamsel::ops {
namespace {

namespace fs = std::filesystem;
using tamsel::testing::keyring;
using tamsel::testing::read_file;
using tamsel::testing::ScopedTamselHome;
using tamsel::testing::TempDir;
using tamsel::testing::write_file;

// GoogleTest builds a new fixture for each test, so registry entries, folders and collected
// warnings don't carry over from one test to the next.
class SessionList : public ::testing::Test {
 protected:
  fs::path registry_file() const { return home_.path() / "registry.json"; }

  ScopedTamselHome home_;
  TempDir dir_;
  testing::Warnings warnings_;
};

TEST_F(SessionList, RenameTrimsAndUpdatesManifestAndRegistry) {
  testing::make_session(dir_ / "song", std::string("Old"));
  // The padding mixes ASCII whitespace with U+3000, which takes several bytes in UTF-8, so a trim
  // that knows ASCII alone would leave it behind. The space inside "New Name" has to survive.
  auto renamed = rename_session(dir_ / "song", " \t New Name\u3000\n", warnings_.sink());
  ASSERT_TRUE(renamed.ok()) << renamed.error().chain();
  EXPECT_EQ(*renamed, "New Name");
  EXPECT_EQ(testing::open(dir_ / "song").manifest.title, std::optional<std::string>("New Name"));
  auto entries = core::registry::load_entries();
  ASSERT_TRUE(entries.ok());
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0].title, std::optional<std::string>("New Name"));
  EXPECT_TRUE(warnings_.lines.empty());
}

TEST_F(SessionList, RenameRefusesABlankName) {
  testing::make_session(dir_ / "song", std::string("Old"));
  const std::string manifest = read_file(testing::open(dir_ / "song").paths.manifest_path);
  // U+00A0 counts as whitespace too, so this name trims to nothing.
  auto renamed = rename_session(dir_ / "song", " \u00a0\t ", warnings_.sink());
  ASSERT_FALSE(renamed.ok());
  EXPECT_EQ(renamed.error().chain(), "session name can't be blank");
  // Equal bytes show that the refusal came before any write to the manifest.
  EXPECT_EQ(read_file(testing::open(dir_ / "song").paths.manifest_path), manifest);
}

TEST_F(SessionList, RenameOfAnUnlistedSessionLeavesTheRegistryAlone) {
  const auto made = testing::make_session(dir_ / "song", std::string("Old"));
  // The second session keeps the registry non-empty, so the byte comparison below covers a file
  // with a real entry in it. Renaming must not list the removed session again.
  const auto other = testing::make_session(dir_ / "other", std::string("Other"));
  ASSERT_TRUE(core::registry::remove_project(made.work_id).ok());
  const std::string before = read_file(registry_file());
  ASSERT_TRUE(rename_session(dir_ / "song", "New", warnings_.sink()).ok());
  EXPECT_EQ(read_file(registry_file()), before);
  EXPECT_EQ(testing::open(dir_ / "song").manifest.title, std::optional<std::string>("New"));
}

TEST_F(SessionList, RenameOnlyWarnsWhenTheRegistryCannotBeRead) {
  testing::make_session(dir_ / "song", std::string("Old"));
  // Damaged after the session is made, so that the rename is the step that meets it. The registry
  // title is a cached copy, so failing to update it yields a warning while the rename itself
  // succeeds.
  write_file(registry_file(), "{ damaged");
  auto renamed = rename_session(dir_ / "song", "New", warnings_.sink());
  ASSERT_TRUE(renamed.ok()) << renamed.error().chain();
  ASSERT_EQ(warnings_.lines.size(), 1u);
  // rfind with position 0 returns 0 exactly when the line starts with the given text. The load
  // error's own wording after the last colon is left open.
  EXPECT_EQ(
      warnings_.lines[0].rfind("WARNING: failed to update this project's cached name in the local registry: "
                               "failed to load " +
                                   registry_file().string() + ": ",
                               0),
      0u)
      << warnings_.lines[0];
  // The unreadable registry must stay as it was, not be replaced by a fresh one.
  EXPECT_EQ(read_file(registry_file()), "{ damaged");
}

TEST_F(SessionList, AddingAListedSessionChangesNoByte) {
  const auto made = testing::make_session(dir_ / "song", std::string("Song"));
  const std::string before = read_file(registry_file());
  auto added = add_to_registry(dir_ / "song", warnings_.sink());
  ASSERT_TRUE(added.ok()) << added.error().chain();
  // The folder path is returned even when there was nothing to add.
  EXPECT_EQ(*added, (dir_ / "song").string());
  EXPECT_EQ(read_file(registry_file()), before);

  // Once dropped, it is added again with its title and folder.
  ASSERT_TRUE(core::registry::remove_project(made.work_id).ok());
  ASSERT_TRUE(add_to_registry(dir_ / "song", warnings_.sink()).ok());
  auto entries = core::registry::load_entries();
  ASSERT_TRUE(entries.ok());
  ASSERT_EQ(entries->size(), 1u);
  // The work id comes back unchanged, so leaving the list doesn't cost a session its identity.
  EXPECT_EQ((*entries)[0].work_id, made.work_id);
  EXPECT_EQ((*entries)[0].project_path, (dir_ / "song").string());
  EXPECT_EQ((*entries)[0].title, std::optional<std::string>("Song"));
  EXPECT_TRUE(core::timestamp::parse_rfc3339((*entries)[0].registered_at).has_value());
}

TEST_F(SessionList, AddingARelativeFolderListsItsAbsolutePath) {
  const auto made = testing::make_session(dir_ / "song");
  ASSERT_TRUE(core::registry::remove_project(made.work_id).ok());
  {
    // The relative path resolves against this working directory. Both the leading "./" and the
    // trailing slash must be gone from the listed path, or one folder could appear under two
    // spellings.
    tamsel::testing::ScopedCwd cwd(dir_.path());
    auto added = add_to_registry("./song/", warnings_.sink());
    ASSERT_TRUE(added.ok()) << added.error().chain();
    EXPECT_EQ(*added, (dir_ / "song").string());
  }
  auto entries = core::registry::load_entries();
  ASSERT_TRUE(entries.ok());
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0].project_path, (dir_ / "song").string());
}

TEST_F(SessionList, AddingAFolderThatIsNoSessionFails) {
  auto added = add_to_registry(dir_.path(), warnings_.sink());
  ASSERT_FALSE(added.ok());
  EXPECT_NE(added.error().message.find("is not a tamsel project"), std::string::npos);
}

TEST_F(SessionList, ScanListsOnlyDawProjectFilesDirectlyInTheFolder) {
  // The upper-case extension checks that matching ignores case.
  write_file(dir_ / "Song.RPP", "x");
  write_file(dir_ / "b.als", "x");
  write_file(dir_ / "notes.txt", "x");
  // A name that is just a dot and letters has no extension in std::filesystem terms, so this is no
  // project file.
  write_file(dir_ / ".rpp", "x");
  write_file(dir_ / "Mix.als.bak", "x");
  fs::create_directories(dir_ / "Folder.als");
  write_file(dir_ / "sub" / "deep.als", "x");
  // The link points at a real project file in the same folder; listing it would show that song
  // twice.
  fs::create_symlink(dir_ / "b.als", dir_ / "link.als");
  auto found = scan_for_sessions(dir_.path());
  ASSERT_TRUE(found.ok()) << found.error().chain();
  // Vector equality fixes the order as well: 'S' (0x53) sorts before 'b' (0x62) by byte value,
  // while an order ignoring case would put b.als first.
  EXPECT_EQ(*found, (std::vector<fs::path>{dir_ / "Song.RPP", dir_ / "b.als"}));
}

TEST_F(SessionList, ScanOfAMissingFolderFails) {
  auto found = scan_for_sessions(dir_ / "nowhere");
  ASSERT_FALSE(found.ok());
  EXPECT_EQ(found.error().message, "failed to read " + (dir_ / "nowhere").string());
  ASSERT_EQ(found.error().causes.size(), 1u);
  // Error 2 is ENOENT. The system's reason sits in the causes, apart from the message that names
  // the folder.
  EXPECT_NE(found.error().causes[0].find("(os error 2)"), std::string::npos);
}

TEST_F(SessionList, IsolateMovesTheFileIntoASessionOfItsOwn) {
  write_file(dir_ / "Take 3.als", "the song");
  write_file(dir_ / "Other.als", "another");
  ::testing::internal::CaptureStdout();
  // With no name given, the new folder takes the file's stem: "Take 3.als" goes into "Take 3",
  // which also becomes the title. The final true shows up below as store_blobs.
  auto made = isolate_copy(keyring(), dir_.path(), "Take 3.als", std::nullopt, "Ada", true);
  // Fetched before the first ASSERT, because an early return would leave stdout captured.
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(made.ok()) << made.error().chain();
  EXPECT_EQ(out, "Moved " + (dir_ / "Take 3.als").string() + " -> " +
                     (dir_ / "Take 3" / "Take 3.als").string() + "\n");
  EXPECT_FALSE(fs::exists(dir_ / "Take 3.als"));
  EXPECT_EQ(read_file(dir_ / "Take 3" / "Take 3.als"), "the song");
  EXPECT_EQ(made->project_dir, dir_ / "Take 3");
  const core::OpenedProject p = testing::open(dir_ / "Take 3");
  EXPECT_EQ(p.manifest.title, std::optional<std::string>("Take 3"));
  EXPECT_TRUE(p.config.retention_policy.store_blobs);
  EXPECT_EQ(p.manifest.contributors.at(0).display_name, "Ada");

  // Isolating it again fails: the file is gone.
  auto again = isolate_copy(keyring(), dir_.path(), "Take 3.als", std::nullopt, "Ada", true);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().chain(), "--isolate file " + (dir_ / "Take 3.als").string() + " does not exist");
}

TEST_F(SessionList, IsolateRefusesBadNamesBeforeChangingAnything) {
  write_file(dir_ / "Song.als", "x");
  // The empty string is a name that was given and is refused; std::nullopt is what selects the
  // stem.
  for (const std::string name : {"a/b", "a\\b", ".", "..", ""}) {
    auto made = isolate_copy(keyring(), dir_.path(), dir_ / "Song.als", name, "Ada", false);
    ASSERT_FALSE(made.ok()) << name;
    EXPECT_EQ(made.error().chain(),
              "\"" + name + "\" isn't a valid subdirectory name (no slashes, and not \".\" or \"..\")");
  }
  // One entry, Song.als itself, means none of the five refused names left a folder behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1);

  // This occupies the stem-derived target, so the move must stop instead of merging into it.
  fs::create_directories(dir_ / "Song");
  auto exists = isolate_copy(keyring(), dir_.path(), "Song.als", std::nullopt, "Ada", false);
  ASSERT_FALSE(exists.ok());
  EXPECT_EQ(exists.error().chain(),
            (dir_ / "Song").string() + " already exists; pass --isolate-dir with a different name");
  EXPECT_TRUE(fs::exists(dir_ / "Song.als"));

  // A directory with a project extension is reported like a missing file. No "folder" directory
  // exists, so the refusal can't come from the target check.
  fs::create_directories(dir_ / "folder.als");
  auto folder = isolate_copy(keyring(), dir_.path(), "folder.als", std::nullopt, "Ada", false);
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().chain(), "--isolate file " + (dir_ / "folder.als").string() + " does not exist");
}

TEST_F(SessionList, IsolateUsesAGivenNameAndProjectForANameWithoutStem) {
  write_file(dir_ / "Song.als", "x");
  ::testing::internal::CaptureStdout();
  auto made = isolate_copy(keyring(), dir_.path(), "Song.als", std::string("Single"), "Ada", false);
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(made.ok()) << made.error().chain();
  // The given name replaces the stem for the folder alone; the file keeps its own name inside it.
  EXPECT_TRUE(fs::exists(dir_ / "Single" / "Song.als"));
}

}  // namespace
}  // namespace tamsel::ops
