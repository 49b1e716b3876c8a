// Passphrase-protected key backups: the file key derivation (Argon2id), the associated data that
// binds a sealed key to its contributor and project, and the opening of a backup
// (XChaCha20-Poly1305).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "tamsel/core/result.hpp"
#include "tamsel/core/secret.hpp"

namespace tamsel::core::key_backup {

// What the back-up operation writes.
inline constexpr std::uint32_t kDefaultMemoryKib = 19456;
inline constexpr std::uint32_t kDefaultIterations = 2;
inline constexpr std::uint32_t kDefaultParallelism = 1;
// The largest costs a backup file may ask for; larger ones are refused before deriving, so that a
// damaged or hostile file cannot demand terabytes of memory or billions of passes.
inline constexpr std::uint32_t kMaxMemoryKib = 4u * 1024u * 1024u;  // 4 GiB
inline constexpr std::uint32_t kMaxIterations = 64;
inline constexpr std::uint32_t kMaxParallelism = 64;

inline constexpr std::size_t kFileKeySize = 32;
inline constexpr std::size_t kNonceSize = 24;
inline constexpr std::size_t kTagSize = 16;

// Argon2id (version 0x13) over the passphrase bytes with the given salt text (standard base64)
// and costs: the 32-byte file key. Errors: "key backup" / "key backup salt" contexts.
[[nodiscard]] Result<SecretBytes> derive_key(std::string_view passphrase, std::string_view algorithm,
                                             std::string_view salt, std::uint32_t memory_kib,
                                             std::uint32_t iterations, std::uint32_t parallelism);

// The bytes of `contributor_id`, one zero byte, the bytes of `work_id`.
[[nodiscard]] std::vector<std::uint8_t> associated_data(std::string_view contributor_id,
                                                        std::string_view work_id);

}  // namespace tamsel::core::key_backup
