// The name under which the watcher's control socket is found: derived from the socket path with
// SipHash-1-3, so that every program using the same store root meets on the same name and two
// store roots never share one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tamsel::ops::pipe_name {

// SipHash-1-3 (one compression round per block, three finalisation rounds) of `data` under the
// 128-bit key made of `k0` and `k1`.
std::uint64_t siphash13(std::string_view data, std::uint64_t k0 = 0, std::uint64_t k1 = 0);

// Which characters separate path components and which prefixes a path may start with.
enum class PathRules {
  Windows,  // backslash and slash; drive, UNC, device and verbatim prefixes
  Posix,    // slash only; no prefixes
};

// The 64-bit hash of a path's bytes, taken over its prefix, its components (separators and "."
// components after a separator left out) and the running count of hashed bytes.
std::uint64_t path_hash(std::string_view path, PathRules rules);

// The hash as lowercase hexadecimal without leading zeros.
std::string hash_text(std::uint64_t hash);

}  // namespace tamsel::ops::pipe_name
