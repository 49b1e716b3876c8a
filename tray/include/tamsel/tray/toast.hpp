// Desktop notifications ("toasts"): a title and a body, nothing else, sent to the desktop's
// notification server (org.freedesktop.Notifications) without ever waiting for it.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace tamsel::tray {

// A notification server gets this long to answer one notification.
inline constexpr std::chrono::milliseconds kToastTimeout{5'000};
// At most this many notifications wait for the server's answer at once, and at most this many more
// wait to be sent; beyond that, new ones are dropped (a server that answers nothing never makes the
// tray hold an endless queue).
inline constexpr std::size_t kToastsInFlight = 2;
inline constexpr std::size_t kToastsWaiting = 16;

// Prepares notifications for this program; call once, on the event loop's thread, before the first
// toast. The answers of the server are handled by that thread's event loop.
void init_toasts();

// Sends one notification and returns at once: the event loop is never held by the notification
// server. A notification that cannot be shown (no notification server, say) is dropped without a
// word.
void show_toast(const std::string& title, const std::string& body);

// Gives up on the notifications not yet answered and releases what init_toasts prepared.
void end_toasts();

}  // namespace tamsel::tray
