// The reference of the start-up benchmark: the least a GLFW/OpenGL program does before its first
// painted frame. It opens a window as the application opens its own (1080 x 748, an OpenGL 3.2 core
// context), clears it, shows it, and then keeps the same record of frames painted as the
// application does in the file named by TAMSEL_GUI_FRAME_STATS, until it is ended.
#define GLFW_INCLUDE_NONE
#include <GL/gl.h>
#include <GLFW/glfw3.h>

#include <csignal>
#include <cstdio>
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
  GLFWwindow* window = glfwCreateWindow(1080, 748, "bare", nullptr, nullptr);
  if (window == nullptr) return 1;
  glfwMakeContextCurrent(window);
  glfwSwapInterval(1);
  const char* stats = std::getenv("TAMSEL_GUI_FRAME_STATS");
  long frames = 0;
  while (!glfwWindowShouldClose(window) && g_stop == 0) {
    glfwPollEvents();
    int w = 0;
    int h = 0;
    glfwGetFramebufferSize(window, &w, &h);
    glViewport(0, 0, w, h);
    glClearColor(0.1f, 0.1f, 0.1f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glfwSwapBuffers(window);
    ++frames;
    if (stats != nullptr) {
      std::ofstream out(stats, std::ios::trunc);
      out << "frames " << frames << "\nbuilt " << frames << "\n";
    }
    glfwWaitEventsTimeout(0.5);
  }
  glfwDestroyWindow(window);
  glfwTerminate();
  return 0;
}
