// Test helper: changes a session's checkpoint policy through the store's own configuration update.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "tamsel/core/result.hpp"

namespace tamsel::testing {

// Sets the checkpoint mode of the session at `folder`, leaving the rest of its policy as it is.
Status set_checkpoint_mode(const std::filesystem::path& folder, const std::string& mode);

// Sets the checkpoint mode and the collapse window (in minutes, none for no window).
Status set_checkpoint_policy(const std::filesystem::path& folder, const std::string& mode,
                             std::optional<std::uint32_t> window);

}  // namespace tamsel::testing
