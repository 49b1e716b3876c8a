// A second measure beside the start-up benchmark's reference: the least an ImGui program on GLFW and
// OpenGL does before its first painted frame. It opens the same window as bare_gl_window, starts
// ImGui with its built-in font and its OpenGL 3 renderer, draws one window of text, shows it, and
// keeps the same record of frames painted in the file named by TAMSEL_GUI_FRAME_STATS until it is
// ended. Its start over the bare window's is what the renderer's first use costs (shaders compiled,
// textures made, the first textured draw), before any work of the application's own.
#define GLFW_INCLUDE_NONE
#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include <csignal>
#include <cstdlib>
#include <fstream>

namespace {
volatile std::sig_atomic_t g_stop = 0;
}

int main() {
  std::signal(SIGTERM, [](int) { g_stop = 1; });
  if (!glfwInit()) return 1;
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 2);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
  GLFWwindow* window = glfwCreateWindow(1080, 748, "minimal", nullptr, nullptr);
  if (window == nullptr) return 1;
  glfwMakeContextCurrent(window);
  glfwSwapInterval(1);
  ImGui::CreateContext();
  ImGui::GetIO().IniFilename = nullptr;
  ImGui_ImplGlfw_InitForOpenGL(window, true);
  ImGui_ImplOpenGL3_Init("#version 150");
  const char* stats = std::getenv("TAMSEL_GUI_FRAME_STATS");
  long frames = 0;
  while (!glfwWindowShouldClose(window) && g_stop == 0) {
    glfwPollEvents();
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("Sessions", nullptr, ImGuiWindowFlags_NoDecoration);
    for (int i = 0; i < 40; ++i) ImGui::Text("Session %d: signed history for your sessions", i);
    ImGui::End();
    ImGui::Render();
    int w = 0;
    int h = 0;
    glfwGetFramebufferSize(window, &w, &h);
    glViewport(0, 0, w, h);
    glClearColor(0.1f, 0.1f, 0.1f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    glfwSwapBuffers(window);
    ++frames;
    if (stats != nullptr) {
      std::ofstream out(stats, std::ios::trunc);
      out << "frames " << frames << "\nbuilt " << frames << "\n";
    }
    glfwWaitEventsTimeout(0.5);
  }
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplGlfw_Shutdown();
  ImGui::DestroyContext();
  glfwDestroyWindow(window);
  glfwTerminate();
  return 0;
}
