// The full session list: its columns, the texts of its rows, session checks cached until a file
// they read changes, a history that cannot be read shown as a problem, and the screen drawn headless
// (only rows in view are checked; a click opens the row's session; the empty list's two actions).
#include "features/sessions/session_list.hpp"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <cstdlib>
#include <ctime>

#include "features/sessions/sessions_view.hpp"
#include "gui_fixture.hpp"
#include "imgui_fixture.hpp"
#include "scripted_ports.hpp"
#include "session_fixture.hpp"
#include "tamsel/core/registry.hpp"
#include "tamsel/gui/model/job_drain.hpp"
#include "tamsel/testing/environment.hpp"

namespace tamsel::gui {
namespace {

namespace fs = std::filesystem;
using testing::AppHarness;
using testing::Headless;
using testing::RealSessions;
using testing::ScriptedPicker;

TEST(SessionListColumns, FillTheWidthAndKeepTheNameColumnAt120AtLeast) {
  struct Case {
    float width;
    float session;
    float chevron_end;
  };
  const Case cases[] = {{1000, 620, 1000}, {500, 120, 500}, {400, 120, 500}, {200, 120, 500}};
  for (const auto& c : cases) {
    const auto cols = session_list::columns(c.width);
    EXPECT_EQ(cols.session_width, c.session) << c.width;
    EXPECT_EQ(cols.last_save_x, c.session + 16);
    EXPECT_EQ(cols.history_x, c.session + 182);
    EXPECT_EQ(cols.chevron_x + session_list::Columns::kChevronWidth, c.chevron_end) << c.width;
  }
}

void rows_in_utc();

TEST(SessionListRows, TextsForEachKindOfSession) {
  {
    tamsel::testing::ScopedEnv tz("TZ", "UTC");
    ::tzset();
    rows_in_utc();
  }
  ::tzset();
}

void rows_in_utc() {
  core::RegistryEntry entry{"w-1", "/music/Night Drive", std::string("  "), "2025-01-01T00:00:00Z"};
  auto healthy = [](std::uint64_t n, std::optional<std::string> last) {
    return core::ProjectHealth{core::ProjectHealth::Healthy{std::move(last), std::string("Reaper"), n, 0}};
  };
  struct Case {
    const char* name;
    core::ProjectHealth health;
    bool ok;
    const char* takes;
    const char* hover;
  };
  const Case cases[] = {
      {"one take", healthy(1, "2025-03-05T14:07:00+01:00"), true, "1 take signed",
       "Exact: 5 Mar 2025, 13:07 \u00b7 1 signed entry"},
      {"several", healthy(3, "2025-03-05T14:07:00+01:00"), true, "3 takes signed",
       "Exact: 5 Mar 2025, 13:07 \u00b7 3 signed entries"},
      {"none yet", healthy(0, std::nullopt), true, "0 takes signed", "No takes signed yet"},
      {"moved",
       core::ProjectHealth{core::ProjectHealth::Problem{"no .tamsel pointer file found at this path"}}, false,
       "", "no .tamsel pointer file found at this path"},
  };
  const core::ManualClock clock{core::timestamp::Instant{1781712000, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto row = session_list::row(entry, c.health);
    EXPECT_EQ(row.name, "Night Drive") << "a blank title gives the folder's name";
    EXPECT_EQ(row.healthy, c.ok);
    EXPECT_EQ(row.hover, c.hover);
    if (c.ok) {
      EXPECT_EQ(session_list::takes_text(row.take_count), c.takes);
    }
  }
  EXPECT_EQ(session_list::last_save_text(std::nullopt, clock), "never");
}

class SessionList : public ::testing::Test {
 protected:
  AppHarness h;
  RealSessions sessions;
  ScriptedPicker picker;
};

TEST_F(SessionList, ChecksAreCachedUntilTheHistoryChanges) {
  const fs::path night = sessions.folder("Night Drive", {{"Night Drive.rpp", "<REAPER_PROJECT 1"}});
  sessions.track(night, "Ada", std::string("Night Drive"), false);
  auto entries = core::registry::load_entries();
  ASSERT_TRUE(entries.ok());
  const core::RegistryEntry entry = entries->at(0);
  ProjectCheckCache cache;
  cache.look_again_after(std::chrono::nanoseconds(0));  // every call looks at the files
  EXPECT_EQ(cache.check(entry).as_healthy()->take_count, 0u);
  for (int i = 0; i < 10; ++i) cache.check(entry);
  EXPECT_EQ(cache.checks_made(), 1u);

  RealSessions::sign(night, {}, std::nullopt);
  EXPECT_EQ(cache.check(entry).as_healthy()->take_count, 1u) << "a new take is seen at once";
  EXPECT_EQ(cache.checks_made(), 2u);
  cache.invalidate();
  cache.check(entry);
  EXPECT_EQ(cache.checks_made(), 3u);

  // A history that cannot be read is a problem, never a session without takes.
  const auto paths = core::store::project_paths(night, entry.work_id);
  fs::rename(paths->ledger_path, paths->ledger_path.string() + ".away");
  fs::create_directory(paths->ledger_path);
  const auto& broken = cache.check(entry);
  ASSERT_FALSE(broken.healthy());
  EXPECT_NE(broken.as_problem()->message.find("ledger unreadable"), std::string::npos)
      << broken.as_problem()->message;
  fs::remove(paths->ledger_path);
  fs::rename(paths->ledger_path.string() + ".away", paths->ledger_path);

  // A moved folder too.
  fs::rename(night, sessions.root.path() / "Elsewhere");
  EXPECT_FALSE(cache.check(entry).healthy());
}

// Draws the session list screen in a window the size of the central area.
std::optional<std::string> draw_list(GuiApp& app) {
  ImGui::SetNextWindowPos({236, 63});
  ImGui::SetNextWindowSize({1080 - 236, 748 - 63 - 24});
  ImGui::Begin("##central", nullptr, ImGuiWindowFlags_NoDecoration);
  sessions::ListParts parts{app.palette, app.registry, app.project_checks, app.ports.clock,
                            app.wizard,  app.jobs,     app.ports.picker};
  auto clicked = sessions::show_list(parts, app.registry.entries());
  ImGui::End();
  return clicked;
}

TEST_F(SessionList, OnlyRowsInViewAreCheckedAndAClickedRowOpensItsSession) {
  Headless ui;
  GuiApp app = h.bare_app();
  app.palette = ui.palette;
  // Two hundred registered folders that no longer lead anywhere, and one real session first.
  const fs::path night = sessions.folder("Night Drive", {{"Night Drive.rpp", "<REAPER_PROJECT 1"}});
  sessions.track(night, "Ada", std::string("Night Drive"), false);
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(
        core::registry::add_project(
            "00000000-0000-4000-8000-" + std::string(12 - std::to_string(i).size(), '0') + std::to_string(i),
            (sessions.root.path() / ("gone " + std::to_string(i))).string(), std::nullopt)
            .ok());
  }
  std::optional<std::string> clicked;
  auto draw = [&] {
    if (auto c = draw_list(app)) clicked = c;
  };
  ui.frame(draw);
  ui.frame(draw);
  EXPECT_LE(app.project_checks.checks_made(), 14u) << "only what is in view";
  EXPECT_GE(app.project_checks.checks_made(), 8u);

  // The first row is the real session; the second a moved one, which opens too.
  ImGuiWindow* list = nullptr;
  for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
    if (std::string(w->Name).find("sessions.list") != std::string::npos) list = w;
  }
  ASSERT_NE(list, nullptr);
  const float first_row = list->Pos.y + 8 + 10 + 26 + ImGui::GetStyle().ItemSpacing.y + 29;
  ui.click(600, first_row, draw);
  EXPECT_EQ(clicked, std::optional<std::string>(night.string()));
  ui.click(600, first_row + 58 + ImGui::GetStyle().ItemSpacing.y, draw);
  EXPECT_EQ(clicked, std::optional<std::string>((sessions.root.path() / "gone 0").string()));
}

TEST_F(SessionList, TheEmptyListOffersBothWaysIn) {
  Headless ui;
  GuiApp app = h.bare_app();
  app.palette = ui.palette;
  app.ports.picker = &picker;
  auto draw = [&] {
    drain_job_results(app);
    draw_list(app);
  };
  ui.frame(draw);
  ui.frame(draw);
  // The buttons sit under the welcome text: find them by scanning for what each click does.
  bool wizard_opened = false;
  for (float y = 200; y < 500 && !wizard_opened; y += 6) {
    ui.click(236 + 8 + 26 + 60, y, draw);
    wizard_opened = app.wizard.details_open;
  }
  ASSERT_TRUE(wizard_opened) << "\"Choose a session folder\" opens the wizard";

  // "Open existing" with a folder that already has a signed history puts it on the list.
  const fs::path night = sessions.folder("Night Drive", {{"Night Drive.rpp", "<REAPER_PROJECT 1"}});
  sessions.track(night, "Ada", std::string("Night Drive"), false);
  ASSERT_TRUE(core::registry::remove_project(core::store::open_project(night)->manifest.work_id).ok());
  app.registry.invalidate();
  ui.frame(draw);
  picker.answer(night);
  for (float y = 200; y < 500 && picker.asked.empty(); y += 6) ui.click(236 + 8 + 26 + 240, y, draw);
  ASSERT_EQ(picker.asked.size(), 1u);
  ASSERT_TRUE(AppHarness::finish_job(app));
  EXPECT_EQ(app.jobs.outcome, (Outcome{"Project opened.", true, std::nullopt}));
  EXPECT_EQ(app.route, Route::session(night.string()));
  EXPECT_EQ(app.registry.entries().size(), 1u);
}

}  // namespace
}  // namespace tamsel::gui
