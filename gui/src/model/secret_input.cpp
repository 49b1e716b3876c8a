/*
 * Holds a typed secret in a fixed buffer of kCapacity bytes that ends at its first zero byte and
 * is wiped when cleared.
 */
#include "tamsel/gui/model/secret_input.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace tamsel::gui {

SecretInput::SecretInput(SecretInput&& other) noexcept : bytes_(std::move(other.bytes_)) {
  // The moved-from field stays usable, empty.
  other.bytes_ = core::SecretBytes(kCapacity);
}

SecretInput& SecretInput::operator=(SecretInput&& other) noexcept {
  if (this != &other) {
    bytes_ = std::move(other.bytes_);  // the old buffer is wiped as it is released
    other.bytes_ = core::SecretBytes(kCapacity);
  }
  return *this;
}

std::string_view SecretInput::view() const {
  const auto* text = reinterpret_cast<const char*>(bytes_.data());
  return {text, ::strnlen(text, kCapacity)};
}

void SecretInput::assign(std::string_view text) {
  // Cleared first so that the tail of a longer earlier text does not follow a shorter new one.
  clear();
  // One byte stays free for the terminator; longer text is cut.
  const std::size_t n = std::min(text.size(), kCapacity - 1);
  std::memcpy(bytes_.data(), text.data(), n);
}

void SecretInput::clear() {
  core::wipe(bytes_.data(), bytes_.size());
}

}  // namespace tamsel::gui
