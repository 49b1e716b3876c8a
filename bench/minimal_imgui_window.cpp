// A second measure beside the start-up benchmark's reference: the least an ImGui program on GLFW and
// OpenGL does before its first painted frame. It opens the same window as bare_gl_window, starts
// ImGui with its built-in font and its OpenGL 3 renderer, draws one window of text, shows it, and
// keeps the same record of frames painted until it is ended. Its start over the bare window's is
// what the renderer's first use costs (shaders compiled, textures made, the first textured draw),
// before any work of an application's own.
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include "reference_window.hpp"

int main() {
  GLFWwindow* window = reference::open_window("minimal");
  if (window == nullptr) return 1;
  ImGui::CreateContext();
  ImGui::GetIO().IniFilename = nullptr;
  ImGui_ImplGlfw_InitForOpenGL(window, true);
  ImGui_ImplOpenGL3_Init("#version 150");
  long frames = 0;
  while (reference::running(window)) {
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
    reference::clear(window);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    glfwSwapBuffers(window);
    reference::note_painted(++frames);
    glfwWaitEventsTimeout(0.5);
  }
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplGlfw_Shutdown();
  ImGui::DestroyContext();
  glfwDestroyWindow(window);
  glfwTerminate();
  return 0;
}
