#include "tamsel/platform/user_folders.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tamsel/testing/environment.hpp"
#include "tamsel/testing/temp_dir.hpp"

namespace tamsel::platform::user_folders {
namespace {

namespace fs = std::filesystem;
using tamsel::testing::ScopedEnv;
using tamsel::testing::TempDir;
using tamsel::testing::write_file;

// Each case builds a home folder and says which folder the Desktop is there.
struct Case {
  const char* name;
  bool user_dirs_file;   // user-dirs.dirs names <home>/Schreibtisch
  bool named_exists;     // ... and that folder exists
  bool desktop_exists;   // <home>/Desktop exists
  const char* expected;  // relative to home; "" = home itself
};

class DesktopFolder : public ::testing::TestWithParam<Case> {};

TEST_P(DesktopFolder, FollowsTheUserDirsThenDesktopThenHome) {
  const Case c = GetParam();
  TempDir home;
  ScopedEnv home_env("HOME", home.path().string());
  ScopedEnv config_env("XDG_CONFIG_HOME", (home.path() / ".config").string());
  if (c.user_dirs_file) {
    write_file(home.path() / ".config" / "user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
  }
  if (c.named_exists) fs::create_directories(home.path() / "Schreibtisch");
  if (c.desktop_exists) fs::create_directories(home.path() / "Desktop");
  auto got = desktop_folder();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, std::string(c.expected).empty() ? home.path() : home.path() / c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, DesktopFolder,
                         ::testing::Values(Case{"named_folder", true, true, true, "Schreibtisch"},
                                           Case{"named_folder_missing", true, false, true, "Desktop"},
                                           Case{"no_user_dirs", false, false, true, "Desktop"},
                                           Case{"nothing_but_home", false, false, false, ""}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(DesktopFolderWithoutHome, IsUnknown) {
  TempDir config;
  ScopedEnv config_env("XDG_CONFIG_HOME", config.path().string());
  ScopedEnv home_env("HOME", (config.path() / "gone").string());
  EXPECT_FALSE(desktop_folder().has_value());
}

}  // namespace
}  // namespace tamsel::platform::user_folders
