// Strict standard base64: the RFC 4648 alphabet with "+" and "/", "=" padding on output. Input must
// use the same alphabet, be padded exactly as the encoder pads, and carry no stray bits in its last
// symbol. No whitespace is skipped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tamsel/core/result.hpp"
#include "tamsel/core/secret.hpp"

namespace tamsel::core::base64 {

// Why a text was refused; `describe` gives the text users see.
struct DecodeFault {
  enum class Kind { InvalidSymbol, InvalidLength, InvalidLastSymbol, InvalidPadding };
  Kind kind;
  std::size_t offset = 0;   // symbol offset; for InvalidLength the input length
  std::uint8_t symbol = 0;  // the offending byte (InvalidSymbol, InvalidLastSymbol)

  // "Invalid symbol {byte}, offset {offset}.", "Invalid input length: {length}",
  // "Invalid last symbol {byte}, offset {offset}.", "Invalid padding".
  [[nodiscard]] std::string describe() const;
  friend bool operator==(const DecodeFault&, const DecodeFault&) = default;
};

[[nodiscard]] std::string encode(std::span<const std::uint8_t> bytes);
// Encodes secret bytes straight into a wiping text.
[[nodiscard]] SecretText encode_secret(std::span<const std::uint8_t> bytes);

// The most bytes a text of `text_size` characters can decode to.
[[nodiscard]] constexpr std::size_t max_decoded_size(std::size_t text_size) {
  return (text_size + 3) / 4 * 3;
}

// Decodes into `out` (at least max_decoded_size(text.size()) bytes); sets `written`.
// Returns the fault when the text is refused; `out` may then hold partial output.
[[nodiscard]] std::optional<DecodeFault> decode_into(std::string_view text, std::uint8_t* out,
                                                     std::size_t& written);

// Decodes a text; the error's message is the fault's description.
[[nodiscard]] Result<std::vector<std::uint8_t>> decode(std::string_view text);
// Decodes a text holding secret bytes: every buffer that saw them is wiped.
[[nodiscard]] Result<SecretBytes> decode_secret(std::string_view text);

}  // namespace tamsel::core::base64
