/*
 * Checks where certificate previews are placed and that their folder stays private to the user.
 * Each test points XDG_RUNTIME_DIR at a place of its own, so preview_folder() works on a fresh
 * location. The cases cover creation and repair, a planted link, malformed ids and the fallback to
 * TMPDIR.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tamsel/ops/session/evidence_operations.hpp"
#include "tamsel/testing/environment.hpp"
#include "tamsel/testing/temp_dir.hpp"

namespace tamsel::ops {
namespace {

namespace fs = std::filesystem;
using tamsel::testing::ScopedEnv;
using tamsel::testing::TempDir;

// Uses lstat, so a link would show its own mode and not its target's; the mask keeps the
// permission bits and drops the file type.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

TEST(PreviewFolder, PrivateFolderInTheRuntimeDirectory) {
  TempDir runtime;
  ScopedEnv env("XDG_RUNTIME_DIR", runtime.path().string());
  const auto dir = preview_folder();
  ASSERT_TRUE(dir) << dir.error().chain();
  EXPECT_EQ(dir->parent_path(), runtime.path());
  EXPECT_EQ(mode_of(*dir), 0700u);

  // A folder left readable by others is made private again.
  ASSERT_EQ(::chmod(dir->c_str(), 0755), 0);
  ASSERT_TRUE(preview_folder());
  EXPECT_EQ(mode_of(*dir), 0700u);

  const auto file = preview_path("347b4cdf-45ab-4713-98bb-32614704684d");
  ASSERT_TRUE(file);
  EXPECT_EQ(*file, *dir / "evidence-certificate-preview-347b4cdf-45ab-4713-98bb-32614704684d.pdf");
}

TEST(PreviewFolder, RefusesALinkInItsPlaceAndBadIds) {
  TempDir runtime;
  TempDir elsewhere;
  ScopedEnv env("XDG_RUNTIME_DIR", runtime.path().string());
  // Occupies the name the folder would get, which ends in the effective user id.
  fs::create_directory_symlink(elsewhere.path(), runtime / ("tamsel-preview-" + std::to_string(::geteuid())));
  const auto dir = preview_folder();
  ASSERT_FALSE(dir);
  EXPECT_NE(dir.error().chain().find("not a private folder"), std::string::npos);

  // The last one starts with a well-formed id, so checking only the beginning would let it
  // through.
  for (const char* bad : {"../../x", "", "347b4cdf-45ab-4713-98bb-32614704684d/../x"}) {
    const auto p = preview_path(bad);
    ASSERT_FALSE(p) << bad;
    EXPECT_NE(p.error().message.find("is not a checkpoint id"), std::string::npos);
  }
}

TEST(PreviewFolder, FallsBackToTheTemporaryFolder) {
  TempDir tmp;
  // A relative path is ignored here.
  ScopedEnv runtime("XDG_RUNTIME_DIR", "relative/not/used");
  ScopedEnv tmpdir("TMPDIR", tmp.path().string());
  const auto dir = preview_folder();
  ASSERT_TRUE(dir);
  EXPECT_EQ(dir->parent_path(), tmp.path());
}

}  // namespace
}  // namespace tamsel::ops
