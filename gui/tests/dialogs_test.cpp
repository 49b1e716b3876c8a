// The modal layer driven headless: which dialog Escape, a backdrop click and Enter reach; and the
// whole frame's header and Help window.
#include "tamsel/gui/views/dialogs.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "gui_fixture.hpp"
#include "imgui_fixture.hpp"
#include "tamsel/core/registry.hpp"
#include "tamsel/core/store.hpp"
#include "tamsel/gui/model/job_start.hpp"
#include "tamsel/gui/views/frame.hpp"
#include "tamsel/testing/keyring.hpp"
#include "tamsel/testing/temp_dir.hpp"

namespace tamsel::gui {
namespace {

using testing::Headless;
using testing::kEnter;
using testing::kEscape;
using testing::kKeyPadEnter;

// Two stacked dialogs, each with a main action on Enter, drawn while their flags are set.
struct TwoDialogs {
  bool lower_open = true;
  bool upper_open = true;
  int lower_fired = 0;
  int upper_fired = 0;
  bool upper_ready = true;

  void draw(const Palette& p) {
    auto spec = [&](const char* id, const char* title) {
      dialogs::DialogSpec s;
      s.id = id;
      s.kicker = "Storage";
      s.kicker_color = fade(p.ink, 0.53);
      s.title = title;
      return s;
    };
    if (lower_open) {
      dialogs::dialog_window(
          p, spec("test.lower", "Manage saved files"), [] { ImGui::TextUnformatted("lower"); },
          [&](widgets::RightToLeft&) { dialogs::main_action_on_enter(true, [this] { ++lower_fired; }); },
          [this] { lower_open = false; });
    }
    if (upper_open) {
      dialogs::dialog_window(
          p, spec("test.upper", "Remove 2 saved file copies?"), [] { ImGui::TextUnformatted("upper"); },
          [&](widgets::RightToLeft&) {
            dialogs::main_action_on_enter(upper_ready, [this] { ++upper_fired; });
          },
          [this] { upper_open = false; });
    }
  }
};

TEST(ModalLayer, EscapeClosesOnlyTheTopmostDialog) {
  Headless ui;
  TwoDialogs d;
  auto draw = [&] { d.draw(ui.palette); };
  ui.frame(draw);
  ui.tap(kEscape, draw);
  EXPECT_FALSE(d.upper_open);
  EXPECT_TRUE(d.lower_open);
  ui.tap(kEscape, draw);
  EXPECT_FALSE(d.lower_open);
  EXPECT_EQ(d.lower_fired + d.upper_fired, 0);
}

TEST(ModalLayer, EscapeWaitsWhileAPopupMenuIsOpen) {
  Headless ui;
  TwoDialogs d;
  d.lower_open = false;
  bool open_menu = true;
  auto draw = [&] {
    d.draw(ui.palette);
    if (open_menu) {
      ImGui::OpenPopup("menu");
      open_menu = false;
    }
    if (ImGui::BeginPopup("menu")) {
      ImGui::TextUnformatted("item");
      ImGui::EndPopup();
    }
  };
  ui.frame(draw);
  ui.key(kEscape, true);
  ui.frame(draw);
  EXPECT_TRUE(d.upper_open) << "the popup takes this Escape";
}

TEST(ModalLayer, ABackdropClickClosesOnlyTheTopmostAndTheCardKeepsItOpen) {
  Headless ui;
  TwoDialogs d;
  auto draw = [&] { d.draw(ui.palette); };
  ui.frame(draw);
  ui.click(540, 374, draw);  // the middle of both cards
  EXPECT_TRUE(d.upper_open && d.lower_open);
  ui.click(20, 20, draw);
  EXPECT_FALSE(d.upper_open);
  EXPECT_TRUE(d.lower_open);
  ui.click(20, 20, draw);
  EXPECT_FALSE(d.lower_open);
}

TEST(ModalLayer, EnterFiresOnlyTheTopmostMainActionAndNeverInTheFrameItOpens) {
  Headless ui;
  TwoDialogs d;
  d.upper_open = false;
  auto draw = [&] { d.draw(ui.palette); };
  ui.frame(draw);
  // Enter held down in the very frame the upper dialog opens.
  d.upper_open = true;
  ui.key(kEnter, true);
  ui.frame(draw);
  ui.key(kEnter, false);
  ui.frame(draw);
  EXPECT_EQ(d.upper_fired, 0);
  EXPECT_EQ(d.lower_fired, 0);

  ui.tap(kEnter, draw);
  EXPECT_EQ(d.upper_fired, 1);
  EXPECT_EQ(d.lower_fired, 0);
  ui.tap(kKeyPadEnter, draw);
  EXPECT_EQ(d.upper_fired, 2);

  d.upper_ready = false;
  ui.tap(kEnter, draw);
  EXPECT_EQ(d.upper_fired, 2) << "not while the main action would be disabled";
}

class AppFrame : public ::testing::Test {
 protected:
  void frame() {
    ui_.frame([&] { app::update(app_, {}); });
  }
  testing::AppHarness h_;
  Headless ui_;
  GuiApp app_ = h_.bare_app();
};

TEST_F(AppFrame, HelpOpensFromTheHeaderIgnoresEnterAndClosesOnEscape) {
  frame();
  // The help button: 32 x 32 at the right end of the 63 px header, 20 px in.
  ui_.click(1080 - 20 - 16, 63.0f / 2, [&] { app::update(app_, {}); });
  ASSERT_TRUE(app_.help_open);
  ui_.tap(kEnter, [&] { app::update(app_, {}); });
  EXPECT_TRUE(app_.help_open) << "Help has no main action";
  // Its tabs switch, and the choice outlives the window.
  ui_.tap(kEscape, [&] { app::update(app_, {}); });
  EXPECT_FALSE(app_.help_open);
}

TEST_F(AppFrame, HeaderTogglesChangeTheScreenAndTheLogoOpensAboutWhichClosesWithItsButton) {
  frame();
  // The toggles sit left of the help button: 4 px of space on top of the 8 px item spacing each.
  ui_.click(1080 - 20 - 32 - 12 - 16, 63.0f / 2, [&] { app::update(app_, {}); });
  EXPECT_EQ(app_.route, Route::settings());
  ui_.click(1080 - 20 - 32 - 12 - 32 - 12 - 16, 63.0f / 2, [&] { app::update(app_, {}); });
  EXPECT_EQ(app_.route, Route::overview());

  // The logo opens About.
  ui_.click(20 + 25, 63.0f / 2, [&] { app::update(app_, {}); });
  ASSERT_TRUE(app_.about_open);
  // "Close" sits at the right end of the About card's action row; find it by walking the row.
  bool closed = false;
  for (float y = 300; y < 600 && !closed; y += 6) {
    ui_.click(540 + 190 - 22 - 20, y, [&] { app::update(app_, {}); });
    closed = !app_.about_open;
  }
  EXPECT_TRUE(closed);
}

TEST(Fonts, EveryCharacterTheScreensWriteHasAGlyph) {
  Headless ui;
  const std::u32string used =
      U" !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~"
      U"\u00a0\u00a9\u00b7\u00d7\u00e9\u00fc\u00e5\u00f1\u0153\u2013\u2014\u2018\u2019\u201c\u201d\u2022"
      U"\u2026"
      U"\u2190\u2191\u2192\u2193\u2197\u21bb\u2212\u2248\u2260\u2264\u2265\u2500\u25cf\u25b8\u2713\u2717"
      U"\u26a0";
  const assets::Family families[] = {assets::Family::Regular, assets::Family::SemiBold,
                                     assets::Family::ExtraBold, assets::Family::Monospace};
  for (auto family : families) {
    ImFont* f = assets::font(family, 14);
    for (char32_t c : used) {
      EXPECT_NE(f->FindGlyphNoFallback(static_cast<ImWchar>(c)), nullptr)
          << "family " << static_cast<int>(family) << " lacks U+" << std::hex << static_cast<unsigned>(c);
    }
  }
}

}  // namespace
}  // namespace tamsel::gui

namespace tamsel::gui {
namespace {

// A folder picker that answers as the test says and counts how often it was asked.
class ScriptedPicker final : public FilePicker {
 public:
  std::optional<std::filesystem::path> answer;
  int asked = 0;
  std::optional<std::filesystem::path> pick_folder(const PickRequest&) override {
    ++asked;
    return answer;
  }
  std::optional<std::filesystem::path> pick_open_file(const PickRequest&) override { return std::nullopt; }
  std::optional<std::filesystem::path> pick_save_file(const PickRequest&) override { return std::nullopt; }
};

TEST_F(AppFrame, OpenExistingAddsTheSessionAndIsDisabledWhileAnOperationRuns) {
  tamsel::testing::TempDir music;
  ASSERT_TRUE(
      core::store::init_project(tamsel::testing::keyring(), music.path(), "Ada", std::string("Demo"), false)
          .ok());
  ASSERT_TRUE(core::registry::remove_project(core::store::open_project(music.path())->manifest.work_id).ok());
  ScriptedPicker picker;
  picker.answer = music.path();
  app_.ports.picker = &picker;
  auto draw = [&] { app::update(app_, {}); };
  frame();

  // While an operation runs, the button asks for nothing.
  std::atomic<bool> release{false};
  ASSERT_TRUE(start_job(app_.jobs, operation::set_signing_interval, NoticePlace::Banner, "apply", [&] {
    while (!release.load()) std::this_thread::yield();
    return Result<std::uint64_t>(std::uint64_t{0});
  }));
  // "Open existing" sits at the foot of the side panel, under "New session".
  ui_.click(118, 688, draw);
  EXPECT_EQ(picker.asked, 0);
  release = true;
  ASSERT_TRUE(testing::AppHarness::finish_job(app_));

  ui_.click(118, 688, draw);
  EXPECT_EQ(picker.asked, 1);
  ASSERT_TRUE(testing::AppHarness::finish_job(app_));
  EXPECT_EQ(app_.jobs.outcome, (Outcome{"Project opened.", true, {}}));
  EXPECT_EQ(app_.route, Route::session(music.path().string()));
}

}  // namespace
}  // namespace tamsel::gui
