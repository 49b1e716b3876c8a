// The buffer behind a passphrase field. The text field edits these bytes in place, so the typed
// secret lives in exactly one buffer of the application's own: it is never copied into a growing
// string, and it is overwritten with zeros when the field is cleared, moved from or destroyed.
#pragma once

#include <cstddef>
#include <string_view>

#include "tamsel/core/secret.hpp"

namespace tamsel::gui {

class SecretInput {
 public:
  // Bytes the field can hold, the terminating NUL included.
  static constexpr std::size_t kCapacity = 1024;

  SecretInput() : bytes_(kCapacity) {}
  SecretInput(SecretInput&& other) noexcept;
  SecretInput& operator=(SecretInput&& other) noexcept;
  SecretInput(const SecretInput&) = delete;
  SecretInput& operator=(const SecretInput&) = delete;
  ~SecretInput() = default;  // the bytes wipe themselves

  // The NUL-terminated buffer the text field edits, and its size.
  [[nodiscard]] char* data() { return reinterpret_cast<char*>(bytes_.data()); }
  [[nodiscard]] static constexpr std::size_t capacity() { return kCapacity; }

  // The text up to its terminating NUL.
  [[nodiscard]] std::string_view view() const;
  [[nodiscard]] bool empty() const { return view().empty(); }

  // Replaces the text (cut to what fits); what was there before is wiped.
  void assign(std::string_view text);
  // Overwrites the whole buffer with zeros.
  void clear();
  // A self-wiping copy of the text, for the operation that uses it.
  [[nodiscard]] core::SecretText secret() const { return core::SecretText(view()); }

 private:
  core::SecretBytes bytes_;
};

}  // namespace tamsel::gui
