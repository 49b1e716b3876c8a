/*
 * Hands a key restore to the core library and reduces its outcome to one flag: true when the key
 * was already present.
 */
#include "tamsel/ops/keys/key_restore.hpp"

#include "tamsel/core/key_backup.hpp"

namespace tamsel::ops {

Result<bool> restore_key(core::CredentialStore& credentials, const std::filesystem::path& folder,
                         const std::filesystem::path& backup_file, const core::SecretText& passphrase) {
  TAMSEL_TRY_ASSIGN(outcome,
                    core::key_backup::restore_key(credentials, folder, backup_file, passphrase.view()));
  return outcome.already_present;
}

}  // namespace tamsel::ops
