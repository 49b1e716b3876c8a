// Test helpers: the desktop around the tray, on a session bus of the test's own.
//
// Each test starts a dbus-daemon of its own (PrivateBus, shared through the test library), so that tests
// owning the desktop's well-known names (org.freedesktop.Notifications, org.kde.StatusNotifierWatcher) run
// side by side. The stand-ins for the desktop's notification server and StatusNotifierWatcher are a few lines
// of GDBus each, served on a thread of their own; the test reads the tray's icon, tooltip and menu and clicks
// its items over the same bus, as a desktop's panel would.
#pragma once

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tamsel/testing/environment.hpp"
#include "tamsel/testing/program_process.hpp"
#include "tamsel/testing/session_bus.hpp"
#include "tamsel/testing/temp_dir.hpp"

namespace tamsel::tray::testing {

using namespace std::chrono_literals;

using tamsel::testing::BusService;
using tamsel::testing::eventually;
using tamsel::testing::PrivateBus;
using tamsel::testing::take_message;

// One notification as the server received it.
struct Shown {
  std::string app_name;
  std::string title;
  std::string body;
  friend bool operator==(const Shown&, const Shown&) = default;
};

inline std::ostream& operator<<(std::ostream& os, const Shown& s) {
  return os << "[" << s.title << " | " << s.body << "]";
}

// The desktop's notification server: records every notification it is asked to show.
class NotificationServer {
 public:
  explicit NotificationServer(const PrivateBus& bus)
      : service_(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)",
                 [this](const std::string& method, GVariant* args) -> GVariant* {
                   if (method == "Notify") {
                     const gchar* app = nullptr;
                     const gchar* title = nullptr;
                     const gchar* body = nullptr;
                     g_variant_get(args, "(&su&s&s&sasa{sv}i)", &app, nullptr, nullptr, &title, &body,
                                   nullptr, nullptr, nullptr);
                     std::lock_guard lock(mu_);
                     shown_.push_back({app, title, body});
                     return g_variant_new("(u)", static_cast<guint32>(shown_.size()));
                   }
                   if (method == "GetCapabilities") {
                     const gchar* caps[] = {"body", nullptr};
                     return g_variant_new("(^as)", caps);
                   }
                   if (method == "GetServerInformation") {
                     return g_variant_new("(ssss)", "stand-in", "tamsel tests", "1", "1.2");
                   }
                   return nullptr;
                 }) {}

  [[nodiscard]] std::vector<Shown> shown() const {
    std::lock_guard lock(mu_);
    return shown_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<Shown> shown_;
  BusService service_;
};

// The desktop's StatusNotifierWatcher: records the items that register.
class ItemWatcher {
 public:
  explicit ItemWatcher(const PrivateBus& bus)
      : service_(
            bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
</node>)",
            [this](const std::string& method, GVariant* args) -> GVariant* {
              if (method == "RegisterStatusNotifierItem") {
                const gchar* item = nullptr;
                g_variant_get(args, "(&s)", &item);
                std::lock_guard lock(mu_);
                items_.emplace_back(item);
              }
              return nullptr;
            },
            [this](const std::string& property) -> GVariant* {
              if (property == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
              if (property == "ProtocolVersion") return g_variant_new_int32(0);
              std::lock_guard lock(mu_);
              GVariantBuilder b;
              g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
              for (const auto& i : items_) g_variant_builder_add(&b, "s", i.c_str());
              return g_variant_builder_end(&b);
            }) {}

  [[nodiscard]] std::vector<std::string> items() const {
    std::lock_guard lock(mu_);
    return items_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> items_;
  BusService service_;
};

// One entry of the tray's menu as a panel reads it.
struct MenuRow {
  std::int32_t id = 0;
  std::string type;  // "separator" or empty
  std::string label;
  bool enabled = true;
};

// The icon pixmap of the item: width, height and ARGB32 bytes.
struct Pixmap {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> argb;
};

// The tray's item on the bus, read and clicked as a panel does.
class TrayOnBus {
 public:
  TrayOnBus(const PrivateBus& bus, std::string name) : connection_(bus.connect()), name_(std::move(name)) {}
  ~TrayOnBus() {
    if (connection_ != nullptr) {
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
    }
  }
  TrayOnBus(const TrayOnBus&) = delete;
  TrayOnBus& operator=(const TrayOnBus&) = delete;

  [[nodiscard]] const std::string& name() const { return name_; }

  // Whether some connection owns the item's name.
  [[nodiscard]] bool on_bus() const {
    GVariant* r = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                       "NameHasOwner", g_variant_new("(s)", name_.c_str()));
    if (r == nullptr) return false;
    gboolean has = FALSE;
    g_variant_get(r, "(b)", &has);
    g_variant_unref(r);
    return has == TRUE;
  }

  // A property of the item; nothing when it cannot be read.
  [[nodiscard]] GVariant* property(const char* name) const {
    GVariant* r = call(name_.c_str(), "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                       g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
    if (r == nullptr) return nullptr;
    GVariant* boxed = nullptr;
    g_variant_get(r, "(v)", &boxed);
    g_variant_unref(r);
    return boxed;
  }

  [[nodiscard]] std::optional<std::string> string_property(const char* name) const {
    GVariant* v = property(name);
    if (v == nullptr) return std::nullopt;
    std::string s = g_variant_get_string(v, nullptr);
    g_variant_unref(v);
    return s;
  }

  // The title of the tooltip.
  [[nodiscard]] std::optional<std::string> tooltip() const {
    GVariant* v = property("ToolTip");
    if (v == nullptr) return std::nullopt;
    const gchar* title = nullptr;
    g_variant_get(v, "(&s@a(iiay)&s&s)", nullptr, nullptr, &title, nullptr);
    std::string out = title;
    g_variant_unref(v);
    return out;
  }

  [[nodiscard]] std::vector<Pixmap> icon() const {
    std::vector<Pixmap> out;
    GVariant* v = property("IconPixmap");
    if (v == nullptr) return out;
    GVariantIter it;
    g_variant_iter_init(&it, v);
    gint32 w = 0;
    gint32 h = 0;
    GVariant* bytes = nullptr;
    while (g_variant_iter_next(&it, "(ii@ay)", &w, &h, &bytes)) {
      gsize n = 0;
      const auto* data = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &n, 1));
      out.push_back({w, h, std::vector<std::uint8_t>(data, data + n)});
      g_variant_unref(bytes);
    }
    g_variant_unref(v);
    return out;
  }

  // The menu's top level, in order; empty when it cannot be read.
  [[nodiscard]] std::vector<MenuRow> menu() const {
    std::vector<MenuRow> rows;
    GVariant* r = call(name_.c_str(), "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                       g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    if (r == nullptr) return rows;
    GVariant* layout = g_variant_get_child_value(r, 1);
    GVariant* children = g_variant_get_child_value(layout, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      GVariant* boxed = g_variant_get_child_value(children, i);
      GVariant* child = g_variant_get_variant(boxed);
      MenuRow row;
      GVariant* props = nullptr;
      g_variant_get(child, "(i@a{sv}@av)", &row.id, &props, nullptr);
      const gchar* text = nullptr;
      if (g_variant_lookup(props, "label", "&s", &text)) row.label = text;
      if (g_variant_lookup(props, "type", "&s", &text)) row.type = text;
      gboolean enabled = TRUE;
      if (g_variant_lookup(props, "enabled", "b", &enabled)) row.enabled = enabled == TRUE;
      rows.push_back(row);
      g_variant_unref(props);
      g_variant_unref(child);
      g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(layout);
    g_variant_unref(r);
    return rows;
  }

  // The labels of the menu, separators as "-", disabled entries in brackets: "[Stop watching]".
  [[nodiscard]] std::vector<std::string> menu_text() const {
    std::vector<std::string> out;
    for (const auto& row : menu()) {
      if (row.type == "separator") {
        out.emplace_back("-");
      } else {
        out.push_back(row.enabled ? row.label : "[" + row.label + "]");
      }
    }
    return out;
  }

  // Whether the menu holds an entry labelled `label`. The item's name is on the bus before its menu
  // is served: a test that clicks waits for this first, as a panel waits for the menu it reads.
  [[nodiscard]] bool menu_holds(const std::string& label) const {
    const auto rows = menu();
    return std::any_of(rows.begin(), rows.end(), [&](const MenuRow& row) { return row.label == label; });
  }

  // Clicks the menu entry labelled `label`, as a panel does, once the menu holds it; false when it
  // never does. The tray makes its menu anew (new ids) whenever its state changes, so a click can
  // name an id that has just gone: the tray refuses it, and the click is made again on the menu as
  // it is now. A click the tray did not answer in time may have been taken, and is not repeated.
  bool click(const std::string& label) const {
    bool clicked = false;
    eventually([&] {
      for (const auto& row : menu()) {
        if (row.label != label) continue;
        GError* error = nullptr;
        GVariant* r = g_dbus_connection_call_sync(
            connection_, name_.c_str(), "/MenuBar", "com.canonical.dbusmenu", "Event",
            g_variant_new("(isvu)", row.id, "clicked", g_variant_new_int32(0), 0u), nullptr,
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        if (r != nullptr) {
          g_variant_unref(r);
          clicked = true;
          return true;
        }
        const bool timed_out = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
        g_clear_error(&error);
        return timed_out;
      }
      return false;
    });
    return clicked;
  }

 private:
  GVariant* call(const char* dest, const char* path, const char* iface, const char* method,
                 GVariant* args) const {
    GError* error = nullptr;
    GVariant* r = g_dbus_connection_call_sync(connection_, dest, path, iface, method, args, nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (r == nullptr) g_clear_error(&error);
    return r;
  }

  GDBusConnection* connection_ = nullptr;
  std::string name_;
};

}  // namespace tamsel::tray::testing
