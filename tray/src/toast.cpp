/*
 * Sends desktop notifications over D-Bus without blocking the event loop. show_toast queues a
 * message and send_waiting keeps a limited number of calls open, each answer making room for the
 * next. Nothing is shown before init_toasts or after end_toasts.
 */
#include "tamsel/tray/toast.hpp"

#include <gio/gio.h>

#include <deque>
#include <memory>
#include <utility>

namespace tamsel::tray {
namespace {

// The notifications of the event loop's thread, which alone touches them.
struct Toasts {
  // Null when the session bus could not be reached; show_toast then drops its messages.
  GDBusConnection* bus = nullptr;
  GCancellable* cancellable = nullptr;
  std::deque<std::pair<std::string, std::string>> waiting;
  std::size_t in_flight = 0;

  ~Toasts() {
    if (cancellable != nullptr) g_object_unref(cancellable);
    if (bus != nullptr) g_object_unref(bus);
  }
};

std::shared_ptr<Toasts>& toasts() {
  static std::shared_ptr<Toasts> current;
  return current;
}

// With a limit of 2 and three messages waiting, two go out now and the third follows the first
// answer.
void send_waiting(const std::shared_ptr<Toasts>& t) {
  while (t->in_flight < kToastsInFlight && !t->waiting.empty()) {
    // Moved out first, because pop_front destroys the element.
    auto [title, body] = std::move(t->waiting.front());
    t->waiting.pop_front();
    ++t->in_flight;
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_dbus_connection_call(
        t->bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
        "org.freedesktop.Notifications", "Notify",
        g_variant_new("(susssasa{sv}i)", "Quaverlyn", 0u, "", title.c_str(), body.c_str(), &actions, &hints,
                      -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, static_cast<int>(kToastTimeout.count()),
        t->cancellable,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          // The call holds its own reference, so that an answer after end_toasts finds the state.
          std::unique_ptr<std::shared_ptr<Toasts>> held(static_cast<std::shared_ptr<Toasts>*>(data));
          GError* error = nullptr;
          GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
          if (reply != nullptr) g_variant_unref(reply);
          const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
          g_clear_error(&error);
          // Failed calls count down too; otherwise each failure would use up a slot for good.
          --(*held)->in_flight;
          if (!cancelled) send_waiting(*held);
        },
        new std::shared_ptr<Toasts>(t));
  }
}

}  // namespace

void init_toasts() {
  auto t = std::make_shared<Toasts>();
  t->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  t->cancellable = g_cancellable_new();
  toasts() = std::move(t);
}

void show_toast(const std::string& title, const std::string& body) {
  const auto& t = toasts();
  if (!t || t->bus == nullptr) return;
  // When the queue is full the newest message is the one dropped.
  if (t->waiting.size() >= kToastsWaiting) return;
  t->waiting.emplace_back(title, body);
  send_waiting(t);
}

void end_toasts() {
  auto& t = toasts();
  if (!t) return;
  // The open calls end later as cancelled, and each still holds a share of the state.
  g_cancellable_cancel(t->cancellable);
  t->waiting.clear();
  t.reset();
}

}  // namespace tamsel::tray
