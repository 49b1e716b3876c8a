#include "tamsel/gui/runner/runner.hpp"

#define GLFW_INCLUDE_NONE
#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>
#include <stb_image.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "tamsel/gui/model/app_config.hpp"
#include "tamsel/gui/model/frame.hpp"
#include "tamsel/gui/model/gui_app.hpp"
#include "tamsel/gui/runner/file_chooser.hpp"
#include "tamsel/gui/runner/portal_theme.hpp"
#include "tamsel/gui/views/fonts.hpp"
#include "tamsel/gui/views/frame.hpp"
#include "tamsel/gui/views/icons.hpp"
#include "tamsel/gui/views/style.hpp"

extern const unsigned char tamsel_asset_logo_png[];
extern const std::size_t tamsel_asset_logo_png_size;

namespace tamsel::gui::runner {
namespace {

std::string& last_glfw_error() {
  static std::string text;
  return text;
}

std::atomic<bool>& stop_requested() {
  static std::atomic<bool> flag{false};
  return flag;
}

// Input of any kind: the next frames are drawn at once.
std::atomic<int> g_pending_input{0};

void note_input() {
  g_pending_input.store(2);
}

void install_input_watch(GLFWwindow* w) {
  // Installed before the toolkit's own callbacks, which call these after theirs.
  glfwSetCursorPosCallback(w, [](GLFWwindow*, double, double) { note_input(); });
  glfwSetMouseButtonCallback(w, [](GLFWwindow*, int, int, int) { note_input(); });
  glfwSetScrollCallback(w, [](GLFWwindow*, double, double) { note_input(); });
  glfwSetKeyCallback(w, [](GLFWwindow*, int, int, int, int) { note_input(); });
  glfwSetCharCallback(w, [](GLFWwindow*, unsigned int) { note_input(); });
  glfwSetCursorEnterCallback(w, [](GLFWwindow*, int) { note_input(); });
  glfwSetWindowFocusCallback(w, [](GLFWwindow*, int) { note_input(); });
  glfwSetFramebufferSizeCallback(w, [](GLFWwindow*, int, int) { note_input(); });
  glfwSetWindowRefreshCallback(w, [](GLFWwindow*) { note_input(); });
}

ImTextureID upload(const Pixels& logo) {
  GLuint tex = 0;
  glGenTextures(1, &tex);
  glBindTexture(GL_TEXTURE_2D, tex);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, 0x812F /* GL_CLAMP_TO_EDGE */);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, 0x812F);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, logo.width, logo.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
               logo.rgba.data());
  return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(tex));
}

// Writes the number of frames drawn to the file named by TAMSEL_GUI_FRAME_STATS, for measuring
// how often the window draws at rest.
void write_frame_stats(std::uint64_t frames) {
  const char* path = std::getenv("TAMSEL_GUI_FRAME_STATS");
  if (path == nullptr || *path == '\0') return;
  std::ofstream out(path, std::ios::trunc);
  out << "frames " << frames << "\n";
}

}  // namespace

Pixels decode_logo() {
  int w = 0;
  int h = 0;
  int channels = 0;
  unsigned char* data = stbi_load_from_memory(
      tamsel_asset_logo_png, static_cast<int>(tamsel_asset_logo_png_size), &w, &h, &channels, 4);
  if (data == nullptr) {
    std::fprintf(stderr, "bundled logo.png must decode: %s\n", stbi_failure_reason());
    std::abort();
  }
  Pixels px{w, h, std::vector<std::uint8_t>(data, data + static_cast<std::size_t>(w) * h * 4)};
  stbi_image_free(data);
  return px;
}

int run() {
  Pixels logo = decode_logo();
  glfwSetErrorCallback([](int, const char* description) { last_glfw_error() = description; });
  auto fail = [](const std::string& what) {
    std::fprintf(stderr, "Error: %s\n", what.c_str());
    return 1;
  };
  if (!glfwInit()) return fail("failed to start the window system: " + last_glfw_error());

  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 2);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
  glfwWindowHintString(GLFW_X11_CLASS_NAME, "Quaverlyn");
  glfwWindowHintString(GLFW_X11_INSTANCE_NAME, "Quaverlyn");
  GLFWwindow* window = glfwCreateWindow(1080, 748, "Quaverlyn", nullptr, nullptr);
  if (window == nullptr) {
    const std::string why = last_glfw_error();
    glfwTerminate();
    return fail("failed to open the window: " + why);
  }
  glfwSetWindowSizeLimits(window, 1080, 748, GLFW_DONT_CARE, GLFW_DONT_CARE);
  GLFWimage icon{logo.width, logo.height, logo.rgba.data()};
  glfwSetWindowIcon(window, 1, &icon);
  glfwMakeContextCurrent(window);
  glfwSwapInterval(1);

  std::signal(SIGTERM, [](int) { stop_requested().store(true); });
  std::signal(SIGINT, [](int) { stop_requested().store(true); });

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  install_input_watch(window);
  ImGui_ImplGlfw_InitForOpenGL(window, true);
  ImGui_ImplOpenGL3_Init("#version 150");
  assets::install_fonts(io);
  app::apply_style(ImGui::GetStyle());
  app::FrameResources resources;
  resources.logo = upload(logo);

  // The ports.
  DetachedThreadLauncher launcher([] { glfwPostEmptyEvent(); });
  GtkFilePicker picker;
  PortalTheme system_theme([] { glfwPostEmptyEvent(); });
  XdgOpener opener;
  Ports ports{&core::system_clock(), &launcher, &picker, &system_theme, &opener};

  std::uint64_t frames = 0;
  {
    GuiApp app = make_gui_app(ports, settings::app_folder());
    bool continuous = true;
    while (!glfwWindowShouldClose(window) && !stop_requested().load()) {
      if (continuous) {
        glfwPollEvents();
      } else {
        glfwWaitEventsTimeout(kIdleWaitSeconds);
      }
      if (stop_requested().load()) break;
      ImGui_ImplOpenGL3_NewFrame();
      ImGui_ImplGlfw_NewFrame();
      ImGui::NewFrame();
      app::update(app, resources);
      ImGui::Render();
      int w = 0;
      int h = 0;
      glfwGetFramebufferSize(window, &w, &h);
      glViewport(0, 0, w, h);
      const ImVec4 ground = to_vec4(app.palette.ground);
      glClearColor(ground.x, ground.y, ground.z, 1.0f);
      glClear(GL_COLOR_BUFFER_BIT);
      ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
      glfwSwapBuffers(window);
      ++frames;

      const bool input = g_pending_input.load() > 0;
      if (input) g_pending_input.fetch_sub(1);
      continuous =
          input || app.repaint_requested || wants_continuous_frames(app) || icons::take_animation_request();
      app.repaint_requested = false;
    }
  }
  write_frame_stats(frames);

  GLuint tex = static_cast<GLuint>(reinterpret_cast<std::uintptr_t>(resources.logo));
  glDeleteTextures(1, &tex);
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplGlfw_Shutdown();
  ImGui::DestroyContext();
  glfwDestroyWindow(window);
  glfwTerminate();
  return 0;
}

}  // namespace tamsel::gui::runner
