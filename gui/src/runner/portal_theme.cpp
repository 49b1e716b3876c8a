#include "tamsel/gui/runner/portal_theme.hpp"

#include <dlfcn.h>
#include <gio/gio.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <type_traits>

namespace tamsel::gui::runner {
namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";

// GIO, with GLib under it, is loaded by the reader's thread, not linked: linked, its libraries load
// before the program's first line runs and slow the window's opening, which needs no theme to start
// (it follows the theme once the portal answers). The functions the reader calls, each under its
// own name (found in GIO or the libraries it loads).
#define TAMSEL_GIO_FUNCTIONS(X)           \
  X(g_bus_get_sync)                       \
  X(g_dbus_connection_call_sync)          \
  X(g_dbus_connection_signal_subscribe)   \
  X(g_dbus_connection_signal_unsubscribe) \
  X(g_error_free)                         \
  X(g_idle_source_new)                    \
  X(g_main_context_new)                   \
  X(g_main_context_pop_thread_default)    \
  X(g_main_context_push_thread_default)   \
  X(g_main_context_unref)                 \
  X(g_main_loop_new)                      \
  X(g_main_loop_quit)                     \
  X(g_main_loop_run)                      \
  X(g_main_loop_unref)                    \
  X(g_object_unref)                       \
  X(g_source_attach)                      \
  X(g_source_set_callback)                \
  X(g_source_unref)                       \
  X(g_variant_get)                        \
  X(g_variant_get_child_value)            \
  X(g_variant_get_uint32)                 \
  X(g_variant_get_variant)                \
  X(g_variant_is_of_type)                 \
  X(g_variant_new)                        \
  X(g_variant_ref)                        \
  X(g_variant_unref)

struct Gio {
#define TAMSEL_GIO_FIELD(name) decltype(&::name) name = nullptr;
  TAMSEL_GIO_FUNCTIONS(TAMSEL_GIO_FIELD)
#undef TAMSEL_GIO_FIELD
};

// GIO, loaded once; null when it cannot be (the mode then stays unknown).
const Gio* gio() {
  static const std::optional<Gio> loaded = []() -> std::optional<Gio> {
    void* lib = ::dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
      std::fprintf(stderr, "the desktop's light or dark mode is not followed: %s\n", ::dlerror());
      return std::nullopt;
    }
    Gio g;
    bool found = true;
    auto find = [&](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(lib, name));
      found = found && fn != nullptr;
    };
#define TAMSEL_GIO_FIND(name) find(g.name, #name);
    TAMSEL_GIO_FUNCTIONS(TAMSEL_GIO_FIND)
#undef TAMSEL_GIO_FIND
    if (!found) {
      std::fputs("the desktop's light or dark mode is not followed: libgio-2.0.so.0 lacks a function\n",
                 stderr);
      return std::nullopt;
    }
    return g;
  }();
  return loaded ? &*loaded : nullptr;
}

// A type by its text, as G_VARIANT_TYPE names one (without its check, which is GLib's own call).
const GVariantType* variant_type(const char* text) {
  return reinterpret_cast<const GVariantType*>(text);
}

// Unwraps nested variants down to the uint32 inside.
bool read_u32(const Gio& g, GVariant* v, unsigned& out) {
  GVariant* inner = g.g_variant_ref(v);
  while (g.g_variant_is_of_type(inner, variant_type("v"))) {
    GVariant* next = g.g_variant_get_variant(inner);
    g.g_variant_unref(inner);
    inner = next;
  }
  const bool ok = g.g_variant_is_of_type(inner, variant_type("u"));
  if (ok) out = g.g_variant_get_uint32(inner);
  g.g_variant_unref(inner);
  return ok;
}

void on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* parameters, gpointer self) {
  const Gio& g = *gio();
  const gchar* ns = nullptr;
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  g.g_variant_get(parameters, "(&s&sv)", &ns, &key, &value);
  unsigned scheme = 0;
  if (std::strcmp(ns, "org.freedesktop.appearance") == 0 && std::strcmp(key, "color-scheme") == 0 &&
      read_u32(g, value, scheme)) {
    static_cast<PortalTheme*>(self)->set(PortalTheme::from_color_scheme(scheme));
  }
  g.g_variant_unref(value);
}

// Whether a session bus runs: named by DBUS_SESSION_BUS_ADDRESS, or at $XDG_RUNTIME_DIR/bus, the
// two places GIO looks before it starts a bus of its own (dbus-launch). Without one no portal can
// answer, and starting one would fork the program while its window opens and leave a bus running
// for nothing.
bool session_bus_runs() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return false;
  struct stat st {};
  return ::stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace

SystemMode PortalTheme::from_color_scheme(unsigned value) {
  if (value == 1) return SystemMode::Dark;
  if (value == 2) return SystemMode::Light;
  return SystemMode::Unknown;
}

void PortalTheme::set(SystemMode mode) {
  if (mode_.exchange(mode) != mode && changed_) changed_();
}

PortalTheme::PortalTheme(std::function<void()> changed) : changed_(std::move(changed)) {
  thread_ = std::thread([this] { run(); });
}

PortalTheme::~PortalTheme() {
  // Queue the end on the reader's own loop, once it has one (it runs it, or sees the flag before
  // running it). The reader keeps its loop's context for this, and it is freed here.
  stop_.store(true);
  GMainContext* context = context_.load();
  if (context != nullptr) {
    const Gio& g = *gio();
    GSource* source = g.g_idle_source_new();
    g.g_source_set_callback(
        source,
        [](gpointer self) -> gboolean {
          if (GMainLoop* loop = static_cast<PortalTheme*>(self)->loop_.load()) gio()->g_main_loop_quit(loop);
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    g.g_source_attach(source, context);
    g.g_source_unref(source);
  }
  if (thread_.joinable()) thread_.join();
  if (context != nullptr) gio()->g_main_context_unref(context);
}

void PortalTheme::run() {
  const Gio* loaded = session_bus_runs() ? gio() : nullptr;
  if (loaded == nullptr) {
    settled_.store(true);
    return;
  }
  const Gio& g = *loaded;
  GMainContext* context = g.g_main_context_new();
  g.g_main_context_push_thread_default(context);
  GMainLoop* loop = g.g_main_loop_new(context, FALSE);
  loop_.store(loop);
  context_.store(context);
  GError* error = nullptr;
  GDBusConnection* bus = g.g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  guint subscription = 0;
  if (bus != nullptr) {
    subscription = g.g_dbus_connection_signal_subscribe(
        bus, kPortal, kSettings, "SettingChanged", kPath, "org.freedesktop.appearance",
        G_DBUS_SIGNAL_FLAGS_NONE, on_setting_changed, this, nullptr);
    GVariant* reply =
        g.g_dbus_connection_call_sync(bus, kPortal, kPath, kSettings, "Read",
                                      g.g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"),
                                      variant_type("(v)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
    if (reply != nullptr) {
      GVariant* value = g.g_variant_get_child_value(reply, 0);
      unsigned scheme = 0;
      if (read_u32(g, value, scheme)) set(from_color_scheme(scheme));
      g.g_variant_unref(value);
      g.g_variant_unref(reply);
    }
  }
  if (error != nullptr) g.g_error_free(error);
  settled_.store(true);
  if (!stop_.load()) g.g_main_loop_run(loop);
  loop_.store(nullptr);
  if (bus != nullptr) {
    if (subscription != 0) g.g_dbus_connection_signal_unsubscribe(bus, subscription);
    g.g_object_unref(bus);
  }
  g.g_main_loop_unref(loop);
  g.g_main_context_pop_thread_default(context);
}

}  // namespace tamsel::gui::runner
