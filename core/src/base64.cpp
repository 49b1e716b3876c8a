/*
 * Turns bytes into padded base64 text and back, for ordinary and for secret data. Both encoders
 * size their buffer with `encoded_size` and share `encode_to`; both decoders allocate an upper
 * bound, let `decode_into` fill it and cut it to the length reported. Decoding is strict about
 * alphabet, padding and leftover bits, so a text is accepted only if encoding the decoded bytes
 * would give it back exactly. A refusal travels as a `DecodeFault`, which the decoders turn into
 * an error text.
 */
#include "tamsel/core/base64.hpp"

#include <fmt/format.h>

#include <array>

namespace tamsel::core::base64 {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Lies above every six-bit value (0 .. 63), so it can't be mistaken for a decoded symbol.
constexpr std::uint8_t kInvalid = 0xFF;
constexpr std::uint8_t kPad = '=';

constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = kInvalid;
  // Stops at 64 to leave out the literal's closing NUL, which must stay invalid. "=" is not in the
  // alphabet either, so the table refuses padding wherever it isn't handled first.
  for (std::uint8_t i = 0; i < 64; ++i) t[static_cast<std::uint8_t>(kAlphabet[i])] = i;
  return t;
}
constexpr std::array<std::uint8_t, 256> kTable = make_table();

// `out` must have room for `encoded_size(in.size())` elements; nothing here checks it. The element
// type varies so that plain and secret buffers can share the code.
template <typename Out>
void encode_to(std::span<const std::uint8_t> in, Out* out) {
  std::size_t o = 0;
  std::size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    const std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
    out[o++] = static_cast<Out>(kAlphabet[(v >> 18) & 63]);
    out[o++] = static_cast<Out>(kAlphabet[(v >> 12) & 63]);
    out[o++] = static_cast<Out>(kAlphabet[(v >> 6) & 63]);
    out[o++] = static_cast<Out>(kAlphabet[v & 63]);
  }
  const std::size_t rest = in.size() - i;
  if (rest == 1) {
    // The byte 0x41 gives v = 0x410000, whose top two six-bit groups are 16 and 16: "QQ==". The
    // four spare bits of the second symbol are zero, as `decode_into` demands.
    const std::uint32_t v = std::uint32_t{in[i]} << 16;
    out[o++] = static_cast<Out>(kAlphabet[(v >> 18) & 63]);
    out[o++] = static_cast<Out>(kAlphabet[(v >> 12) & 63]);
    out[o++] = static_cast<Out>('=');
    out[o++] = static_cast<Out>('=');
  } else if (rest == 2) {
    const std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8);
    out[o++] = static_cast<Out>(kAlphabet[(v >> 18) & 63]);
    out[o++] = static_cast<Out>(kAlphabet[(v >> 12) & 63]);
    out[o++] = static_cast<Out>(kAlphabet[(v >> 6) & 63]);
    out[o++] = static_cast<Out>('=');
  }
}

// Rounds up to whole groups: 1 to 3 bytes take 4 characters, 4 bytes take 8, none takes 0.
constexpr std::size_t encoded_size(std::size_t n) {
  return (n + 2) / 3 * 4;
}

DecodeFault invalid_symbol(std::size_t offset, std::uint8_t symbol) {
  return {DecodeFault::Kind::InvalidSymbol, offset, symbol};
}

}  // namespace

// Symbols print as numbers, "=" as 61. For InvalidLength, `offset` carries the length of the text
// rather than a position.
std::string DecodeFault::describe() const {
  switch (kind) {
    case Kind::InvalidSymbol:
      return fmt::format("Invalid symbol {}, offset {}.", unsigned{symbol}, offset);
    case Kind::InvalidLength:
      return fmt::format("Invalid input length: {}", offset);
    case Kind::InvalidLastSymbol:
      return fmt::format("Invalid last symbol {}, offset {}.", unsigned{symbol}, offset);
    case Kind::InvalidPadding:
      break;
  }
  return "Invalid padding";
}

std::string encode(std::span<const std::uint8_t> bytes) {
  std::string out(encoded_size(bytes.size()), '\0');
  encode_to(bytes, out.data());
  return out;
}

SecretText encode_secret(std::span<const std::uint8_t> bytes) {
  SecretBytes buf(encoded_size(bytes.size()));
  // Encodes straight into the secret buffer, so no ordinary string holds the text on the way.
  encode_to(bytes, buf.data());
  return SecretText(std::move(buf));
}

// The text is read as whole groups of four symbols followed by a last group of one to four
// symbols (four when the length is a multiple of four). Every symbol before the last group must be
// in the alphabet; "=" may only end the last group, after at least two symbols, and the group
// must then be exactly four characters long.
std::optional<DecodeFault> decode_into(std::string_view text, std::uint8_t* out, std::size_t& written) {
  // Stays 0 on every fault, though `out` may by then hold bytes of earlier groups.
  written = 0;
  const auto* in = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t len = text.size();
  const std::size_t rem = len % 4;

  // A lone last character that is no symbol at all (a line feed, say) is named first.
  if (rem == 1 && in[len - 1] != kPad && kTable[in[len - 1]] == kInvalid) {
    return invalid_symbol(len - 1, in[len - 1]);
  }
  std::size_t body = len - rem;
  // Holds back the last full group, since only the last one may carry padding: 8 characters leave
  // a body of 4, and so do 6.
  if (rem == 0 && body >= 4) body -= 4;

  std::size_t o = 0;
  for (std::size_t i = 0; i < body; i += 4) {
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const std::uint8_t m = kTable[in[i + k]];
      if (m == kInvalid) return invalid_symbol(i + k, in[i + k]);
      v = (v << 6) | m;
    }
    out[o++] = static_cast<std::uint8_t>(v >> 16);
    out[o++] = static_cast<std::uint8_t>(v >> 8);
    out[o++] = static_cast<std::uint8_t>(v);
  }

  // Last group.
  std::uint8_t morsels[4] = {0, 0, 0, 0};
  std::size_t count = 0;
  std::size_t padding = 0;
  std::size_t first_pad = 0;
  std::uint8_t last_symbol = 0;
  for (std::size_t k = 0; body + k < len; ++k) {
    const std::uint8_t b = in[body + k];
    if (b == kPad) {
      if (k < 2) return invalid_symbol(body + k, b);
      if (padding == 0) first_pad = k;
      ++padding;
      continue;
    }
    // A symbol after padding is blamed on the first "=": "QQ=A" reports offset 2, not 3.
    if (padding > 0) return invalid_symbol(body + first_pad, kPad);
    const std::uint8_t m = kTable[b];
    if (m == kInvalid) return invalid_symbol(body + k, b);
    last_symbol = b;
    morsels[count++] = m;
  }
  // One symbol holds six bits, too few for a byte: a valid-looking text of 5 characters ends here
  // with 5 as its length.
  if (len != 0 && count < 2) return DecodeFault{DecodeFault::Kind::InvalidLength, body + count, 0};
  // Unpadded "QQ" fails here (0 + 2), while an empty text passes with 0 and decodes to no bytes.
  if ((padding + count) % 4 != 0) return DecodeFault{DecodeFault::Kind::InvalidPadding, 0, 0};

  const std::uint32_t v = (std::uint32_t{morsels[0]} << 18) | (std::uint32_t{morsels[1]} << 12) |
                          (std::uint32_t{morsels[2]} << 6) | morsels[3];
  const std::size_t bytes = count == 0 ? 0 : count - 1;
  // Bits of the last symbol that fall outside the decoded bytes must be zero.
  const std::uint32_t unused_mask = bytes == 0 ? 0 : (std::uint32_t{1} << (24 - 8 * bytes)) - 1;
  // "QR==" gives v = 0x411000 with mask 0xFFFF; the remaining 0x1000 makes "R" at offset 1 the
  // fault. Without this check it would decode to the same byte as "QQ==".
  if ((v & unused_mask) != 0) {
    return DecodeFault{DecodeFault::Kind::InvalidLastSymbol, body + count - 1, last_symbol};
  }
  for (std::size_t k = 0; k < bytes; ++k) out[o++] = static_cast<std::uint8_t>(v >> (16 - 8 * k));
  written = o;
  return std::nullopt;
}

Result<std::vector<std::uint8_t>> decode(std::string_view text) {
  std::vector<std::uint8_t> out(max_decoded_size(text.size()));
  std::size_t written = 0;
  if (auto fault = decode_into(text, out.data(), written)) return Error(fault->describe());
  out.resize(written);
  return out;
}

Result<SecretBytes> decode_secret(std::string_view text) {
  SecretBytes out(max_decoded_size(text.size()));
  std::size_t written = 0;
  if (auto fault = decode_into(text, out.data(), written)) return Error(fault->describe());
  out.shrink(written);
  return out;
}

}  // namespace tamsel::core::base64
