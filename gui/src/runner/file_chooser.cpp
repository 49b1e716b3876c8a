#include "tamsel/gui/runner/file_chooser.hpp"

#include <gtk/gtk.h>

#include <string>

namespace tamsel::gui::runner {
namespace {

// GTK is started on first use, on the window's thread.
bool gtk_ready() {
  static const bool ready = gtk_init_check(nullptr, nullptr) != FALSE;
  return ready;
}

std::optional<std::filesystem::path> run(GtkFileChooserAction action, const PickRequest& request) {
  if (!gtk_ready()) return std::nullopt;
  GtkFileChooserNative* dialog = new_chooser(action, request);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  std::optional<std::filesystem::path> chosen;
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    if (gchar* name = gtk_file_chooser_get_filename(chooser)) {
      chosen = std::filesystem::path(name);
      g_free(name);
    }
  }
  g_object_unref(dialog);
  // Let GTK finish closing the dialog before the window takes over again.
  while (gtk_events_pending()) gtk_main_iteration();
  return chosen;
}

}  // namespace

GtkFileChooserNative* new_chooser(GtkFileChooserAction action, const PickRequest& request) {
  const char* accept = action == GTK_FILE_CHOOSER_ACTION_SAVE ? "_Save" : "_Open";
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      request.title.empty() ? nullptr : request.title.c_str(), nullptr, action, accept, "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  if (request.start_folder) gtk_file_chooser_set_current_folder(chooser, request.start_folder->c_str());
  for (const FileFilter& f : request.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();  // owned by the chooser once added
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const std::string& extension : f.extensions) {
      gtk_file_filter_add_pattern(filter, ("*." + extension).c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);
  }
  if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!request.default_name.empty())
      gtk_file_chooser_set_current_name(chooser, request.default_name.c_str());
  }
  return dialog;
}

std::optional<std::filesystem::path> GtkFilePicker::pick_folder(const PickRequest& request) {
  return run(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, request);
}

std::optional<std::filesystem::path> GtkFilePicker::pick_open_file(const PickRequest& request) {
  return run(GTK_FILE_CHOOSER_ACTION_OPEN, request);
}

std::optional<std::filesystem::path> GtkFilePicker::pick_save_file(const PickRequest& request) {
  return run(GTK_FILE_CHOOSER_ACTION_SAVE, request);
}

}  // namespace tamsel::gui::runner
