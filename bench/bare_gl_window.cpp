// The reference of the start-up benchmark: the least a GLFW/OpenGL program does before its first
// painted frame. It opens a window as the application opens its own, clears it, shows it, and then
// keeps the same record of frames painted as the application does, until it is ended.
#include "reference_window.hpp"

int main() {
  GLFWwindow* window = reference::open_window("bare");
  if (window == nullptr) return 1;
  long frames = 0;
  while (reference::running(window)) {
    glfwPollEvents();
    reference::clear(window);
    glfwSwapBuffers(window);
    reference::note_painted(++frames);
    glfwWaitEventsTimeout(0.5);
  }
  glfwDestroyWindow(window);
  glfwTerminate();
  return 0;
}
