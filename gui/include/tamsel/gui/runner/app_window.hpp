// The application's window: GLFW with an OpenGL 3 context, the toolkit on it with the application's
// fonts and style, and the logo uploaded for the views. The program draws into one; so do the
// tests that look at screens as the user sees them.
#pragma once

#include <imgui.h>

#include <functional>
#include <memory>
#include <vector>

#include "tamsel/core/result.hpp"
#include "tamsel/gui/model/palette.hpp"
#include "tamsel/gui/runner/runner.hpp"
#include "tamsel/gui/views/fonts.hpp"
#include "tamsel/gui/views/frame.hpp"

struct GLFWwindow;

namespace tamsel::gui::runner {

class AppWindow {
 public:
  // Opens the 1080 x 748 window titled "Quaverlyn" (no smaller). `before_toolkit`
  // runs once the window exists, before the toolkit installs its input callbacks, which then call
  // the ones installed there. Fails with "failed to start the window system: {}" or "failed to open
  // the window: {}" and the window system's reason. One window at a time per process.
  // The application's fonts are baked with the program's own characters on another thread meanwhile:
  // the data's characters are baked once frames draw them.
  static Result<std::unique_ptr<AppWindow>> open(const std::function<void(GLFWwindow*)>& before_toolkit = {});
  // Ends the toolkit, the logo's texture, the window and the window system.
  ~AppWindow();
  AppWindow(const AppWindow&) = delete;
  AppWindow& operator=(const AppWindow&) = delete;

  [[nodiscard]] GLFWwindow* glfw() const { return window_; }
  [[nodiscard]] const app::FrameResources& resources() const { return resources_; }

  // Starts the toolkit's frame on this window (after the window's events were taken in).
  void new_frame();
  // Paints the frame the toolkit rendered over the `ground` colour and shows it.
  void present(Color ground);
  // Gives the window the logo as its icon (once; the window system takes a while over an icon this
  // size, so the runner does it after the first frame is on screen).
  void set_icon();
  // Makes `baked` the font atlas in use and gives the renderer its texture; returns the atlas used
  // until then, no longer drawn with. Between frames only.
  std::unique_ptr<ImFontAtlas> use_fonts(assets::BakedFonts&& baked);

 private:
  AppWindow() = default;
  GLFWwindow* window_ = nullptr;
  app::FrameResources resources_;
  // The toolkit's font atlas in use (baked first while the window opened); it outlives the toolkit's
  // context.
  std::unique_ptr<ImFontAtlas> atlas_;
  bool renderer_ready_ = false;  // the renderer has made its objects, the font texture among them
  Pixels icon_;                  // the logo, until it is the window's icon
};

}  // namespace tamsel::gui::runner
