#include "tamsel/ops/watcher/launcher.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tamsel/testing/environment.hpp"
#include "tamsel/testing/temp_dir.hpp"

namespace tamsel::ops::launcher {
namespace {

using tamsel::testing::TempDir;

TEST(Launcher, SiblingPrograms) {
  // The test programs of the other folders are built beside this one.
  auto found = sibling_executable("core_tests");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->filename(), "core_tests");
  EXPECT_TRUE(found->is_absolute());
  EXPECT_FALSE(sibling_executable("tamsel-no-such-program").has_value());
  auto missing = run_daemon_elevated("install");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "Couldn't find tamsel-daemon next to this app.");
}

TEST(Launcher, OutcomeTexts) {
  TempDir dir;
  auto script = [&](const std::string& name, const std::string& body) {
    auto p = dir / name;
    tamsel::testing::write_script(p, body);
    return p;
  };
  EXPECT_TRUE(run_daemon_program(script("ok", "[ \"$1\" = install ] && exit 0; exit 9\n"), "install").ok());
  auto failed = run_daemon_program(script("fail", "echo 'Error: boom' >&2; exit 1\n"), "install");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), Error("install failed (exit code 1)."));
  auto rejected = run_daemon_program(script("two", "exit 2\n"), "uninstall");
  ASSERT_FALSE(rejected.ok());
  EXPECT_EQ(rejected.error(), Error("uninstall failed (exit code 2)."));
  auto killed = run_daemon_program(script("killed", "kill -KILL $$\n"), "install");
  ASSERT_FALSE(killed.ok());
  EXPECT_EQ(killed.error(), Error("install finished but its result couldn't be read."));
  // A folder of that name is found, and starting it reports the system's reason.
  std::filesystem::create_directories(dir / "tamsel-daemon");
  auto folder = run_daemon_program(dir / "tamsel-daemon", "install");
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error(), Error("Permission denied"));
  // The path reaches the program as one argument whatever it holds.
  auto odd = script("it's a \"daemon\" $x", "exit 0\n");
  EXPECT_TRUE(run_daemon_program(odd, "install").ok());
}

}  // namespace
}  // namespace tamsel::ops::launcher
