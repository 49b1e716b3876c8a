// What the rename, stop-tracking and remove-from-list dialogs hold while they are open.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace tamsel::gui {

struct SessionDialogsState {
  bool stop_tracking_open = false;
  std::string delete_confirm_text;
  // The stop-tracking warning's take count, worked out once per opening of the dialog.
  std::optional<std::size_t> stop_tracking_take_count;
  bool rename_open = false;
  std::string rename_text;
  bool remove_session_open = false;
};

}  // namespace tamsel::gui
