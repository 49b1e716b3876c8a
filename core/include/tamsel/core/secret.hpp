// Containers for secret material: key seeds, key texts, derived file keys. Their buffers are
// overwritten with zeros whenever they are released, on every path, moves included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace tamsel::core {

// Overwrites `size` bytes at `data` with zeros in a way the compiler cannot drop.
void wipe(void* data, std::size_t size);
// Wipes the whole buffer of a string (its capacity, not just its size) and empties it.
void wipe(std::string& text);

// Heap bytes that wipe themselves. Move-only; copying is explicit (`clone`).
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::size_t size);
  SecretBytes(const std::uint8_t* data, std::size_t size);
  explicit SecretBytes(std::span<const std::uint8_t> data) : SecretBytes(data.data(), data.size()) {}
  ~SecretBytes() { clear(); }

  SecretBytes(SecretBytes&& other) noexcept;
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;

  [[nodiscard]] SecretBytes clone() const { return SecretBytes(data(), size()); }

  [[nodiscard]] std::uint8_t* data() { return buf_.get(); }
  [[nodiscard]] const std::uint8_t* data() const { return buf_.get(); }
  [[nodiscard]] std::size_t size() const { return size_; }
  [[nodiscard]] bool empty() const { return size_ == 0; }
  [[nodiscard]] std::span<const std::uint8_t> span() const { return {buf_.get(), size_}; }
  [[nodiscard]] std::span<std::uint8_t> span() { return {buf_.get(), size_}; }

  // Shortens the content to `size` bytes (never grows); the dropped tail is wiped.
  void shrink(std::size_t size);
  // Wipes and frees the buffer.
  void clear();

  // Constant-time comparison of contents (lengths are not secret).
  [[nodiscard]] bool equals(std::span<const std::uint8_t> other) const;

 private:
  std::unique_ptr<std::uint8_t[]> buf_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// A secret text (such as a secret key text) in a buffer that wipes itself. Move-only.
class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(std::string_view text)
      : bytes_(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()) {}
  explicit SecretText(SecretBytes bytes) : bytes_(std::move(bytes)) {}
  // Takes the text of `source` and wipes the string's buffer.
  static SecretText take(std::string& source);

  SecretText(SecretText&&) noexcept = default;
  SecretText& operator=(SecretText&&) noexcept = default;
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;

  [[nodiscard]] SecretText clone() const { return SecretText(view()); }

  [[nodiscard]] std::string_view view() const {
    return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()};
  }
  [[nodiscard]] std::size_t size() const { return bytes_.size(); }
  [[nodiscard]] bool empty() const { return bytes_.empty(); }
  void clear() { bytes_.clear(); }

  // Byte-for-byte equality in constant time for equal lengths.
  [[nodiscard]] bool equals(std::string_view other) const {
    return bytes_.equals({reinterpret_cast<const std::uint8_t*>(other.data()), other.size()});
  }

 private:
  SecretBytes bytes_;
};

}  // namespace tamsel::core
