// Does not build: a model source that includes <GLFW/glfw3.h> (the toolkit wall test).
#include <GLFW/glfw3.h>

int probe() {
  return glfwInit();
}
