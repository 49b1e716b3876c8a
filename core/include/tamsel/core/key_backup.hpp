// Passphrase-protected key backups: the file key derivation (Argon2id), the associated data that
// binds a sealed key to its contributor and project, and the opening of a backup
// (XChaCha20-Poly1305).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tamsel/core/credential_store.hpp"
#include "tamsel/core/error.hpp"
#include "tamsel/core/key_backup_file.hpp"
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

// Argon2id (version 0x13, no secret, no associated data) over the passphrase bytes with the decoded
// salt and the costs of `kdf`: the 32-byte file key. Errors (all before any derivation except the
// primitive's own): "unsupported KDF algorithm {}", invalid base64 in "key backup salt",
// "invalid Argon2 parameters: {}" (including costs above the limits above), "key derivation
// failed: {}".
[[nodiscard]] CoreResult<SecretBytes> derive_key(std::string_view passphrase, const KdfParams& kdf);

// The bytes of `contributor_id`, one zero byte, the bytes of `work_id`.
[[nodiscard]] std::vector<std::uint8_t> associated_data(std::string_view contributor_id,
                                                        std::string_view work_id);

// Opens a parsed backup: checks the format tag, derives the file key, decrypts and authenticates
// the sealed key text and checks that its public key is the file's `public_key`. Returns the
// secret key text, owned (and wiped) by the caller. Touches no file and no credential.
[[nodiscard]] CoreResult<SecretText> open_backup(const KeyBackupFile& backup, std::string_view passphrase);

// The result of restoring a key: the manifest's contributor the backup belongs to, and whether the
// credential store already held exactly this key (nothing was written).
struct RestoreOutcome {
  std::string contributor_id;
  std::string display_name;
  bool already_present = false;
};

// Restores the key of a backup file into the credential store `credentials` for the project in
// `project_folder`, after proving that the backup belongs to that project, that its identity is one the
// manifest records, and that its key is the key the manifest records for it. The key is stored only when the
// credential store says no credential exists for the contributor: a different stored key, or a
// store that cannot be read, fails the restore and nothing is written.
[[nodiscard]] Result<RestoreOutcome> restore_key(CredentialStore& credentials,
                                                 const std::filesystem::path& project_folder,
                                                 const std::filesystem::path& backup_file,
                                                 std::string_view passphrase);

}  // namespace tamsel::core::key_backup
