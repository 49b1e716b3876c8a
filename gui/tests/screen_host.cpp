// Test host: the desktop application in its real window, put into one state before the first frame,
// so that the window tests can look at a screen or dialog that needs a session or an open dialog.
//
//   gui_screen_host SCENE [FOLDER [FILE...]]
//
// sessions                 the full session list
// wizard-details FOLDER    step 1 of the new-session wizard, filled in for FOLDER
// wizard-layout FOLDER     step 2 of the new-session wizard with FOLDER's project files
// pack FOLDER              the evidence-pack dialog of the session in FOLDER
// audio FOLDER FILE...     the audio choice of the session in FOLDER, offering FILEs (the first
//                          unticked, the others ticked)
// moved FOLDER             the page of a session whose folder cannot be found
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tamsel/gui/model/gui_app.hpp"
#include "tamsel/gui/runner/runner.hpp"
#include "tamsel/ops/session/session_list.hpp"

namespace {

namespace fs = std::filesystem;
using tamsel::gui::GuiApp;
using tamsel::gui::Route;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: gui_screen_host SCENE [FOLDER [FILE...]]\n", stderr);
    return 2;
  }
  const std::string scene = argv[1];
  const std::string folder = argc > 2 ? argv[2] : "";
  std::vector<fs::path> files;
  for (int i = 3; i < argc; ++i) files.emplace_back(argv[i]);

  const int status = tamsel::gui::runner::run([&](GuiApp& app) {
    if (scene == "sessions") {
      app.route = Route::sessions();
    } else if (scene == "wizard-details") {
      app.wizard.details_open = true;
      app.wizard.folder = folder;
      app.wizard.name = fs::path(folder).filename().string();
      app.wizard.credit = "Ada Lovelace";
    } else if (scene == "wizard-layout") {
      app.wizard.folder = folder;
      app.wizard.credit = "Ada Lovelace";
      auto found = tamsel::ops::scan_for_sessions(folder);
      if (found.ok()) app.wizard.found_project_files = *found;
      app.wizard.layout_open = true;
      app.wizard.layout_choice = 1;
      if (!app.wizard.found_project_files.empty()) {
        app.wizard.subdirectory_name = app.wizard.found_project_files.front().stem().string();
      }
    } else if (scene == "pack") {
      app.route = Route::session(folder);
      app.page.pack_open = true;
    } else if (scene == "audio") {
      app.route = Route::session(folder);
      app.page.new_audio = files;
      app.page.new_audio_selected.assign(files.size(), true);
      if (!files.empty()) app.page.new_audio_selected[0] = false;
      app.page.new_audio_open = true;
    } else if (scene == "moved") {
      app.route = Route::session(folder);
    }
  });
  std::fflush(nullptr);
  std::_Exit(status);
}
