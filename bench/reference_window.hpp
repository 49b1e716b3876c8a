// What the start-up benchmark's reference programs do alike: they open the window as the application
// opens its own (1080 x 748, an OpenGL 3.2 core context), end on SIGTERM, and keep the same record
// of frames painted as the application does in the file named by TAMSEL_GUI_FRAME_STATS.
#pragma once

#define GLFW_INCLUDE_NONE
#include <GL/gl.h>
#include <GLFW/glfw3.h>

#include <csignal>
#include <cstdlib>
#include <fstream>

namespace reference {

inline volatile std::sig_atomic_t g_stop = 0;

// The window, current on this thread; null when it cannot be opened.
inline GLFWwindow* open_window(const char* title) {
  std::signal(SIGTERM, [](int) { g_stop = 1; });
  if (!glfwInit()) return nullptr;
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 2);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
  GLFWwindow* window = glfwCreateWindow(1080, 748, title, nullptr, nullptr);
  if (window == nullptr) return nullptr;
  glfwMakeContextCurrent(window);
  glfwSwapInterval(1);
  return window;
}

inline bool running(GLFWwindow* window) {
  return !glfwWindowShouldClose(window) && g_stop == 0;
}

// Clears the whole window to the same dark grey.
inline void clear(GLFWwindow* window) {
  int w = 0;
  int h = 0;
  glfwGetFramebufferSize(window, &w, &h);
  glViewport(0, 0, w, h);
  glClearColor(0.1f, 0.1f, 0.1f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
}

// Notes that `frames` frames have been painted so far.
inline void note_painted(long frames) {
  static const char* stats = std::getenv("TAMSEL_GUI_FRAME_STATS");
  if (stats == nullptr) return;
  std::ofstream out(stats, std::ios::trunc);
  out << "frames " << frames << "\nbuilt " << frames << "\n";
}

}  // namespace reference
