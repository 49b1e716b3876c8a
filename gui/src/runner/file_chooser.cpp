#include "tamsel/gui/runner/file_chooser.hpp"

#include <dlfcn.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <optional>
#include <string>

namespace tamsel::gui::runner {
namespace {

// GTK and the forty libraries under it take longer to load than the program's whole start-up work
// before its first frame, and only a chooser needs them: they are loaded the first time one opens,
// not when the program starts. (A chooser's object is its own chooser interface: the casts are
// the pointer itself.)
struct Gtk {
  decltype(&gtk_init_check) init_check = nullptr;
  decltype(&gtk_file_chooser_native_new) chooser_native_new = nullptr;
  decltype(&gtk_file_chooser_set_current_folder) set_current_folder = nullptr;
  decltype(&gtk_file_filter_new) filter_new = nullptr;
  decltype(&gtk_file_filter_set_name) filter_set_name = nullptr;
  decltype(&gtk_file_filter_add_pattern) filter_add_pattern = nullptr;
  decltype(&gtk_file_chooser_add_filter) add_filter = nullptr;
  decltype(&gtk_file_chooser_set_do_overwrite_confirmation) set_do_overwrite_confirmation = nullptr;
  decltype(&gtk_file_chooser_set_current_name) set_current_name = nullptr;
  decltype(&gtk_native_dialog_run) dialog_run = nullptr;
  decltype(&gtk_file_chooser_get_filename) get_filename = nullptr;
  decltype(&gtk_events_pending) events_pending = nullptr;
  decltype(&gtk_main_iteration) main_iteration = nullptr;
};

// GTK, loaded and started on first use, on the window's thread; null when it cannot be (the
// chooser then answers that nothing was chosen).
const Gtk* gtk() {
  static const std::optional<Gtk> loaded = []() -> std::optional<Gtk> {
    void* lib = ::dlopen("libgtk-3.so.0", RTLD_NOW | RTLD_GLOBAL);
    if (lib == nullptr) {
      std::fprintf(stderr, "the file chooser is unavailable: %s\n", ::dlerror());
      return std::nullopt;
    }
    Gtk g;
    bool found = true;
    auto find = [&](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(lib, name));
      found = found && fn != nullptr;
    };
    find(g.init_check, "gtk_init_check");
    find(g.chooser_native_new, "gtk_file_chooser_native_new");
    find(g.set_current_folder, "gtk_file_chooser_set_current_folder");
    find(g.filter_new, "gtk_file_filter_new");
    find(g.filter_set_name, "gtk_file_filter_set_name");
    find(g.filter_add_pattern, "gtk_file_filter_add_pattern");
    find(g.add_filter, "gtk_file_chooser_add_filter");
    find(g.set_do_overwrite_confirmation, "gtk_file_chooser_set_do_overwrite_confirmation");
    find(g.set_current_name, "gtk_file_chooser_set_current_name");
    find(g.dialog_run, "gtk_native_dialog_run");
    find(g.get_filename, "gtk_file_chooser_get_filename");
    find(g.events_pending, "gtk_events_pending");
    find(g.main_iteration, "gtk_main_iteration");
    if (!found) {
      std::fputs("the file chooser is unavailable: libgtk-3.so.0 lacks a function it needs\n", stderr);
      return std::nullopt;
    }
    if (g.init_check(nullptr, nullptr) == FALSE) return std::nullopt;
    return g;
  }();
  return loaded ? &*loaded : nullptr;
}

GtkFileChooser* as_chooser(GtkFileChooserNative* dialog) {
  return reinterpret_cast<GtkFileChooser*>(dialog);
}

std::optional<std::filesystem::path> run(GtkFileChooserAction action, const PickRequest& request) {
  const Gtk* g = gtk();
  if (g == nullptr) return std::nullopt;
  GtkFileChooserNative* dialog = new_chooser(action, request);
  std::optional<std::filesystem::path> chosen;
  if (g->dialog_run(reinterpret_cast<GtkNativeDialog*>(dialog)) == GTK_RESPONSE_ACCEPT) {
    if (gchar* name = g->get_filename(as_chooser(dialog))) {
      chosen = std::filesystem::path(name);
      g_free(name);
    }
  }
  g_object_unref(dialog);
  // Let GTK finish closing the dialog before the window takes over again.
  while (g->events_pending()) g->main_iteration();
  return chosen;
}

}  // namespace

GtkFileChooserNative* new_chooser(GtkFileChooserAction action, const PickRequest& request) {
  const Gtk* g = gtk();
  if (g == nullptr) return nullptr;
  const char* accept = action == GTK_FILE_CHOOSER_ACTION_SAVE ? "_Save" : "_Open";
  GtkFileChooserNative* dialog = g->chooser_native_new(
      request.title.empty() ? nullptr : request.title.c_str(), nullptr, action, accept, "_Cancel");
  GtkFileChooser* chooser = as_chooser(dialog);
  if (request.start_folder) g->set_current_folder(chooser, request.start_folder->c_str());
  for (const FileFilter& f : request.filters) {
    GtkFileFilter* filter = g->filter_new();  // owned by the chooser once added
    g->filter_set_name(filter, f.name.c_str());
    for (const std::string& extension : f.extensions) {
      g->filter_add_pattern(filter, ("*." + extension).c_str());
    }
    g->add_filter(chooser, filter);
  }
  if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
    g->set_do_overwrite_confirmation(chooser, TRUE);
    if (!request.default_name.empty()) g->set_current_name(chooser, request.default_name.c_str());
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
