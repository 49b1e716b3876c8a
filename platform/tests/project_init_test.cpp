// Project initialisation with the real credential store (the test runner's throwaway keyring).
#include <gtest/gtest.h>

#include <set>

#include "tamsel/core/keystore.hpp"
#include "tamsel/core/registry.hpp"
#include "tamsel/core/signing.hpp"
#include "tamsel/core/store.hpp"
#include "tamsel/core/uuid.hpp"
#include "tamsel/platform/secret_service.hpp"
#include "tamsel/testing/environment.hpp"
#include "tamsel/testing/temp_dir.hpp"

namespace tamsel::core {
namespace {

using tamsel::testing::read_file;
using tamsel::testing::ScopedTamselHome;
using tamsel::testing::TempDir;
using tamsel::testing::write_file;

// Runs store::init_project against a real credential store and checks what it leaves behind: the
// pointer file in the session folder, the history folder under the tamsel home, the key in the
// keyring and the entry in the registry. Results are read back through open_project, load_key and
// load_entries, so the writing and reading sides are tested together. The keyring lies outside the
// scoped home and the temporary folder, so the tests that create a project end by deleting the
// contributor's key. The refusal and warning cases pin the exact words the user sees.
TEST(InitProject, MakesACompleteEmptyProject) {
  const auto credentials = platform::make_secret_service_store();
  ScopedTamselHome home;
  TempDir sessions;
  const auto folder = sessions / "Night Drive";
  auto out = store::init_project(*credentials, folder, "Ada", std::nullopt, true);
  ASSERT_TRUE(out.ok()) << out.error().chain();
  EXPECT_TRUE(uuid::is_v4(out->work_id));
  EXPECT_TRUE(uuid::is_v4(out->contributor_id));
  EXPECT_TRUE(out->created_folder);
  EXPECT_EQ(out->title, "Night Drive");
  EXPECT_EQ(out->project_dir, folder);
  EXPECT_EQ(out->pointer_path, folder / ".tamsel");
  EXPECT_EQ(out->history_dir, home.path() / "projects" / out->work_id);

  // The history folder holds exactly the three files; no objects folder yet.
  std::set<std::string> names;
  // The iterator gives names in no fixed order, so they are collected in a set. It also yields
  // subfolders, so an objects folder would appear as a fourth name and fail the comparison.
  for (const auto& e : std::filesystem::directory_iterator(out->history_dir))
    names.insert(e.path().filename());
  EXPECT_EQ(names, (std::set<std::string>{"config.json", "ledger.jsonl", "manifest.json"}));
  EXPECT_EQ(read_file(out->history_dir / "ledger.jsonl"), "");

  // Opened by the session folder rather than the history folder, so the files on disk must lead
  // from one to the other.
  auto opened = store::open_project(folder);
  ASSERT_TRUE(opened.ok()) << opened.error().chain();
  const WorkManifest& m = opened->manifest;
  EXPECT_EQ(m.schema_version, "0.2");
  EXPECT_EQ(m.work_id, out->work_id);
  // Before the first ledger entry the sequence is 0 and there is no head hash at all, not an empty
  // one.
  EXPECT_EQ(m.current_sequence, 0u);
  EXPECT_FALSE(m.current_head_hash);
  ASSERT_EQ(m.contributors.size(), 1u);
  EXPECT_EQ(m.contributors[0].display_name, "Ada");
  EXPECT_EQ(m.contributors[0].key_created_at, m.created_at);
  EXPECT_TRUE(opened->config.retention_policy.store_blobs);
  EXPECT_TRUE(opened->entries.empty());

  // The key in the credential store belongs to the recorded public key.
  auto secret = keystore::load_key(*credentials, out->contributor_id);
  ASSERT_TRUE(secret.ok()) << secret.error().chain();
  auto key = signing::key_from_secret(secret->view());
  ASSERT_TRUE(key.ok());
  EXPECT_EQ(key->public_key_text(), m.contributors[0].public_key);

  // Registered with its absolute folder and title.
  auto entries = registry::load_entries();
  ASSERT_TRUE(entries.ok());
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0].work_id, out->work_id);
  EXPECT_EQ((*entries)[0].project_path, folder.string());
  EXPECT_EQ((*entries)[0].title, "Night Drive");
  EXPECT_TRUE(registry::check_project((*entries)[0]).healthy());
  (void)keystore::delete_key(*credentials, out->contributor_id);
}

TEST(InitProject, RelativeFolderIsRegisteredAbsolute) {
  const auto credentials = platform::make_secret_service_store();
  ScopedTamselHome home;
  TempDir sessions;
  // The lambda limits the changed working directory to the init call. The checks below run from
  // the original directory, so they would notice a relative path in the registry.
  auto out = [&] {
    tamsel::testing::ScopedCwd cwd(sessions.path());
    return store::init_project(*credentials, "relative song/", "Ada", std::string("  Spaced Title "), false);
  }();
  ASSERT_TRUE(out.ok()) << out.error().chain();
  // The result repeats the path as it was given, trailing slash included. Only the registry gets
  // the absolute form, without the slash.
  EXPECT_EQ(out->project_dir, "relative song/");
  EXPECT_EQ(out->title, "  Spaced Title ");
  auto entries = registry::load_entries();
  ASSERT_TRUE(entries.ok());
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0].project_path, (sessions / "relative song").string());
  (void)keystore::delete_key(*credentials, out->contributor_id);
}

TEST(InitProject, RefusesAnExistingProjectOrAFile) {
  const auto credentials = platform::make_secret_service_store();
  ScopedTamselHome home;
  TempDir sessions;
  // The content is deliberately no valid pointer: the presence of .tamsel is enough for a refusal,
  // whatever it holds.
  write_file(sessions / "taken" / ".tamsel", "not even a pointer");
  auto taken = store::init_project(*credentials, sessions / "taken", "Ada", std::nullopt, false);
  ASSERT_FALSE(taken.ok());
  EXPECT_EQ(taken.error().chain(), (sessions / "taken").string() + " is already a tamsel project (found " +
                                       (sessions / "taken" / ".tamsel").string() + ")");
  write_file(sessions / "file.rpp", "x");
  auto file = store::init_project(*credentials, sessions / "file.rpp", "Ada", std::nullopt, false);
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(file.error().chain(),
            "project path " + (sessions / "file.rpp").string() + " exists but is not a directory");
  // Both refusals must come before any history folder is made, so even the parent folder is
  // absent.
  EXPECT_FALSE(std::filesystem::exists(home.path() / "projects"));
}

TEST(InitProject, BlankTitleAndExistingFolder) {
  const auto credentials = platform::make_secret_service_store();
  ScopedTamselHome home;
  TempDir sessions;
  std::filesystem::create_directories(sessions / "Existing");
  // A title of only blanks counts as no title and falls back to the folder name, while "  Spaced
  // Title " above is kept with its spaces.
  auto out = store::init_project(*credentials, sessions / "Existing", "Ada", std::string(" \t "), false);
  ASSERT_TRUE(out.ok()) << out.error().chain();
  EXPECT_FALSE(out->created_folder);
  EXPECT_EQ(out->title, "Existing");
  (void)keystore::delete_key(*credentials, out->contributor_id);
}

TEST(InitProject, UnwritableRegistryIsOnlyAWarning) {
  const auto credentials = platform::make_secret_service_store();
  ScopedTamselHome home;
  TempDir sessions;
  write_file(home.path() / "registry.json", "   ");  // exists but does not parse: never replaced
  ::testing::internal::CaptureStderr();
  auto out = store::init_project(*credentials, sessions / "Song", "Ada", std::nullopt, false);
  // Capturing ends before the first ASSERT, which would otherwise leave the test with stderr still
  // redirected.
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(out.ok()) << out.error().chain();
  // rfind with position 0 returns 0 only when the text starts with the prefix. What follows "at "
  // is left open.
  EXPECT_EQ(err.rfind("WARNING: failed to add this project to the local registry: failed to load " +
                          (home.path() / "registry.json").string() + ": failed to parse project registry at ",
                      0),
            0u)
      << err;
  EXPECT_EQ(read_file(home.path() / "registry.json"), "   ");
  // The project itself is complete although it could not be registered.
  EXPECT_TRUE(store::open_project(sessions / "Song").ok());
  (void)keystore::delete_key(*credentials, out->contributor_id);
}

}  // namespace
}  // namespace tamsel::core
