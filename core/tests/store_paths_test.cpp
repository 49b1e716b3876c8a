/*
 * These tests check how the store root is chosen from the environment and how a project's paths
 * are built from that root, the project folder and a work_id. The results are compared as text or
 * as joined paths, and no project is created. The scoped helpers set the variables for one block,
 * so each block starts from its own environment.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include "tamsel/core/store.hpp"
#include "tamsel/testing/environment.hpp"
#include "tamsel/testing/temp_dir.hpp"

namespace tamsel::core {
namespace {

using tamsel::testing::ScopedEnv;

constexpr const char* kWorkId = "0f8fad5b-d9cb-469f-a165-70867728950e";

TEST(StoreRoot, TamselHomeIsTakenExactlyAsSet) {
  {
    ScopedEnv env("TAMSEL_HOME", "/srv/store/");
    EXPECT_EQ(store::store_root().value(), "/srv/store/");
    auto with = store::project_paths("/music/song", kWorkId).value();
    // Set while env is still in scope, so it hides the first value until the block ends. Both
    // roots must lead to one history folder, with a single slash before "projects".
    ScopedEnv env2("TAMSEL_HOME", "/srv/store");
    auto without = store::project_paths("/music/song", kWorkId).value();
    EXPECT_EQ(with.history_dir, without.history_dir);
    EXPECT_EQ(with.history_dir.string(), std::string("/srv/store/projects/") + kWorkId);
  }
  {
    ScopedEnv env("TAMSEL_HOME", "");
    EXPECT_EQ(store::store_root().value(), "");
    EXPECT_EQ(store::project_paths("song", kWorkId)->manifest_path.string(),
              std::string("projects/") + kWorkId + "/manifest.json");
  }
  {
    // Not valid UTF-8: ignored, the home folder is used.
    ScopedEnv env("TAMSEL_HOME", "/srv/\xff");
    ScopedEnv home("HOME", "/home/someone");
    EXPECT_EQ(store::store_root().value(), "/home/someone/.tamsel");
  }
  {
    ScopedEnv env("TAMSEL_HOME", nullptr);
    ScopedEnv home("HOME", "/home/someone");
    EXPECT_EQ(store::store_root().value(), "/home/someone/.tamsel");
  }
}

// The project folder is given as a relative path and must come back relative, since the store only
// joins names to it. Its trailing slash is kept in project_dir and not doubled in pointer_path.
TEST(ProjectPaths, SevenPathsJoinedNeverMadeAbsolute) {
  tamsel::testing::ScopedTamselHome home;
  auto p = store::project_paths("sessions/My Song/", kWorkId);
  ASSERT_TRUE(p.ok()) << p.error().chain();
  const auto history = home.path() / "projects" / kWorkId;
  EXPECT_EQ(p->project_dir, "sessions/My Song/");
  EXPECT_EQ(p->pointer_path, "sessions/My Song/.tamsel");
  EXPECT_EQ(p->history_dir, history);
  EXPECT_EQ(p->manifest_path, history / "manifest.json");
  EXPECT_EQ(p->config_path, history / "config.json");
  EXPECT_EQ(p->ledger_path, history / "ledger.jsonl");
  EXPECT_EQ(p->objects_dir, history / "objects");
}

// The work_id becomes one folder name below "projects", so separators, a drive prefix and the dot
// names are refused. The length 3 in the last value keeps the NUL byte inside the string instead
// of ending it.
TEST(ProjectPaths, RefusesWorkIdsThatAreNotOnePlainFolderName) {
  tamsel::testing::ScopedTamselHome home;
  for (const std::string& bad : std::vector<std::string>{"", ".", "..", "../../etc", "a/b", "C:evil", "a\\b",
                                                         std::string("a\0b", 3)}) {
    auto p = store::project_paths("/music/song", bad);
    ASSERT_FALSE(p.ok()) << bad;
    EXPECT_NE(p.error().message.find("work_id"), std::string::npos);
  }
  // Three dots are an ordinary folder name, so the check must refuse "." and ".." as whole names
  // and not everything made of dots.
  EXPECT_TRUE(store::project_paths("/music/song", "...").ok());
}

}  // namespace
}  // namespace tamsel::core
