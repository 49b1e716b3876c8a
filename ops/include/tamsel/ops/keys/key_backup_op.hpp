// Sealing a session's signing key into a passphrase-protected backup file.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "tamsel/core/clock.hpp"
#include "tamsel/core/credential_store.hpp"
#include "tamsel/core/result.hpp"
#include "tamsel/core/secret.hpp"

namespace tamsel::ops {

// Writes a backup of the session's working key (the most recently added contributor whose key
// `credentials` holds) to `destination` and records the backup time in the manifest.
//
// The key is sealed with XChaCha20-Poly1305 under a file key derived from the passphrase with
// Argon2id (fresh 16-byte salt, 19456 KiB, 2 passes, 1 lane), a fresh 24-byte nonce, and the
// associated data contributor_id, NUL, work_id. The file is written whole: into a new temporary file
// beside the destination (mode 0600), flushed, then renamed onto the destination, which is replaced
// when it exists (the caller chose that path); missing parent folders are created. A failure never
// leaves a partial file at the destination.
//
// The backup date is recorded under the ledger lock on the manifest as it is on disk; failing that
// only warns through `warn`. Both times are read from `clock`. Returns the destination.
Result<std::filesystem::path> back_up_key(core::CredentialStore& credentials,
                                          const std::filesystem::path& folder,
                                          const std::filesystem::path& destination,
                                          const core::SecretText& passphrase,
                                          const std::function<void(const std::string&)>& warn,
                                          const core::Clock& clock = core::system_clock());

}  // namespace tamsel::ops
