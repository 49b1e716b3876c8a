// The two operations that turn a take into something to show others: building an evidence pack and
// previewing a take's certificate in the user's PDF viewer.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "tamsel/core/result.hpp"

namespace tamsel::ops::operations {

// The private folder that holds certificate previews: "tamsel-preview-<uid>" in $XDG_RUNTIME_DIR when
// that names an absolute folder, else in the temporary folder. Created with mode 0700; an existing one
// must be a real folder (not a link) owned by this user, and is made private again if it is not.
[[nodiscard]] Result<std::filesystem::path> preview_folder();

// The preview file of a take: "evidence-certificate-preview-{entry id}.pdf" in the preview folder.
// Refuses an entry id that is not a UUID.
[[nodiscard]] Result<std::filesystem::path> preview_path(std::string_view entry_id);

}  // namespace tamsel::ops::operations
