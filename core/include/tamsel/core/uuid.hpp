// Random identifiers (work ids, contributor ids, entry ids).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tamsel::core::uuid {

// A UUID version 4 from the operating system's random source, as 36 lowercase hyphenated
// characters. Aborts the program if the random source is unusable (no id may be made up).
[[nodiscard]] std::string new_v4();

// The text form of 16 bytes with the version and variant bits set as RFC 4122 prescribes.
[[nodiscard]] std::string v4_from_bytes(std::array<std::uint8_t, 16> bytes);

// Whether `text` is a UUID version 4 in the 36-character lowercase hyphenated form.
[[nodiscard]] bool is_v4(std::string_view text);

}  // namespace tamsel::core::uuid
