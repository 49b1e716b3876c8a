// A window test whose virtual display does not start is skipped on a developer's computer, but
// fails in continuous integration (CI=true), so that a broken display never passes there unseen.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tamsel/platform/process.hpp"
#include "tamsel/testing/environment.hpp"
#include "tamsel/testing/temp_dir.hpp"
#include "virtual_display.hpp"

namespace tamsel::gui {
namespace {

namespace process = platform::process;
using tamsel::testing::ScopedEnv;
using tamsel::testing::TempDir;

// A window test as every other: it runs on a display of its own.
class DisplayNeeded : public testing::Window {};

TEST_F(DisplayNeeded, RunsOnAVirtualDisplayOfItsOwn) {
  const char* shown = std::getenv("DISPLAY");
  ASSERT_NE(shown, nullptr);
  EXPECT_FALSE(display_.name().empty());
  EXPECT_EQ(shown, display_.name());
}

// This test program runs the window test above in a child process whose PATH holds no Xvfb.
TEST(DisplayRequired, WithoutXvfbAWindowTestFailsUnderCiAndIsSkippedElsewhere) {
  struct Case {
    const char* ci;  // CI in the child's environment; null: unset
    bool fails;
  };
  const Case cases[] = {{nullptr, false}, {"false", false}, {"true", true}};
  auto self = process::current_executable();
  ASSERT_TRUE(self.ok()) << self.error().chain();
  TempDir no_programs;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ci != nullptr ? c.ci : "(unset)");
    ScopedEnv path("PATH", no_programs.path().string());
    ScopedEnv ci("CI", c.ci);
    auto child = process::run(*self, {"--gtest_filter=DisplayNeeded.RunsOnAVirtualDisplayOfItsOwn"});
    ASSERT_TRUE(child.ok()) << child.error().chain();
    EXPECT_EQ(child->exit_code, c.fails ? 1 : 0) << child->out << child->err;
    const std::string verdict = c.fails ? "[  FAILED  ] DisplayNeeded.RunsOnAVirtualDisplayOfItsOwn"
                                        : "[  SKIPPED ] DisplayNeeded.RunsOnAVirtualDisplayOfItsOwn";
    EXPECT_NE(child->out.find(verdict), std::string::npos) << child->out;
    EXPECT_NE(child->out.find("Xvfb could not be started"), std::string::npos) << child->out;
  }
}

}  // namespace
}  // namespace tamsel::gui
