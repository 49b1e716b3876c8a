/*
 * Hands callers the TAMSEL_VERSION macro as a string view.
 */
#include "tamsel/core/version.hpp"

namespace tamsel::core {

std::string_view version() {
  return TAMSEL_VERSION;
}

}  // namespace tamsel::core
