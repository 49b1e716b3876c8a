// The overview drawn by the real views and renderer in a real window narrower than the program's own
// minimum (1080 points), where its cards stack in one column: the program never shows that layout
// itself, so this test hosts the frame in a window of its own on a virtual display. Looked at in
// the screenshots it keeps; checked by the full-width card rules of the single column.
#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <functional>
#include <memory>
#include <string>

#include "features/overview/overview.hpp"
#include "features/sessions/empty_session_list_view.hpp"
#include "features/sessions/session_list.hpp"
#include "features/sessions/session_list_cells_view.hpp"
#include "gui_fixture.hpp"
#include "studio_fixture.hpp"
#include "tamsel/gui/views/fonts.hpp"
#include "tamsel/gui/views/frame.hpp"
#include "tamsel/gui/views/layout.hpp"
#include "tamsel/gui/views/style.hpp"
#include "virtual_display.hpp"

namespace tamsel::gui {
namespace {

namespace fs = std::filesystem;
using testing::near;
using testing::Shot;

// Both sizes feed more than the window: the column check uses 900 - 236 - 16 = 648 points, and the
// rule scan takes its right and lower bounds from them, so a change here moves what the test
// samples.
constexpr int kWidth = 900;
constexpr int kHeight = 748;

// A window of its own with the application's frame in it.
class Host {
 public:
  // False means GLFW or the window could not be set up, and the host must not draw then. The order
  // matters: the OpenGL context is made current before the renderer backend starts, and the ImGui
  // context exists before its IO, fonts and style are touched.
  bool open(int width = kWidth) {
    if (!glfwInit()) return false;
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 2);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    window_ = glfwCreateWindow(width, kHeight, "Overview host", nullptr, nullptr);
    if (window_ == nullptr) return false;
    glfwMakeContextCurrent(window_);
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // Without an ini file no window layout is read from or written to disk, so one run cannot
    // change the next.
    io.IniFilename = nullptr;
    // Passing false leaves GLFW's input callbacks uninstalled; the pointer and wheel come from
    // draw instead.
    ImGui_ImplGlfw_InitForOpenGL(window_, false);
    ImGui_ImplOpenGL3_Init("#version 150");
    assets::install_fonts(io);
    app::apply_style(ImGui::GetStyle());
    return true;
  }
  // Teardown runs in reverse: the renderer frees its OpenGL objects while the window's context
  // still exists, and both backends go before the ImGui context they are attached to.
  ~Host() {
    if (window_ == nullptr) return;
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    glfwDestroyWindow(window_);
    glfwTerminate();
  }

  // Draws `frames` frames of the application and shows the last.
  void draw(GuiApp& app, int frames, float wheel = 0) {
    draw([&] { app::update(app, {}); }, app.palette.ground, frames, wheel);
  }

  // The general form, which the application overload also goes through: it runs `frame` between
  // NewFrame and Render, so `frame` may only issue ImGui calls and must close each window it
  // begins. The ground colour fills whatever those windows leave uncovered.
  void draw(const std::function<void()>& frame, Color ground_colour, int frames, float wheel = 0) {
    for (int i = 0; i < frames; ++i) {
      glfwPollEvents();
      ImGui_ImplOpenGL3_NewFrame();
      ImGui_ImplGlfw_NewFrame();
      ImGuiIO& io = ImGui::GetIO();
      // Input is set after the platform backend's own new-frame step and before ImGui::NewFrame
      // reads it. ImGui sends the wheel to the window under the pointer, and x = 600 lies right of
      // the 236-point strip at the left.
      io.MousePos = {600, 500};
      // The wheel turns on the first frame only; repeating it would scroll again on each later
      // frame, while those frames are there to let the scroll take effect.
      io.MouseWheel = i == 0 ? wheel : 0;
      ImGui::NewFrame();
      frame();
      ImGui::Render();
      int w = 0;
      int h = 0;
      glfwGetFramebufferSize(window_, &w, &h);
      glViewport(0, 0, w, h);
      const ImVec4 ground = to_vec4(ground_colour);
      glClearColor(ground.x, ground.y, ground.z, 1.0f);
      glClear(GL_COLOR_BUFFER_BIT);
      ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
      glfwSwapBuffers(window_);
    }
    // Waits until OpenGL has carried out the drawing, because the screenshot is taken from the
    // display and not from this context.
    glFinish();
  }

 private:
  GLFWwindow* window_ = nullptr;
};

// The 2-point rules that run across the whole single column, below the heading's own.
int full_width_rules(const Shot& shot, const testing::Geometry& g, Color rule) {
  // Here left is 272 and right is 852, so each pixel row is sampled at 37 places, from x = 272 to
  // 848 in steps of 16. The offsets are added to the window's position in the screenshot, with one
  // point taken as one pixel.
  const int left = 236 + 8 + 26 + 2;
  const int right = kWidth - 8 - 26 - 14;  // clear of the scroll bar
  int rules = 0;
  bool in_rule = false;
  for (int y = 145; y < kHeight - 30; ++y) {
    bool across = true;
    for (int x = left; x <= right && across; x += 16) across = near(shot.at(g.x + x, g.y + y), rule, 12);
    if (across && !in_rule) ++rules;
    // Remembering the previous row makes a rule two pixels thick count once: its first row raises
    // the count, its second finds in_rule already set, and the next row that fails a sample clears
    // it.
    in_rule = across;
  }
  return rules;
}

class OverviewHost : public testing::Window {};

TEST_F(OverviewHost, BelowTheProgramsMinimumWidthTheCardsStackInOneColumn) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "Mesa's software driver, loaded into this process, leaks at its unloading";
#endif
  // Guards the premise: if 648 points ever gave two columns, the rule counts below would describe
  // another layout.
  ASSERT_FALSE(overview::card_columns(kWidth - 236 - 16).two);
  testing::AppHarness h;
  tamsel::testing::TempDir music;
  testing::Studio studio(music.path());
  const auto night = studio.add("Night Drive", "2026-01-01T10:00:00+00:00", std::string("Night Drive"));
  studio.take(night, "2026-06-12T21:40:00+00:00",
              {testing::Studio::file(night, core::ContentType::AudioBounce, std::string(30000, 'a'), true),
               testing::Studio::file(night, core::ContentType::DawSession, std::string(9000, 'p'), true)});
  const auto beat = studio.add("Beat 04", "2026-01-01T10:00:00+00:00", std::string("Beat 04"));
  studio.take(beat, "2026-06-16T10:00:00+00:00");
  testing::Studio::all_well(beat, "2026-06-16T10:00:00+00:00");
  // This folder is written straight to disk without studio.add, unlike the two sessions above.
  tamsel::testing::write_file(music.path() / "Untitled Jam" / "jam.als", "x");

  GuiApp app = h.bare_app();
  app.config.has_launched_before = true;
  // The snapshot is put in place by hand, computed from an empty input and the harness clock, so
  // the drawing does not have to wait for a worker to deliver one.
  app.overview.snapshot =
      std::make_shared<const overview::OverviewSnapshot>(overview::collect_attention({}, h.clock));
  app.watched_sessions = ops::WatcherSummary{true, 1, std::string("2026-06-17T15:58:00+00:00")};

  Host host;
  ASSERT_TRUE(host.open());
  auto window = testing::wait_for_window("Overview host");
  ASSERT_TRUE(window.has_value());
  auto g = testing::geometry(*window);
  ASSERT_TRUE(g.has_value());
  // A screenshot holds only finished pixels, so the translucent divider ink is blended over the
  // ground first to get the colour to look for.
  const Color rule = testing::over(fade(app.palette.ink, app.palette.divider), app.palette.ground);

  host.draw(app, 4);
  auto top = testing::screenshot(display_.name(), work_.path(), keep("overview-one-column"));
  ASSERT_TRUE(top.has_value());
  EXPECT_EQ(full_width_rules(*top, *g, rule), 3) << "the stat strip's two rules, then the storage card's";

  // A negative wheel scrolls down, and ImGui stops at the end of the content, so the large value
  // means "to the bottom" whatever the exact height.
  host.draw(app, 4, -100);
  auto end = testing::screenshot(display_.name(), work_.path(), keep("overview-one-column-end"));
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(full_width_rules(*end, *g, rule), 3) << "storage, this month and the watcher, one under another";
}

// The full session list's cells for each kind of session, and the block it shows while no session
// is tracked, side by side in one window.
TEST_F(OverviewHost, SessionListCellsAndTheEmptyState) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "Mesa's software driver, loaded into this process, leaks at its unloading";
#endif
  testing::AppHarness h;
  GuiApp app = h.bare_app();
  const Palette& p = app.palette;
  struct Row {
    core::RegistryEntry entry;
    std::optional<std::string> daw;
    std::optional<std::string> last_save;
    std::uint64_t takes = 0;
    std::optional<std::string> problem;
  };
  auto entry = [](std::string title, std::string path) {
    core::RegistryEntry e;
    e.title = std::move(title);
    e.project_path = std::move(path);
    return e;
  };
  // Order matters: the three rows without a problem come first and the two with one last, which is
  // what the final check's `row >= 3` relies on.
  const Row rows[] = {
      {entry("Night Drive", "/home/ada/Music/Night Drive"), "Reaper", "2026-06-16T21:41:00+00:00", 12, {}},
      {entry("A session with a name far too long for its cell, so long that it has to be cut short somewhere",
             "/home/ada/Music/long"),
       "Ableton Live",
       "2026-06-17T16:00:00+00:00",
       1,
       {}},
      {entry("New Idea", "/home/ada/Music/New Idea"), std::nullopt, std::nullopt, 0, {}},
      {entry("Old Demo", "/home/ada/Music/Old Demo"), std::nullopt, std::nullopt, 0, "Folder moved"},
      {entry("Torn", "/home/ada/Music/Torn"), std::nullopt, std::nullopt, 0, "History unreadable"},
  };
  Host host;
  ASSERT_TRUE(host.open(1080));
  auto window = testing::wait_for_window("Overview host");
  ASSERT_TRUE(window.has_value());
  auto g = testing::geometry(*window);
  ASSERT_TRUE(g.has_value());
  // Written by the frame function and read by the pixel check afterwards, so the check is valid
  // only once a frame has been drawn.
  float list_top = 0;
  const float w = 1080 - 52;
  const session_list::Columns c = session_list::columns(w);
  auto frame = [&] {
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize({1080, kHeight});
    ImGui::Begin("list", nullptr, ImGuiWindowFlags_NoDecoration);
    ImGui::SetCursorPos({26, 30});
    sessions::ListParts parts{app.palette, app.registry, app.project_checks, app.ports.clock,
                              app.wizard,  app.jobs,     app.ports.picker};
    sessions::empty_state(parts);
    // Sets the list's start explicitly, so the height of the empty-state block above cannot shift
    // the rows.
    ImGui::SetCursorPos({26, 260});
    list_top = ImGui::GetCursorScreenPos().y;
    for (const Row& r : rows) {
      const ImVec2 min = ImGui::GetCursorScreenPos();
      auto cell = [&](float x, float cw) {
        return session_list::Cell{{min.x + x, min.y}, {min.x + x + cw, min.y + 58}};
      };
      // Reserves the row as a layout item, so the window's content size includes it; the cells
      // then get explicit rectangles measured from the row's top left corner.
      ImGui::Dummy({w, 58});
      if (!r.problem) {
        session_list::name_cell(cell(0, c.session_width), p, r.entry, r.daw);
        session_list::last_save_cell(cell(c.last_save_x, 150), p, r.last_save, h.clock);
        session_list::history_cell(cell(c.history_x, 160), p, r.takes);
        session_list::chevron_cell(cell(c.chevron_x, 22), p);
      } else {
        session_list::problem_name_cell(cell(0, c.session_width), p, r.entry);
        session_list::folder_moved_cell(cell(c.history_x, 160), p, *r.problem);
      }
      ImGui::GetWindowDrawList()->AddLine({min.x, min.y + 57.5f}, {min.x + w, min.y + 57.5f},
                                          to_u32(fade(p.ink, p.hairline)), 1);
      // Dummy also advances the cursor by the style's item spacing. Putting it back at exactly 58
      // below the row's top keeps row n at list_top + n * 58, the position the pixel check
      // computes.
      ImGui::SetCursorScreenPos({min.x, min.y + 58});
    }
    ImGui::End();
  };
  host.draw(frame, p.surface, 4);
  auto shot = testing::screenshot(display_.name(), work_.path(), keep("session-list-pieces"));
  ASSERT_TRUE(shot.has_value());
  // The problem rows warn in their history cell; the others do not.
  const int history_x = 26 + static_cast<int>(c.history_x);
  // Looks for one pixel near the warning colour in the middle band of the row's history cell, 22
  // pixels high and 120 wide, inside the cell's 160. With the list at 260, row 3 starts at 434 and
  // is searched from y = 452 to 473, clear of the hairlines between rows.
  auto warns = [&](int row) {
    const int top = static_cast<int>(list_top) + row * 58;
    for (int y = top + 18; y < top + 40; ++y) {
      for (int x = history_x; x < history_x + 120; ++x) {
        if (near(shot->at(g->x + x, g->y + y), p.warn, 30)) return true;
      }
    }
    return false;
  };
  for (int row = 0; row < 5; ++row) EXPECT_EQ(warns(row), row >= 3) << row;
}

}  // namespace
}  // namespace tamsel::gui
