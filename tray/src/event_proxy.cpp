/*
 * Carries events from other threads to a handler run by the GLib main context. post queues an idle
 * source holding the event and a share of the common state, and close clears the one flag that
 * both sides read.
 */
#include "tamsel/tray/event_proxy.hpp"

namespace tamsel::tray {
namespace {

template <typename Shared>
struct Pending {
  std::shared_ptr<Shared> shared;
  TrayEvent event;
};

}  // namespace

EventProxy::EventProxy(GMainContext* context, std::function<void(TrayEvent)> handler)
    : shared_(std::make_shared<Shared>()) {
  shared_->context = g_main_context_ref(context);
  shared_->handler = std::move(handler);
}

bool EventProxy::post(TrayEvent event) const {
  if (!shared_->open.load()) return false;
  using Item = Pending<Shared>;
  auto* item = new Item{shared_, std::move(event)};
  GSource* source = g_idle_source_new();
  // Idle sources otherwise run at a lower priority and would wait behind the loop's ordinary work.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        auto* pending = static_cast<Item*>(data);
        // The flag is read again on delivery, so an event queued before close is dropped.
        if (pending->shared->open.load()) pending->shared->handler(std::move(pending->event));
        return G_SOURCE_REMOVE;
      },
      item, [](gpointer data) { delete static_cast<Item*>(data); });
  g_source_attach(source, shared_->context);
  g_source_unref(source);
  return true;
}

void EventProxy::close() const {
  shared_->open.store(false);
}

}  // namespace tamsel::tray
