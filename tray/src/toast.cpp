#include "tamsel/tray/toast.hpp"

#include <libnotify/notify.h>

namespace tamsel::tray {

void init_toasts() {
  (void)notify_init("Quaverlyn");
}

void show_toast(const std::string& title, const std::string& body) {
  NotifyNotification* toast = notify_notification_new(title.c_str(), body.c_str(), nullptr);
  GError* error = nullptr;
  if (!notify_notification_show(toast, &error)) g_clear_error(&error);
  g_object_unref(toast);
}

void end_toasts() {
  notify_uninit();
}

}  // namespace tamsel::tray
