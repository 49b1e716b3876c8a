/*
 * Holds sensitive bytes and text in memory and overwrites them before release. The clearing goes
 * through sodium_memzero, which, unlike a plain memset, is not dropped when the buffer is unused
 * afterwards.
 */
#include "tamsel/core/secret.hpp"

#include <sodium.h>

#include <cstring>
#include <utility>

namespace tamsel::core {

void wipe(void* data, std::size_t size) {
  if (data != nullptr && size != 0) sodium_memzero(data, size);
}

void wipe(std::string& text) {
  // The whole capacity, so that bytes of earlier, longer contents are gone too.
  text.resize(text.capacity());
  // Resizing to the capacity does not reallocate, so this is still the original buffer.
  wipe(text.data(), text.size());
  text.clear();
}

SecretBytes::SecretBytes(std::size_t size)
    : buf_(size == 0 ? nullptr : new std::uint8_t[size]()), size_(size), capacity_(size) {}

SecretBytes::SecretBytes(const std::uint8_t* data, std::size_t size) : SecretBytes(size) {
  if (size != 0) std::memcpy(buf_.get(), data, size);
}

SecretBytes::SecretBytes(SecretBytes&& other) noexcept
    : buf_(std::move(other.buf_)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    // The old contents are wiped before the buffer is replaced, because releasing memory does not
    // clear it.
    clear();
    buf_ = std::move(other.buf_);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

// Never grows. capacity_ stays as it was, so clear still covers the whole allocation.
void SecretBytes::shrink(std::size_t size) {
  if (size >= size_) return;
  wipe(buf_.get() + size, size_ - size);
  size_ = size;
}

void SecretBytes::clear() {
  wipe(buf_.get(), capacity_);
  buf_.reset();
  size_ = 0;
  capacity_ = 0;
}

bool SecretBytes::equals(std::span<const std::uint8_t> other) const {
  if (other.size() != size_) return false;
  if (size_ == 0) return true;
  // The comparison time does not depend on where the contents differ.
  return sodium_memcmp(buf_.get(), other.data(), size_) == 0;
}

SecretText SecretText::take(std::string& source) {
  // Must come before the wipe, which empties the source.
  SecretText out{std::string_view(source)};
  wipe(source);
  return out;
}

}  // namespace tamsel::core
