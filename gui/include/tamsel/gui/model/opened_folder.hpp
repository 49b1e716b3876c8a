// "Open existing" away from the window's thread: a folder that already has a signed history put on
// the list of sessions, as the operation's worker does it and its result says it.
#pragma once

#include <filesystem>
#include <string>

#include "tamsel/core/result.hpp"

namespace tamsel::gui {

// What "Open existing" did with a folder: its text as the list names it, and whether the list names
// it already as another session than the one its pointer names (then nothing was added, and its
// page says that the folder holds another session).
struct OpenedFolder {
  std::string folder;
  bool another_session = false;
  friend bool operator==(const OpenedFolder&, const OpenedFolder&) = default;
};

// Puts the session in `folder` on the list (ops::add_to_registry), unless the list names the folder
// as another session than its pointer does. Runs on a worker.
Result<OpenedFolder> open_folder(const std::filesystem::path& folder);

}  // namespace tamsel::gui
