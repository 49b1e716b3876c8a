// Test helper: the session page's dialogs of an application object, drawn headless frame by frame
// over the page of the route's folder,
// with the results of the operations they start taken in before each frame, and driven by keys,
// typed text and clicks on a dialog's main button.
#pragma once

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <string>
#include <string_view>

#include "gui_fixture.hpp"
#include "imgui_fixture.hpp"
#include "tamsel/gui/model/job_drain.hpp"
#include "tamsel/gui/views/session_dialogs.hpp"
#include "tamsel/gui/views/widgets.hpp"

namespace tamsel::gui::testing {

inline constexpr int kTab = 259;

class DialogDriver {
 public:
  explicit DialogDriver(GuiApp& app) : app_(app) {
    ImGui::GetIO().KeyMap[ImGuiKey_Tab] = kTab;
    app_.palette = ui.palette;
  }

  void frame() {
    ui.frame([&] { draw(); });
  }
  void tap(int key) {
    ui.tap(key, [&] { draw(); });
  }
  void type(const char* text) {
    ImGui::GetIO().AddInputCharactersUTF8(text);
    frame();
  }
  // Until the running operation's result has been taken in, then one frame.
  void settle() {
    ASSERT_TRUE(AppHarness::run_until(app_, [&] { return !app_.busy(); }));
    frame();
  }
  // Clicks the main button (the rightmost of the action row) of the dialog whose card is `id`.
  void click_main(const char* id, std::string_view label) {
    frame();  // a new card finds its size and place in its first frames
    frame();
    ImGuiWindow* card = ImGui::FindWindowByName(id);
    ASSERT_NE(card, nullptr) << id;
    const ImVec2 size = widgets::button_size(label, Icon::None);
    ui.click(card->Pos.x + card->Size.x - 22 - size.x / 2, card->Pos.y + card->Size.y - 14 - 35.0f / 2,
             [&] { draw(); });
  }

  Headless ui;

 private:
  void draw() {
    drain_job_results(app_);
    const std::string folder = app_.route.folder;
    project_detail::show_session_dialogs(app_, folder);
  }

  GuiApp& app_;
};

}  // namespace tamsel::gui::testing
