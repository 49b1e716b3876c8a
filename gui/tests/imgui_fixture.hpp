// Test helper: a headless toolkit context (display size, the application's baked fonts, no renderer)
// that a test feeds with pointer and key input frame by frame.
#pragma once

#include <imgui.h>

#include <chrono>
#include <functional>
#include <thread>

#include "tamsel/gui/model/palette.hpp"
#include "tamsel/gui/model/themes.hpp"
#include "tamsel/gui/views/dialogs.hpp"
#include "tamsel/gui/views/fonts.hpp"
#include "tamsel/gui/views/style.hpp"

namespace tamsel::gui::testing {

inline constexpr int kEscape = 256;
inline constexpr int kEnter = 257;
inline constexpr int kKeyPadEnter = 258;

class Headless {
 public:
  Headless() {
    ctx_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = {1080, 748};
    io.DeltaTime = 1.0f / 60.0f;
    io.KeyMap[ImGuiKey_Escape] = kEscape;
    io.KeyMap[ImGuiKey_Enter] = kEnter;
    io.KeyMap[ImGuiKey_KeyPadEnter] = kKeyPadEnter;
    assets::install_fonts(io);
    app::apply_style(ImGui::GetStyle());
    theme::apply_theme_to_style(ImGui::GetStyle(), palette);
  }
  ~Headless() { ImGui::DestroyContext(ctx_); }
  Headless(const Headless&) = delete;
  Headless& operator=(const Headless&) = delete;

  // One frame: `draw` between NewFrame and Render, then the dialogs' end of frame.
  void frame(const std::function<void()>& draw) {
    ImGui::NewFrame();
    draw();
    dialogs::end_frame();
    ImGui::Render();
  }
  // Frames of `draw` until `done` holds, then one more; false when it still does not after `limit`.
  bool frames_until(const std::function<void()>& draw, const std::function<bool()>& done,
                    std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      frame(draw);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    frame(draw);
    return true;
  }
  void key(int index, bool down) { ImGui::GetIO().KeysDown[index] = down; }
  // A key pressed in one frame and released in the next.
  void tap(int index, const std::function<void()>& draw) {
    key(index, true);
    frame(draw);
    key(index, false);
    frame(draw);
  }
  void mouse_to(float x, float y) { ImGui::GetIO().MousePos = {x, y}; }
  // Moves there, presses in one frame and releases in the next.
  void click(float x, float y, const std::function<void()>& draw) {
    mouse_to(x, y);
    frame(draw);
    ImGui::GetIO().MouseDown[0] = true;
    frame(draw);
    ImGui::GetIO().MouseDown[0] = false;
    frame(draw);
  }

  Palette palette = theme::resolve_palette(theme::builtin_themes(), "tape-room");

 private:
  ImGuiContext* ctx_;
};

}  // namespace tamsel::gui::testing
