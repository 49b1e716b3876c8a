// Test helper: where a dialog's action buttons are after a headless frame, so that a test clicks
// them the way a person does; and the session page's dialogs of an application object drawn
// headless frame by frame over the page of the route's folder, with the results of the operations
// they start taken in before each frame, driven by keys, typed text and clicks on a main button.
#pragma once

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <string>
#include <string_view>
#include <vector>

#include "features/session_dialogs/session_dialogs_view.hpp"
#include "gui_fixture.hpp"
#include "imgui_fixture.hpp"
#include "tamsel/gui/model/job_drain.hpp"
#include "tamsel/gui/views/widgets.hpp"

namespace tamsel::gui::testing {

struct ActionButton {
  std::string_view label;
  Icon icon = Icon::None;
};

// The centre of button `k` (0: the rightmost) of the action row of the dialog window `window`,
// whose buttons are `buttons`, rightmost first. Nothing is found (0, 0) while the window is absent.
inline ImVec2 action_button(const char* window, const std::vector<ActionButton>& buttons, std::size_t k) {
  ImGuiWindow* w = ImGui::FindWindowByName(window);
  if (w == nullptr) return {0, 0};
  float right = w->Pos.x + w->Size.x - 22;
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  for (std::size_t i = 0;; ++i) {
    const float width = widgets::button_size(buttons[i].label, buttons[i].icon).x;
    if (i == k) return {right - width / 2, w->Pos.y + w->Size.y - 14 - 35.0f / 2};
    right -= width + spacing;
  }
}

// Whether the dialog window `window` was drawn in the last frame.
inline bool window_shown(const char* window) {
  ImGuiWindow* w = ImGui::FindWindowByName(window);
  return w != nullptr && w->Active;
}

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
    ASSERT_TRUE(window_shown(id)) << id;
    const ImVec2 at = action_button(id, {{label}}, 0);
    ui.click(at.x, at.y, [&] { draw(); });
  }

  Headless ui;

 private:
  void draw() {
    drain_job_results(app_);
    const std::string folder = app_.route.folder;
    session_dialogs::show_session_dialogs(app_, folder);
  }

  GuiApp& app_;
};

}  // namespace tamsel::gui::testing
