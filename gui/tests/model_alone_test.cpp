// The model's test program is built from the model library alone: its include path has no ImGui,
// GLFW or GTK, and its link line none of their libraries. This test shows the second at run time:
// none of the toolkit's shared libraries is loaded into the program.
#include <gtest/gtest.h>
#include <link.h>

#include <string>
#include <vector>

#include "tamsel/gui/model/gui_app.hpp"

namespace tamsel::gui {
namespace {

int collect(dl_phdr_info* info, size_t /*size*/, void* data) {
  static_cast<std::vector<std::string>*>(data)->emplace_back(info->dlpi_name != nullptr ? info->dlpi_name
                                                                                        : "");
  return 0;
}

TEST(ModelAlone, LoadsNoToolkitLibrary) {
  std::vector<std::string> loaded;
  ::dl_iterate_phdr(collect, &loaded);
  ASSERT_FALSE(loaded.empty());
  for (const std::string& name : loaded) {
    for (const char* toolkit : {"libglfw", "libgtk-3", "libgdk-3", "libGL.", "libGLX", "libimgui"}) {
      EXPECT_EQ(name.find(toolkit), std::string::npos) << name;
    }
  }
  // The model itself is here and works: an application object is made without a window.
  GuiApp app;
  EXPECT_FALSE(app.busy());
}

}  // namespace
}  // namespace tamsel::gui
