// Where the Desktop folder is, as the real xdg-user-dir and the user's folders say.
#include "tamsel/platform/user_folders.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "tamsel/testing/environment.hpp"
#include "tamsel/testing/temp_dir.hpp"

namespace tamsel::platform {
namespace {

namespace fs = std::filesystem;
using tamsel::testing::ScopedEnv;
using tamsel::testing::TempDir;

TEST(UserFolders, TheDesktopIsTheNamedOneThenDesktopThenHome) {
  struct Case {
    const char* name;
    const char* user_dirs_line;  // written to user-dirs.dirs when not null
    bool make_named;             // the folder the line names exists
    bool make_desktop;           // $HOME/Desktop exists
    const char* want;            // relative to the temporary HOME
  };
  const Case cases[] = {
      {"named and present", "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n", true, true, "Schreibtisch"},
      {"named but missing", "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n", false, true, "Desktop"},
      {"not named", nullptr, false, true, "Desktop"},
      {"no desktop at all", nullptr, false, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    ScopedEnv home_env("HOME", home.path().string());
    ScopedEnv config_env("XDG_CONFIG_HOME", (home.path() / "config").string());
    fs::create_directories(home.path() / "config");
    if (c.user_dirs_line != nullptr)
      std::ofstream(home.path() / "config" / "user-dirs.dirs") << c.user_dirs_line;
    if (c.make_named) fs::create_directories(home.path() / "Schreibtisch");
    if (c.make_desktop) fs::create_directories(home.path() / "Desktop");
    const fs::path want = std::string(c.want).empty() ? home.path() : home.path() / c.want;
    EXPECT_EQ(user_folders::desktop_folder(), want);
  }
}

TEST(UserFolders, WithoutAHomeTheCurrentFolderIsTheStart) {
  TempDir config;
  ScopedEnv home_env("HOME", nullptr);
  ScopedEnv config_env("XDG_CONFIG_HOME", config.path().string());
  ScopedEnv path_env("PATH", "/nonexistent");  // no xdg-user-dir either
  EXPECT_EQ(user_folders::desktop_folder(), fs::path("."));
}

}  // namespace
}  // namespace tamsel::platform
