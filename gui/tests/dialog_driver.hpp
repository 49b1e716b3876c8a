// Test helper: where a dialog's action buttons are after a headless frame, so that a test clicks
// them the way a person does.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <string_view>
#include <vector>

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

}  // namespace tamsel::gui::testing
