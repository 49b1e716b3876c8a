/*
 * Words the two key decoding errors so that the caller's context stands before the detailed
 * message.
 */
#include "key_errors.hpp"

#include <fmt/format.h>

namespace tamsel::core::detail {

Error invalid_base64(std::string_view context, std::string_view message) {
  return Error(fmt::format("invalid base64 in {}: {}", context, message));
}

Error invalid_key_material(std::string_view context, std::string_view message) {
  return Error(fmt::format("invalid Ed25519 key material in {}: {}", context, message));
}

}  // namespace tamsel::core::detail
