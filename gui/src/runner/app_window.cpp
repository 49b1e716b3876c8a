#include "tamsel/gui/runner/app_window.hpp"

#define GLFW_INCLUDE_NONE
#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>

#include "tamsel/gui/runner/runner.hpp"
#include "tamsel/gui/views/fonts.hpp"
#include "tamsel/gui/views/style.hpp"

namespace tamsel::gui::runner {
namespace {

// The window system's last error text. A plain buffer: it may be written late, when the process
// is already ending.
char g_glfw_error[512] = "";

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

}  // namespace

Result<std::unique_ptr<AppWindow>> AppWindow::open(const std::function<void(GLFWwindow*)>& before_toolkit) {
  glfwSetErrorCallback([](int, const char* description) {
    std::snprintf(g_glfw_error, sizeof g_glfw_error, "%s", description);
  });
  if (!glfwInit()) return Error(std::string("failed to start the window system: ") + g_glfw_error);
  // Baking the fonts takes about half as long as opening the window (the graphics driver loads),
  // and decoding the logo a few milliseconds: beside it. Not earlier: threads that run while the
  // window system starts slow its start more than they gain.
  assets::BakedFonts fonts;
  std::jthread baking([&fonts] { fonts = assets::bake_fonts({}); });
  Pixels logo;
  std::jthread decoding([&logo] { logo = decode_logo(); });

  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 2);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
  glfwWindowHintString(GLFW_X11_CLASS_NAME, "Quaverlyn");
  glfwWindowHintString(GLFW_X11_INSTANCE_NAME, "Quaverlyn");
  GLFWwindow* window = glfwCreateWindow(1080, 748, "Quaverlyn", nullptr, nullptr);
  if (window == nullptr) {
    const std::string why = g_glfw_error;
    glfwTerminate();
    return Error("failed to open the window: " + why);
  }
  glfwSetWindowSizeLimits(window, 1080, 748, GLFW_DONT_CARE, GLFW_DONT_CARE);
  glfwMakeContextCurrent(window);
  glfwSwapInterval(1);
  if (before_toolkit) before_toolkit(window);

  baking.join();
  decoding.join();
  IMGUI_CHECKVERSION();
  ImGui::CreateContext(fonts.atlas.get());
  ImGuiIO& io = ImGui::GetIO();
  std::unique_ptr<ImFontAtlas> atlas = assets::use_fonts(io, std::move(fonts));
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  ImGui_ImplGlfw_InitForOpenGL(window, true);
  ImGui_ImplOpenGL3_Init("#version 150");
  app::apply_style(ImGui::GetStyle());

  std::unique_ptr<AppWindow> w(new AppWindow());
  w->window_ = window;
  w->atlas_ = std::move(atlas);
  w->resources_.logo = upload(logo);
  w->icon_ = std::move(logo);
  return w;
}

AppWindow::~AppWindow() {
  GLuint tex = static_cast<GLuint>(reinterpret_cast<std::uintptr_t>(resources_.logo));
  glDeleteTextures(1, &tex);
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplGlfw_Shutdown();
  ImGui::DestroyContext();
  atlas_.reset();
  glfwDestroyWindow(window_);
  glfwTerminate();
}

void AppWindow::new_frame() {
  // The renderer makes its objects, the font texture among them, the first time: the atlas's pixels
  // are not needed after that.
  ImGui_ImplOpenGL3_NewFrame();
  if (!renderer_ready_) atlas_->ClearTexData();
  renderer_ready_ = true;
  ImGui_ImplGlfw_NewFrame();
  ImGui::NewFrame();
}

void AppWindow::set_icon() {
  if (icon_.rgba.empty()) return;
  GLFWimage icon{icon_.width, icon_.height, icon_.rgba.data()};
  glfwSetWindowIcon(window_, 1, &icon);
  icon_ = Pixels{};
}

void AppWindow::present(Color ground) {
  int w = 0;
  int h = 0;
  glfwGetFramebufferSize(window_, &w, &h);
  glViewport(0, 0, w, h);
  const ImVec4 g = to_vec4(ground);
  glClearColor(g.x, g.y, g.z, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  glfwSwapBuffers(window_);
}

std::unique_ptr<ImFontAtlas> AppWindow::use_fonts(assets::BakedFonts&& baked) {
  if (renderer_ready_) ImGui_ImplOpenGL3_DestroyFontsTexture();
  std::unique_ptr<ImFontAtlas> atlas = assets::use_fonts(ImGui::GetIO(), std::move(baked));
  // Before the first frame the renderer makes its texture from the new atlas by itself.
  if (renderer_ready_) {
    ImGui_ImplOpenGL3_CreateFontsTexture();
    atlas->ClearTexData();
  }
  return std::exchange(atlas_, std::move(atlas));
}

}  // namespace tamsel::gui::runner
