// Helpers shared by the store's file operations (private to the core).
#pragma once

#include <filesystem>
#include <string>

#include "tamsel/core/error.hpp"

namespace tamsel::core::detail {

// Reads a whole file that must be UTF-8 text. Error: Io with `path` (a file that is not valid UTF-8
// gives "stream did not contain valid UTF-8").
CoreResult<std::string> read_text_file(const std::filesystem::path& path);

}  // namespace tamsel::core::detail
