// How a session is named to its user.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tamsel::ops {

// The title without surrounding white space when that leaves something, else the folder's last
// path component, else the whole path as text.
std::string session_display_name(const std::optional<std::string>& title,
                                 const std::filesystem::path& folder);

}  // namespace tamsel::ops
