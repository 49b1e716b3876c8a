/*
 * Shows a tray icon, tooltip and menu over the session bus: the icon as a StatusNotifierItem
 * object, the menu through libdbusmenu. create exports the object, takes a bus name and then
 * watches for the desktop's watcher, registering whenever that appears. Afterwards set_tooltip and
 * set_menu compare with the stored value and publish only a change. The bus and menu callbacks
 * hold a raw pointer to State, which therefore stays at one heap address, and its destructor takes
 * the exports and the watch down.
 */
#include "tamsel/tray/status_item.hpp"

#include <fmt/format.h>
#include <gio/gio.h>
#include <libdbusmenu-glib/client.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <optional>

#include "tamsel/ops/console.hpp"

namespace tamsel::tray {
namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// Takes over the error: the text is copied before the error is freed, so the caller must not use
// the pointer again. A null error gives "unknown error".
std::string take_message(GError* error) {
  std::string text = error != nullptr && error->message != nullptr ? error->message : "unknown error";
  g_clear_error(&error);
  return text;
}

// With no child to infer from, an empty array must be told its element type. The result is a
// floating reference, which the enclosing tuple or GDBus takes over.
GVariant* no_pixmaps() {
  return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
}

}  // namespace

// What the item needs while it is on the bus. Its address is handed to callbacks, so it may change
// owner but must not be moved or copied.
struct StatusItem::State {
  GDBusConnection* bus = nullptr;
  GDBusNodeInfo* node = nullptr;
  guint object_id = 0;
  guint watcher_watch = 0;
  GCancellable* cancellable = nullptr;
  // Empty until the name is owned; the destructor releases a name only when this is set.
  std::string bus_name;
  // An owned reference, built once by create and shared by the reads of IconPixmap.
  GVariant* icon_pixmap = nullptr;
  std::string tooltip;
  DbusmenuServer* menu_server = nullptr;
  // No value before the first set_menu, so that even an empty menu is published the first time.
  std::optional<Menu> menu;
  MenuHook on_menu;

  // Also runs on a half-built State, since create returns early on failure; hence a test before
  // each handle is given up.
  ~State() {
    // A registration still waiting for its answer now ends as cancelled. Its callback uses nothing
    // of State, so it may run after State is gone.
    if (cancellable != nullptr) {
      g_cancellable_cancel(cancellable);
      g_object_unref(cancellable);
    }
    if (watcher_watch != 0) g_bus_unwatch_name(watcher_watch);
    if (menu_server != nullptr) g_object_unref(menu_server);
    if (bus != nullptr) {
      if (object_id != 0) g_dbus_connection_unregister_object(bus, object_id);
      if (!bus_name.empty()) {
        // The session connection is shared within the process and can outlive this object, so
        // dropping the reference alone would not give the name back. The wait is limited to 2000
        // ms to keep a silent bus from holding up the exit.
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
            g_variant_new("(s)", bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
        if (reply != nullptr) g_variant_unref(reply);
      }
      // Messages still queued are written out before the reference goes.
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    if (node != nullptr) g_dbus_node_info_unref(node);
    if (icon_pixmap != nullptr) g_variant_unref(icon_pixmap);
  }

  // A null destination broadcasts the signal. No arguments are sent, so this suits the New...
  // signals that declare none, but not NewStatus, which carries a string.
  void emit(const char* signal) const {
    g_dbus_connection_emit_signal(bus, nullptr, kItemPath, kItemInterface, signal, nullptr, nullptr);
  }

  // Gives the caller a reference to hand on: a new value in most cases, one more reference to the
  // stored pixmap for IconPixmap. Null means an unknown name, which the getter in create turns
  // into a D-Bus error.
  GVariant* property(std::string_view name) const {
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return g_variant_new_string("tamsel-tray");
    if (name == "Title") return g_variant_new_string("Quaverlyn");
    if (name == "Status") return g_variant_new_string("Active");
    if (name == "WindowId") return g_variant_new_int32(0);
    if (name == "IconPixmap") return g_variant_ref(icon_pixmap);
    if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return no_pixmaps();
    if (name == "ToolTip") {
      // The fields are icon name, icon pixmaps, title and text; the tooltip travels as the title.
      // The @ marks an argument that is already a GVariant.
      return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), tooltip.c_str(), "");
    }
    // Tells the desktop that the icon offers only a menu, which fits the method handler in create:
    // it answers a click without acting on it.
    if (name == "ItemIsMenu") return g_variant_new_boolean(TRUE);
    if (name == "Menu") return g_variant_new_object_path(kMenuPath);
    if (name == "IconName" || name == "OverlayIconName" || name == "AttentionIconName" ||
        name == "AttentionMovieName") {
      return g_variant_new_string("");
    }
    return nullptr;
  }

  // The desktop's watcher came onto the bus: tell it about the item.
  void register_with_watcher() {
    // Asynchronous, so that a slow watcher does not stall the event loop.
    g_dbus_connection_call(
        bus, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
        g_variant_new("(s)", bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, cancellable,
        [](GObject* source, GAsyncResult* result, gpointer) {
          GError* error = nullptr;
          GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
          if (reply != nullptr) {
            g_variant_unref(reply);
            return;
          }
          // Cancelled means that the item is being taken down, which deserves no warning.
          if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
            g_clear_error(&error);
            return;
          }
          ops::console::print_err(fmt::format(
              "WARNING: failed to register the tray icon with the desktop's StatusNotifierWatcher: {}",
              take_message(error)));
        },
        nullptr);
  }
};

StatusItem::StatusItem(std::unique_ptr<State> state) : state_(std::move(state)) {}

StatusItem::~StatusItem() = default;

const std::string& StatusItem::bus_name() const {
  return state_->bus_name;
}

// Each step needs the ones before it: the pixmap must exist before the object is exported, because
// a property read takes a reference to it, and the object and name must be in place before a
// watcher is told of them. On an early return the State destructor undoes the steps already taken.
Result<std::unique_ptr<StatusItem>> StatusItem::create(const IconImage& icon, MenuHook on_menu) {
  auto state = std::make_unique<State>();
  State* s = state.get();
  s->on_menu = std::move(on_menu);
  s->cancellable = g_cancellable_new();

  GError* error = nullptr;
  s->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (s->bus == nullptr) return Error("failed to connect to the session bus", {take_message(error)});

  // The bytes are copied, so the icon need not outlive this call. A 22 by 22 icon gives 22 * 22 *
  // 4 = 1936 bytes.
  GVariant* pixels = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, icon.argb.data(), icon.argb.size(), 1);
  GVariant* pixmap = g_variant_new("(ii@ay)", icon.width, icon.height, pixels);
  // The tuple takes over the floating pixels and the array takes over the tuple; ref_sink then
  // makes the array an owned reference that lasts until the destructor.
  s->icon_pixmap = g_variant_ref_sink(g_variant_new_array(G_VARIANT_TYPE("(iiay)"), &pixmap, 1));

  s->node = g_dbus_node_info_new_for_xml(kIntrospection, &error);
  if (s->node == nullptr) return Error("failed to describe the tray icon", {take_message(error)});
  // The entries handle method calls, property reads and property writes. The last is null because
  // the XML declares each property read-only.
  static const GDBusInterfaceVTable vtable = {
      // Clicks, scrolls and menu requests on the icon itself: the menu is the item's only action.
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
         GDBusMethodInvocation* invocation,
         gpointer) { g_dbus_method_invocation_return_value(invocation, nullptr); },
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError** err,
         gpointer data) -> GVariant* {
        GVariant* value = static_cast<State*>(data)->property(name);
        // GDBus expects the error to be set whenever a getter returns null.
        if (value == nullptr) {
          g_set_error(err, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
        }
        return value;
      },
      nullptr,
      {}};
  s->object_id = g_dbus_connection_register_object(s->bus, kItemPath, s->node->interfaces[0], &vtable, s,
                                                   nullptr, &error);
  if (s->object_id == 0) return Error("failed to export the tray icon", {take_message(error)});

  // The process id keeps two processes apart: process 4321 asks for
  // org.kde.StatusNotifierItem-4321-1. The ending is fixed, so one process has room for one item.
  const std::string name = fmt::format("org.kde.StatusNotifierItem-{}-1", ::getpid());
  GVariant* reply = g_dbus_connection_call_sync(
      s->bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", name.c_str(), 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  if (reply == nullptr)
    return Error(fmt::format("failed to own the bus name {}", name), {take_message(error)});
  guint32 owned = 0;
  g_variant_get(reply, "(u)", &owned);
  g_variant_unref(reply);
  // Without queueing, a name held elsewhere is answered with 3 instead of a place in the queue.
  if (owned != 1 /* primary owner */) {
    return Error(fmt::format("failed to own the bus name {}", name), {"another connection holds it"});
  }
  // Stored only once owned, so that the destructor never releases a name that was refused.
  s->bus_name = name;

  s->menu_server = dbusmenu_server_new(kMenuPath);

  // Comes last because the callback registers bus_name. It fires for a watcher already present and
  // again for one that returns, so a restarted desktop gets the icon back.
  s->watcher_watch = g_bus_watch_name_on_connection(
      s->bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, gpointer data) {
        static_cast<State*>(data)->register_with_watcher();
      },
      [](GDBusConnection*, const gchar*, gpointer) {
        ops::console::print_err(
            "WARNING: no StatusNotifierWatcher on the session bus: the tray icon is not shown until the "
            "desktop provides one; notifications still are.");
      },
      s, nullptr);

  // Only the owning pointer moves; the address given to the callbacks as s stays valid.
  return std::unique_ptr<StatusItem>(new StatusItem(std::move(state)));
}

void StatusItem::set_tooltip(const std::string& text) {
  // An unchanged text sends no signal, so callers may set the tooltip after each event.
  if (state_->tooltip == text) return;
  state_->tooltip = text;
  state_->emit("NewToolTip");
}

// Builds a whole new tree and swaps it in as the root instead of editing the old one. An equal
// menu returns early and leaves the exported tree alone.
void StatusItem::set_menu(const Menu& menu) {
  if (state_->menu == menu) return;
  state_->menu = menu;
  DbusmenuMenuitem* root = dbusmenu_menuitem_new();
  for (const auto& entry : menu) {
    DbusmenuMenuitem* item = dbusmenu_menuitem_new();
    if (entry.kind == MenuEntry::Kind::Separator) {
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE, DBUSMENU_CLIENT_TYPES_SEPARATOR);
    } else {
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, menu_label(entry.label).c_str());
      dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, entry.enabled ? TRUE : FALSE);
    }
    // Only real items get a handler; status lines and separators cannot be chosen.
    if (entry.kind == MenuEntry::Kind::Item) {
      // The id is copied because the tree outlives the menu argument.
      struct Chosen {
        State* state;
        std::string id;
      };
      g_signal_connect_data(
          item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
          G_CALLBACK(+[](DbusmenuMenuitem*, guint, gpointer data) {
            // This runs inside the item's own signal, so a hook calling set_menu here would
            // replace the tree in the middle of it. The hook should post the choice and return.
            auto* chosen = static_cast<Chosen*>(data);
            chosen->state->on_menu(chosen->id);
          }),
          new Chosen{state_.get(), entry.id},
          [](gpointer data, GClosure*) { delete static_cast<Chosen*>(data); }, G_CONNECT_DEFAULT);
    }
    dbusmenu_menuitem_child_append(root, item);
    // The parent holds its own reference after the append, so this one is given up; the same goes
    // for root once the server has it.
    g_object_unref(item);
  }
  dbusmenu_server_set_root(state_->menu_server, root);
  g_object_unref(root);
}

// An underscore in a dbusmenu label marks the access key, and a doubled one shows as a plain
// underscore: "my_song" becomes "my__song". Without this, titles would lose characters.
std::string menu_label(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '_') out += '_';
    out += c;
  }
  return out;
}

}  // namespace tamsel::tray
