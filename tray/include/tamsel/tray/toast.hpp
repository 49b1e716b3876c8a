// Desktop notifications ("toasts") through libnotify: a title and a body, nothing else.
#pragma once

#include <string>

namespace tamsel::tray {

// Prepares notifications for this program; call once before the first toast.
void init_toasts();

// Shows one notification. A notification that cannot be shown (no notification server, say) is
// dropped without a word.
void show_toast(const std::string& title, const std::string& body);

// Releases what init_toasts prepared.
void end_toasts();

}  // namespace tamsel::tray
