// File helpers shared by the store, the operations and the screens.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "tamsel/core/error.hpp"

namespace tamsel::core::fsutil {

// Whether `folder` joined with `name` is a regular file (links followed); any error gives false.
bool is_file_in(const std::filesystem::path& folder, std::string_view name);

// The summed sizes of the entries directly inside `folder`, skipping names that begin with ".tmp-"
// (unfinished copies) and counting directories and symbolic links as 0. A folder that is missing
// or is not a directory has size 0; a failure to list it is Io.
CoreResult<std::uint64_t> directory_size(const std::filesystem::path& folder);

// "0 B", "1023 B", "1.0 KB", "1.5 MB", ... up to "TB", one digit after the point.
std::string human_size(std::uint64_t bytes);

// Reads a whole file as UTF-8 text. Io with the path: the system's error, or "stream did not
// contain valid UTF-8".
CoreResult<std::string> read_text_file(const std::filesystem::path& path);

// Replaces the file at `path` with `content`: written to a temporary file in the same folder,
// flushed and renamed over the old one, so that readers see the old or the new text, never a part.
// Io with `path` on failure; the temporary file is removed.
CoreStatus replace_file(const std::filesystem::path& path, std::string_view content);

}  // namespace tamsel::core::fsutil
