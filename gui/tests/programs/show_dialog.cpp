// A program of the window tests: the application's window on the session page of a given folder,
// with one of the session page's dialogs open and filled in as a user would have it. It prints
// "ready" once the page has settled (its checks answered) and runs until SIGTERM.
//
//   show_dialog <dialog> <session folder> [theme id]
//
// <dialog>: backup, new_machine, restore, new_key, rename, stop_tracking, remove_session, storage,
// remove_copies.
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>

#include "tamsel/core/clock.hpp"
#include "tamsel/gui/model/session_dialogs.hpp"
#include "tamsel/gui/model/storage_dialogs.hpp"
#include "tamsel/gui/model/themes.hpp"
#include "tamsel/gui/runner/app_window.hpp"
#include "tamsel/gui/views/frame.hpp"

namespace {

using namespace tamsel::gui;

std::atomic<bool> g_stop{false};

// Fills in the dialog as a user would have it; false for a name that is not a dialog.
bool open_dialog(GuiApp& app, const std::string& dialog, const std::string& folder) {
  SessionPageState& page = app.page;
  if (dialog == "backup") {
    page.backup_open = true;
    page.backup_passphrase.assign("correct horse battery staple");
    page.backup_passphrase_confirm.assign("correct horse");
  } else if (dialog == "new_machine") {
    page.move_machine_open = true;
    page.wipe_old_key = true;
  } else if (dialog == "restore") {
    page.restore_open = true;
    page.restore_file = std::filesystem::path(folder) / "night-drive-key-backup.json";
    page.restore_passphrase.assign("correct horse battery staple");
  } else if (dialog == "new_key") {
    page.new_key_open = true;
  } else if (dialog == "rename") {
    session_dialogs::open_rename(page, "Night Drive (Take 2)");
  } else if (dialog == "stop_tracking") {
    page.stop_tracking_open = true;
    page.delete_confirm_text = "DELETE";
  } else if (dialog == "remove_session") {
    page.remove_session_open = true;
  } else if (dialog == "storage" || dialog == "remove_copies") {
    storage_dialogs::open_storage_settings(app, folder);
  } else {
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: show_dialog <dialog> <session folder> [theme id]\n");
    return 2;
  }
  const std::string dialog = argv[1];
  const std::string folder = argv[2];
  const std::string theme_id = argc > 3 ? argv[3] : "tape-room";

  auto window = runner::AppWindow::open();
  if (!window) {
    std::fprintf(stderr, "Error: %s\n", window.error().chain().c_str());
    return 1;
  }
  std::signal(SIGTERM, [](int) { g_stop.store(true); });

  DetachedThreadLauncher launcher([] { glfwPostEmptyEvent(); });
  Ports ports{&tamsel::core::system_clock(), &launcher, nullptr, nullptr, nullptr};
  int status = 0;
  {
    GuiApp app;
    app.ports = ports;
    app.themes = theme::builtin_themes();
    app.config.theme_id = theme_id;
    app.palette = theme::resolve_palette(app.themes, theme_id);
    app.route = Route::session(folder);
    if (!open_dialog(app, dialog, folder)) {
      std::fprintf(stderr, "no such dialog: %s\n", dialog.c_str());
      status = 2;
      g_stop.store(true);
    }
    int quiet_frames = 0;
    bool ready = false;
    while (!g_stop.load() && !glfwWindowShouldClose((*window)->glfw())) {
      glfwWaitEventsTimeout(0.05);
      (*window)->new_frame();
      app::update(app, (*window)->resources());
      ImGui::Render();
      (*window)->present(app.palette.ground);
      if (dialog == "remove_copies" && app.storage_scan && !app.page.remove_copies_open) {
        storage_dialogs::open_remove_copies(app.page);
      }
      if (dialog == "storage" && app.storage_scan && app.page.retention_versions_text.empty()) {
        app.page.retention_days_text = "30";
        app.page.retention_versions_text = "two";
      }
      quiet_frames = app.busy() || app.history_check_due ? 0 : quiet_frames + 1;
      if (!ready && quiet_frames >= 20) {
        ready = true;
        std::printf("ready\n");
        std::fflush(stdout);
      }
    }
  }
  window->reset();
  return status;
}
