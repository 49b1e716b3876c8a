// The user's own folders that file pickers start in.
#pragma once

#include <filesystem>
#include <optional>

namespace tamsel::platform::user_folders {

// The user's Desktop folder: the folder `xdg-user-dir DESKTOP` names when it exists, else
// $HOME/Desktop when it exists, else $HOME when that is an existing folder; nothing when none is.
std::optional<std::filesystem::path> desktop_folder();

}  // namespace tamsel::platform::user_folders
