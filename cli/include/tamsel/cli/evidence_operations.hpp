// The two operations that turn a take into something to show others: building an evidence pack and
// previewing a take's certificate in the user's PDF viewer.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "tamsel/core/result.hpp"

namespace tamsel::ops::operations {

// Hands a file to the user's default application.
using FileOpener = std::function<Status(const std::filesystem::path&)>;

// The private folder that holds certificate previews: "tamsel-preview-<uid>" in $XDG_RUNTIME_DIR when
// that names an absolute folder, else in the temporary folder. Created with mode 0700; an existing one
// must be a real folder (not a link) owned by this user, and is made private again if it is not.
[[nodiscard]] Result<std::filesystem::path> preview_folder();

// The preview file of a take: "evidence-certificate-preview-{entry id}.pdf" in the preview folder.
// Refuses an entry id that is not a UUID.
[[nodiscard]] Result<std::filesystem::path> preview_path(std::string_view entry_id);

// Opens a file in the user's default application with `xdg-open`, started directly (no shell) with
// the path as its one argument. Waits for xdg-open to hand the file over: a failure it reports within
// a few seconds is returned; when it keeps running (some desktops run the viewer in the foreground)
// the hand-off counts as done and the process is reaped in the background.
[[nodiscard]] Status open_in_default_app(const std::filesystem::path& file);

}  // namespace tamsel::ops::operations
