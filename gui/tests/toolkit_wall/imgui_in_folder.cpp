// Does not build: a model source that includes <imgui/imgui.h> (the toolkit wall test).
#include <imgui/imgui.h>

int probe() {
  return static_cast<int>(ImVec2(1, 2).x);
}
