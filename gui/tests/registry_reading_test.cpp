// The registry read on workers, as the program reads it: the first frames say the sessions are being
// read until the reading arrives (never that there are none), a registry changed while the window
// runs is read again behind it and shown once read, and what decides waits for the newest reading.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "gui_fixture.hpp"
#include "imgui_fixture.hpp"
#include "studio_fixture.hpp"
#include "tamsel/core/registry.hpp"
#include "tamsel/gui/model/job_start.hpp"
#include "tamsel/gui/model/sidebar.hpp"
#include "tamsel/gui/views/frame.hpp"
#include "tamsel/testing/temp_dir.hpp"

namespace tamsel::gui {
namespace {

namespace fs = std::filesystem;
using sidebar::ListShows;
using testing::AppHarness;
using testing::Headless;
using testing::Studio;

// The real launcher, holding back what it is given until the test lets it go, so that a test can
// look at the frames drawn while a reading is under way.
class HeldLauncher final : public JobLauncher {
 public:
  explicit HeldLauncher(JobLauncher& inner) : inner_(inner) {}
  Status launch(std::function<void()> work) override {
    if (passing_) return inner_.launch(std::move(work));
    held_.push_back(std::move(work));
    return {};
  }
  // Starts what was held; from now on everything starts at once.
  void release() {
    passing_ = true;
    for (auto& work : held_) EXPECT_TRUE(inner_.launch(std::move(work)).ok());
    held_.clear();
  }
  [[nodiscard]] std::size_t held() const { return held_.size(); }

 private:
  JobLauncher& inner_;
  std::vector<std::function<void()>> held_;
  bool passing_ = false;
};

class RegistryReading_ : public ::testing::Test {
 protected:
  void frame() { ui.frame(draw); }
  bool frames_until(const std::function<bool()>& done) { return ui.frames_until(draw, done); }
  std::vector<std::string> shown_folders() {
    std::vector<std::string> out;
    for (const auto& e : app.registry.entries()) out.push_back(e.project_path);
    return out;
  }

  AppHarness h;
  tamsel::testing::TempDir music;
  Studio studio{music.path()};
  GuiApp app = h.bare_app();
  HeldLauncher held{h.launcher};
  Headless ui;
  std::function<void()> draw = [this] { app::update(app, {}); };
};

TEST_F(RegistryReading_, FirstFramesSayTheSessionsAreBeingReadThenFollowTheFile) {
  app.config.has_launched_before = true;
  const auto one = studio.add("One", "2026-01-01T10:00:00+00:00", std::string("One"));
  const auto two = studio.add("Two", "2026-01-01T10:00:00+00:00", std::string("Two"));
  app.registry.read_on_workers(&held);
  ASSERT_EQ(held.held(), 1u) << "the first reading starts at once";

  // Whole frames on every screen that lists sessions, while the reading is under way: the sessions
  // are being read, not missing, and not a registry that does not read.
  for (const Route& route : {Route::overview(), Route::sessions(), Route::settings()}) {
    app.route = route;
    frame();
    frame();
    EXPECT_TRUE(app.registry.reading());
    EXPECT_EQ(sidebar::list_shows(app.registry), ListShows::Reading);
    EXPECT_TRUE(app.registry.entries().empty());
    EXPECT_FALSE(app.registry.problem().has_value());
  }
  EXPECT_EQ(held.held(), 1u) << "frames start no second reading while the first is under way";

  app.route = Route::overview();
  held.release();
  ASSERT_TRUE(frames_until([&] { return !app.registry.reading(); }));
  EXPECT_EQ(sidebar::list_shows(app.registry), ListShows::Rows);
  EXPECT_EQ(shown_folders(), (std::vector<std::string>{one.folder.string(), two.folder.string()}));

  // Changed while the window runs: read again behind it and shown once read, the list shown until
  // then staying on screen.
  const auto three = studio.add("Three", "2026-01-01T10:00:00+00:00", std::string("Three"));
  ASSERT_TRUE(frames_until([&] { return app.registry.entries().size() == 3; }));
  EXPECT_EQ(shown_folders().back(), three.folder.string());
  EXPECT_EQ(sidebar::list_shows(app.registry), ListShows::Rows);

  // What decides does not wait for a frame: it takes the newest reading, while the screens keep
  // what they showed until the next frame swaps it in.
  ASSERT_TRUE(core::registry::remove_project(one.work_id).ok());
  EXPECT_FALSE(app.registry.refresh()) << "a reading starts; nothing new is shown yet";
  EXPECT_FALSE(listed_work_id(app, one.folder.string()).has_value());
  EXPECT_EQ(listed_work_id(app, two.folder.string()), two.work_id);
  EXPECT_EQ(app.registry.entries().size(), 3u);
  EXPECT_TRUE(app.registry.refresh());
  EXPECT_EQ(shown_folders(), (std::vector<std::string>{two.folder.string(), three.folder.string()}));

  // After an operation of this application changed it, the file is read again even when its stamp
  // looks the same.
  app.registry.invalidate();
  EXPECT_EQ(app.registry.current().size(), 2u);
  ASSERT_TRUE(frames_until([&] { return app.registry.entries().size() == 2; }));
}

// A registry that does not read is a problem once its reading arrives, and neither an empty list nor
// a problem while it is under way.
TEST_F(RegistryReading_, AnUnreadableRegistryIsAProblemOnceRead) {
  app.config.has_launched_before = true;
  (void)studio.add("One", "2026-01-01T10:00:00+00:00", std::string("One"));
  tamsel::testing::write_file(core::registry::registry_path().value(), "{ not json");
  app.registry.read_on_workers(&held);
  frame();
  EXPECT_EQ(sidebar::list_shows(app.registry), ListShows::Reading);
  EXPECT_FALSE(app.registry.problem().has_value());
  held.release();
  ASSERT_TRUE(frames_until([&] { return !app.registry.reading(); }));
  EXPECT_EQ(sidebar::list_shows(app.registry), ListShows::Problem);
  EXPECT_TRUE(app.registry.entries().empty());
  ASSERT_TRUE(app.registry.problem().has_value());
  EXPECT_NE(app.registry.problem()->why.find("registry.json"), std::string::npos)
      << app.registry.problem()->why;
}

// Without workers (the tests of the screens, a caller without a launcher) the file is read at once.
TEST(RegistryCacheAtOnce, ListsShowNoSessionsOrRowsAtOnce) {
  tamsel::testing::ScopedTamselHome home;
  RegistryCache cache;
  EXPECT_FALSE(cache.reading());
  EXPECT_EQ(sidebar::list_shows(cache), ListShows::NoSessions);
  ASSERT_TRUE(core::registry::add_project("w-1", "/music/one", std::string("One")).ok());
  EXPECT_EQ(sidebar::list_shows(cache), ListShows::Rows);
  EXPECT_EQ(cache.current().size(), 1u);
  EXPECT_FALSE(cache.refresh()) << "nothing to swap in without workers";
}

}  // namespace
}  // namespace tamsel::gui
