// The program's window: GLFW with an OpenGL 3 context, Dear ImGui on it, the application object,
// and a frame loop that draws on demand.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tamsel::gui {
struct GuiApp;
}

namespace tamsel::gui::runner {

// The built-in logo as 8-bit RGBA pixels. The asset always decodes; a failure stops the program
// with "bundled logo.png must decode".
struct Pixels {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};
Pixels decode_logo();

// Opens the window and runs the application until it is closed (or the process is asked to end
// with SIGTERM or SIGINT). Returns the process exit status: 0 after the window closed; 1 after the
// line "Error: " and the reason on standard error when the window could not be created.
// `prepare`, when given, is called once with the application object before the first frame.
int run(const std::function<void(GuiApp&)>& prepare = {});

// How long the loop sleeps waiting for input when nothing animates: relative times still advance.
inline constexpr double kIdleWaitSeconds = 0.5;

}  // namespace tamsel::gui::runner
