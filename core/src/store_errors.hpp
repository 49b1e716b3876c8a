// Error values shared by the store's file operations (private to the core).
#pragma once

#include <chrono>
#include <filesystem>

#include "tamsel/core/result.hpp"

namespace tamsel::core::detail {

// The CoreError kind Io for `path` with an operating-system error number.
Error io_error(const std::filesystem::path& path, int errnum);
// The CoreError kind LockTimeout for a lock file and the time spent waiting.
Error lock_timeout(const std::filesystem::path& lock_path, std::chrono::nanoseconds waited);

}  // namespace tamsel::core::detail
