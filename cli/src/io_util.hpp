// Small helpers shared by the sources of this folder.
#pragma once

#include <cstring>
#include <filesystem>
#include <string>

#include "tamsel/core/result.hpp"

namespace tamsel::ops::detail {

// "I/O error at {path}: {reason}" for an errno value.
inline Error io_error(const std::filesystem::path& path, int err) {
  return Error("I/O error at " + path.string() + ": " + std::strerror(err) + " (os error " +
               std::to_string(err) + ")");
}

}  // namespace tamsel::ops::detail
