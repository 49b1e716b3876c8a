// Errors of key decoding, shared by the key modules of the core.
#pragma once

#include <string_view>

#include "tamsel/core/result.hpp"

namespace tamsel::core::detail {

Error invalid_base64(std::string_view context, std::string_view message);
Error invalid_key_material(std::string_view context, std::string_view message);

}  // namespace tamsel::core::detail
