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
#include "tamsel/gui/views/frame.hpp"

struct GLFWwindow;

namespace tamsel::gui::runner {

class AppWindow {
 public:
  // Opens the 1080 x 748 window titled "Quaverlyn" (no smaller), the logo as its icon. `before_toolkit`
  // runs once the window exists, before the toolkit installs its input callbacks, which then call
  // the ones installed there. Fails with "failed to start the window system: {}" or "failed to open
  // the window: {}" and the window system's reason. One window at a time per process.
  // The application's fonts are baked on another thread meanwhile, with the characters
  // `characters_at_start` gives there (what the first frame shows of the data) besides the program's
  // own.
  static Result<std::unique_ptr<AppWindow>> open(
      const std::function<void(GLFWwindow*)>& before_toolkit = {},
      const std::function<std::vector<char32_t>()>& characters_at_start = {});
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
  // Builds the font atlas again with the characters in use and gives the renderer its new texture.
  // Between frames only.
  void rebuild_fonts();

 private:
  AppWindow() = default;
  GLFWwindow* window_ = nullptr;
  app::FrameResources resources_;
  // The toolkit's font atlas, baked while the window opened; it outlives the toolkit's context.
  std::unique_ptr<ImFontAtlas> atlas_;
  bool renderer_ready_ = false;  // the renderer has made its objects (at the first frame)
};

}  // namespace tamsel::gui::runner
