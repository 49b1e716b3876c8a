// The user's own folders as the desktop names them, for the places a native file picker starts in.
#pragma once

#include <filesystem>

namespace tamsel::platform::user_folders {

// The Desktop folder: what `xdg-user-dir DESKTOP` names when that is an existing folder, else
// $HOME/Desktop when it exists, else $HOME when it is set and exists, else "." (the current folder).
// Never fails.
std::filesystem::path desktop_folder();

}  // namespace tamsel::platform::user_folders
