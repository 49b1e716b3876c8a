// Putting a signing key back into this computer's credential store from a backup file.
#pragma once

#include <filesystem>

#include "tamsel/core/credential_store.hpp"
#include "tamsel/core/result.hpp"
#include "tamsel/core/secret.hpp"

namespace tamsel::ops {

// Restores the key sealed in `backup_file` for the session in `folder` into `credentials`. True when
// the store already held exactly this key (nothing was written), false when the key was stored now.
Result<bool> restore_key(core::CredentialStore& credentials, const std::filesystem::path& folder,
                         const std::filesystem::path& backup_file, const core::SecretText& passphrase);

}  // namespace tamsel::ops
