/*
 * Makes random version 4 UUIDs as lowercase text and checks text for that same form. New ones take
 * 16 bytes from the operating system, which are then marked with version and variant and written
 * as hex.
 */
#include "tamsel/core/uuid.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace tamsel::core::uuid {

std::string v4_from_bytes(std::array<std::uint8_t, 16> b) {
  // The high half becomes 4, the version: FF turns into 4F. The next line sets the top two bits to
  // 10, so that digit is 8, 9, a or b.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[b[i] >> 4];
    out += kHex[b[i] & 0x0f];
  }
  return out;
}

std::string new_v4() {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t got = 0;
  // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes
  // on until all 16 are filled. Any other failure ends the process rather than return an id that
  // is not random.
  while (got < bytes.size()) {
    const ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::fputs("fatal: the operating system's random source failed\n", stderr);
      std::abort();
    }
    got += static_cast<std::size_t>(n);
  }
  return v4_from_bytes(bytes);
}

// Uppercase hex is refused. Characters 14 and 19 are the first digits of bytes 6 and 8, where
// v4_from_bytes puts the version and the variant.
bool is_v4(std::string_view t) {
  if (t.size() != 36) return false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return t[14] == '4' && (t[19] == '8' || t[19] == '9' || t[19] == 'a' || t[19] == 'b');
}

}  // namespace tamsel::core::uuid
