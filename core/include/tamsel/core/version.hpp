#pragma once

#include <string_view>

namespace tamsel::core {

// The version of this build, shared by all three programs.
std::string_view version();

}  // namespace tamsel::core
