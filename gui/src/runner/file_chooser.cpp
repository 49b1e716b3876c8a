#include "tamsel/gui/runner/file_chooser.hpp"

#include <dlfcn.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <optional>
#include <string>
#include <type_traits>

namespace tamsel::gui::runner {
namespace {

// Linked, GTK and the forty libraries under it are loaded before the program's first line runs,
// which slows every start by about a tenth, and only a chooser needs them: they are loaded the first
// time one opens. (A chooser's object is its own chooser interface: the casts are the pointer
// itself.)
#define TAMSEL_GTK_FUNCTIONS(X)                     \
  X(gtk_init_check)                                 \
  X(gtk_file_chooser_native_new)                    \
  X(gtk_file_chooser_set_current_folder)            \
  X(gtk_file_filter_new)                            \
  X(gtk_file_filter_set_name)                       \
  X(gtk_file_filter_add_pattern)                    \
  X(gtk_file_chooser_add_filter)                    \
  X(gtk_file_chooser_set_do_overwrite_confirmation) \
  X(gtk_file_chooser_set_current_name)              \
  X(gtk_native_dialog_run)                          \
  X(gtk_file_chooser_get_filename)                  \
  X(gtk_events_pending)                             \
  X(gtk_main_iteration)                             \
  X(g_free)                                         \
  X(g_object_unref)

// The functions of GTK (and of GLib under it) the choosers call, each under its own name.
struct Gtk {
#define TAMSEL_GTK_FIELD(name) decltype(&::name) name = nullptr;
  TAMSEL_GTK_FUNCTIONS(TAMSEL_GTK_FIELD)
#undef TAMSEL_GTK_FIELD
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
#define TAMSEL_GTK_FIND(name) find(g.name, #name);
    TAMSEL_GTK_FUNCTIONS(TAMSEL_GTK_FIND)
#undef TAMSEL_GTK_FIND
    if (!found) {
      std::fputs("the file chooser is unavailable: libgtk-3.so.0 lacks a function it needs\n", stderr);
      return std::nullopt;
    }
    if (g.gtk_init_check(nullptr, nullptr) == FALSE) return std::nullopt;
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
  if (g->gtk_native_dialog_run(reinterpret_cast<GtkNativeDialog*>(dialog)) == GTK_RESPONSE_ACCEPT) {
    if (gchar* name = g->gtk_file_chooser_get_filename(as_chooser(dialog))) {
      chosen = std::filesystem::path(name);
      g->g_free(name);
    }
  }
  g->g_object_unref(dialog);
  // Let GTK finish closing the dialog before the window takes over again.
  while (g->gtk_events_pending()) g->gtk_main_iteration();
  return chosen;
}

}  // namespace

GtkFileChooserNative* new_chooser(GtkFileChooserAction action, const PickRequest& request) {
  const Gtk* g = gtk();
  if (g == nullptr) return nullptr;
  const char* accept = action == GTK_FILE_CHOOSER_ACTION_SAVE ? "_Save" : "_Open";
  GtkFileChooserNative* dialog = g->gtk_file_chooser_native_new(
      request.title.empty() ? nullptr : request.title.c_str(), nullptr, action, accept, "_Cancel");
  GtkFileChooser* chooser = as_chooser(dialog);
  if (request.start_folder) g->gtk_file_chooser_set_current_folder(chooser, request.start_folder->c_str());
  for (const FileFilter& f : request.filters) {
    GtkFileFilter* filter = g->gtk_file_filter_new();  // owned by the chooser once added
    g->gtk_file_filter_set_name(filter, f.name.c_str());
    for (const std::string& extension : f.extensions) {
      g->gtk_file_filter_add_pattern(filter, ("*." + extension).c_str());
    }
    g->gtk_file_chooser_add_filter(chooser, filter);
  }
  if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
    g->gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!request.default_name.empty())
      g->gtk_file_chooser_set_current_name(chooser, request.default_name.c_str());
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
