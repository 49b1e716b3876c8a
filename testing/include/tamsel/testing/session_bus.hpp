// Test helpers: a D-Bus session bus of the test's own and small services on it, for the programs'
// desktop neighbours (notification server, StatusNotifierWatcher, the settings portal) that do not
// run here. Header-only: only the tests that include it link GLib.
#pragma once

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tamsel/testing/program_process.hpp"
#include "tamsel/testing/temp_dir.hpp"

namespace tamsel::testing {

using namespace std::chrono_literals;

// Polls `ready` every 50 ms until it holds or `limit` has passed; returns whether it held.
template <typename Ready>
bool eventually(Ready ready, std::chrono::milliseconds limit = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (ready()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
}

inline std::string take_message(GError* error) {
  std::string text = error != nullptr ? error->message : "unknown error";
  g_clear_error(&error);
  return text;
}

// A dbus-daemon for one test, listening on a socket in a temporary folder. The test's own session
// bus (with its keyring) stays as it is; the programs that should see this bus as their session
// bus are started with DBUS_SESSION_BUS_ADDRESS pointing at it.
class PrivateBus {
 public:
  PrivateBus() {
    const auto socket = dir_ / "bus";
    write_file(
        dir_ / "bus.conf", R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=)" + socket.string() +
                               R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)");
    daemon_ = std::make_unique<ProgramProcess>(
        "/usr/bin/dbus-daemon", std::vector<std::string>{"--config-file=" + (dir_ / "bus.conf").string(),
                                                         "--nofork", "--print-address=1"});
    EXPECT_TRUE(eventually([&] { return daemon_->out().find('\n') != std::string::npos; }, 10s))
        << daemon_->err();
    const std::string out = daemon_->out();
    address_ = out.substr(0, out.find('\n'));
  }

  [[nodiscard]] const std::string& address() const { return address_; }

  // A new connection to this bus, for calls from the test's own thread.
  [[nodiscard]] GDBusConnection* connect() const {
    GError* error = nullptr;
    GDBusConnection* c = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    EXPECT_NE(c, nullptr) << take_message(error);
    return c;
  }

 private:
  TempDir dir_;
  std::unique_ptr<ProgramProcess> daemon_;
  std::string address_;
};

// One object of one interface under one well-known name, served on a thread of its own. Method
// calls go to `on_call`, which returns the reply's value (or nothing for an empty reply).
class BusService {
 public:
  using Call = std::function<GVariant*(const std::string& method, GVariant* args)>;
  using Property = std::function<GVariant*(const std::string& name)>;

  BusService(const PrivateBus& bus, std::string name, std::string path, std::string introspection,
             Call on_call, Property on_get = nullptr)
      : on_call_(std::move(on_call)), on_get_(std::move(on_get)) {
    std::promise<void> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, &bus, name, path, introspection, ready = std::move(ready)]() mutable {
      context_ = g_main_context_new();
      g_main_context_push_thread_default(context_);
      loop_ = g_main_loop_new(context_, FALSE);
      GError* error = nullptr;
      connection_ = bus.connect();
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection.c_str(), &error);
      EXPECT_NE(node, nullptr) << take_message(error);
      static const GDBusInterfaceVTable vtable = {
          [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* args,
             GDBusMethodInvocation* invocation, gpointer self) {
            GVariant* reply = static_cast<BusService*>(self)->on_call_(method, args);
            g_dbus_method_invocation_return_value(invocation, reply);
          },
          [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
             gpointer self) -> GVariant* { return static_cast<BusService*>(self)->on_get_(property); },
          nullptr,
          {}};
      const guint id = g_dbus_connection_register_object(connection_, path.c_str(), node->interfaces[0],
                                                         &vtable, this, nullptr, &error);
      EXPECT_NE(id, 0u) << take_message(error);
      g_dbus_node_info_unref(node);
      GVariant* owned = g_dbus_connection_call_sync(
          connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", name.c_str(), 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
          &error);
      EXPECT_NE(owned, nullptr) << take_message(error);
      if (owned != nullptr) g_variant_unref(owned);
      ready.set_value();
      g_main_loop_run(loop_);
      g_dbus_connection_unregister_object(connection_, id);
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
      g_main_loop_unref(loop_);
      g_main_context_pop_thread_default(context_);
      g_main_context_unref(context_);
    });
    started.wait();
  }
  ~BusService() {
    g_main_context_invoke(
        context_,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
  }
  BusService(const BusService&) = delete;
  BusService& operator=(const BusService&) = delete;

  // Emits a signal from this service's connection (so it comes from the name's owner); waits until
  // it is sent. Takes `args` (floating) over.
  void emit(const std::string& path, const std::string& interface, const std::string& signal,
            GVariant* args) {
    struct Emit {
      BusService* self;
      std::string path, interface, signal;
      GVariant* args;
      std::promise<void> done;
    } request{this, path, interface, signal, args, {}};
    auto sent = request.done.get_future();
    g_main_context_invoke(
        context_,
        [](gpointer data) -> gboolean {
          auto* e = static_cast<Emit*>(data);
          g_dbus_connection_emit_signal(e->self->connection_, nullptr, e->path.c_str(), e->interface.c_str(),
                                        e->signal.c_str(), e->args, nullptr);
          g_dbus_connection_flush_sync(e->self->connection_, nullptr, nullptr);
          e->done.set_value();
          return G_SOURCE_REMOVE;
        },
        &request);
    sent.wait();
  }

 private:
  Call on_call_;
  Property on_get_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  std::thread thread_;
};

}  // namespace tamsel::testing
