// The native file pickers: GTK 3's GtkFileChooserNative, which goes through the desktop portal
// where one runs. Modal on the window's thread. GTK is loaded (libgtk-3.so.0) and started the first
// time a chooser is made, not when the program starts.
#pragma once

#include <gtk/gtk.h>

#include "tamsel/gui/model/ports.hpp"

namespace tamsel::gui::runner {

// The native chooser `request` asks for, set up but not shown: its title, starting folder and
// filters and, for saving, the proposed name and a question before a file that exists is replaced.
// The caller owns it (g_object_unref). Null when GTK cannot be loaded or started.
GtkFileChooserNative* new_chooser(GtkFileChooserAction action, const PickRequest& request);

class GtkFilePicker final : public FilePicker {
 public:
  std::optional<std::filesystem::path> pick_folder(const PickRequest& request) override;
  std::optional<std::filesystem::path> pick_open_file(const PickRequest& request) override;
  std::optional<std::filesystem::path> pick_save_file(const PickRequest& request) override;
};

}  // namespace tamsel::gui::runner
