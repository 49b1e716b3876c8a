#include "tamsel/gui/runner/portal_theme.hpp"

#include <gio/gio.h>

#include <cstring>

namespace tamsel::gui::runner {
namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";

// Unwraps nested variants down to the uint32 inside.
bool read_u32(GVariant* v, unsigned& out) {
  GVariant* inner = g_variant_ref(v);
  while (g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
    GVariant* next = g_variant_get_variant(inner);
    g_variant_unref(inner);
    inner = next;
  }
  const bool ok = g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32);
  if (ok) out = g_variant_get_uint32(inner);
  g_variant_unref(inner);
  return ok;
}

void on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* parameters, gpointer self) {
  const gchar* ns = nullptr;
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  g_variant_get(parameters, "(&s&sv)", &ns, &key, &value);
  unsigned scheme = 0;
  if (std::strcmp(ns, "org.freedesktop.appearance") == 0 && std::strcmp(key, "color-scheme") == 0 &&
      read_u32(value, scheme)) {
    static_cast<PortalTheme*>(self)->set(PortalTheme::from_color_scheme(scheme));
  }
  g_variant_unref(value);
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
  context_ = g_main_context_new();
  thread_ = std::thread([this] { run(); });
}

PortalTheme::~PortalTheme() {
  // Queue the end on the reader's own loop (it runs it, or sees the flag before running it).
  stop_.store(true);
  GSource* source = g_idle_source_new();
  g_source_set_callback(
      source,
      [](gpointer self) -> gboolean {
        if (GMainLoop* loop = static_cast<PortalTheme*>(self)->loop_.load()) g_main_loop_quit(loop);
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  g_source_attach(source, context_);
  g_source_unref(source);
  if (thread_.joinable()) thread_.join();
  g_main_context_unref(context_);
}

void PortalTheme::run() {
  g_main_context_push_thread_default(context_);
  GMainLoop* loop = g_main_loop_new(context_, FALSE);
  loop_.store(loop);
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  guint subscription = 0;
  if (bus != nullptr) {
    subscription = g_dbus_connection_signal_subscribe(bus, kPortal, kSettings, "SettingChanged", kPath,
                                                      "org.freedesktop.appearance", G_DBUS_SIGNAL_FLAGS_NONE,
                                                      on_setting_changed, this, nullptr);
    GVariant* reply =
        g_dbus_connection_call_sync(bus, kPortal, kPath, kSettings, "Read",
                                    g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"),
                                    G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
    if (reply != nullptr) {
      GVariant* value = g_variant_get_child_value(reply, 0);
      unsigned scheme = 0;
      if (read_u32(value, scheme)) set(from_color_scheme(scheme));
      g_variant_unref(value);
      g_variant_unref(reply);
    }
  }
  if (error != nullptr) g_error_free(error);
  loop_.store(loop);
  if (!stop_.load()) g_main_loop_run(loop);
  loop_.store(nullptr);
  if (bus != nullptr) {
    if (subscription != 0) g_dbus_connection_signal_unsubscribe(bus, subscription);
    g_object_unref(bus);
  }
  g_main_loop_unref(loop);
  g_main_context_pop_thread_default(context_);
}

}  // namespace tamsel::gui::runner
