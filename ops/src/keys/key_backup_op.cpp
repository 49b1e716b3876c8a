/*
 * Writes a passphrase-protected copy of a session's signing key to a file. The session is opened
 * and its signing key found through the manifest's contributors; the secret is then encrypted
 * under a key derived from the passphrase and placed in a record with the plain details that
 * identify it. The backup date goes onto the manifest only after the file is written, so a failed
 * write never leaves a date behind. Failing to record that date is a warning, because the backup
 * already exists by then.
 */
#include "tamsel/ops/keys/key_backup_op.hpp"

#include <sodium.h>

#include <array>
#include <system_error>
#include <vector>

#include "tamsel/core/base64.hpp"
#include "tamsel/core/error.hpp"
#include "tamsel/core/fsutil.hpp"
#include "tamsel/core/key_backup.hpp"
#include "tamsel/core/key_backup_file.hpp"
#include "tamsel/core/keystore.hpp"
#include "tamsel/core/store.hpp"
#include "tamsel/core/timestamp.hpp"
#include "tamsel/ops/console.hpp"

namespace tamsel::ops {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kVersion = 1;
constexpr std::size_t kSaltSize = 16;

// What opening the backup needs besides the passphrase: without the same salt, cost parameters and
// nonce the ciphertext cannot be decrypted, so they are stored beside it unencrypted.
struct Sealed {
  core::KdfParams kdf;
  std::string nonce;       // base64
  std::string ciphertext;  // base64 of the sealed text and its tag
};

// Draws a fresh random salt and nonce on each call, so two backups of one key under one passphrase
// differ throughout.
Result<Sealed> seal(const core::SecretText& secret_text, const core::SecretText& passphrase,
                    std::string_view contributor_id, std::string_view work_id) {
  std::array<std::uint8_t, kSaltSize> salt{};
  randombytes_buf(salt.data(), salt.size());
  Sealed out;
  out.kdf = core::KdfParams{"argon2id", core::base64::encode(salt), core::key_backup::kDefaultMemoryKib,
                            core::key_backup::kDefaultIterations, core::key_backup::kDefaultParallelism};

  auto key = core::key_backup::derive_key(passphrase.view(), out.kdf);
  if (!key.ok()) return std::move(key).error().to_error().context("failed to encrypt key backup");

  std::array<std::uint8_t, core::key_backup::kNonceSize> nonce{};
  randombytes_buf(nonce.data(), nonce.size());
  out.nonce = core::base64::encode(nonce);

  // The contributor and work ids are authenticated but not encrypted: decryption fails if either
  // is changed in the record afterwards.
  const std::vector<std::uint8_t> ad = core::key_backup::associated_data(contributor_id, work_id);
  const std::string_view plain = secret_text.view();
  // The buffer needs room for the text and its authentication tag: a 64-byte secret with the
  // 16-byte Poly1305 tag takes 80 bytes.
  std::vector<std::uint8_t> sealed(plain.size() + core::key_backup::kTagSize);
  unsigned long long sealed_len = 0;
  if (crypto_aead_xchacha20poly1305_ietf_encrypt(
          sealed.data(), &sealed_len, reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
          ad.data(), ad.size(), nullptr, nonce.data(), key->data()) != 0) {
    return core::CoreError::invalid_key_material("key backup", "encryption failed: message too long")
        .to_error()
        .context("failed to encrypt key backup");
  }
  sealed.resize(static_cast<std::size_t>(sealed_len));
  out.ciphertext = core::base64::encode(sealed);
  return out;
}

core::KeyBackupFile backup_record(const core::WorkManifest& manifest, const core::Contributor& who,
                                  Sealed sealed, std::string backed_up_at) {
  core::KeyBackupFile f;
  f.format = std::string(core::KeyBackupFile::kFormat);
  f.version = kVersion;
  f.work_id = manifest.work_id;
  // A session without a title is recorded with an empty one.
  f.project_title = manifest.title.value_or("");
  f.contributor_id = who.contributor_id;
  f.display_name = who.display_name;
  f.public_key = who.public_key;
  f.key_created_at = who.key_created_at;
  f.backed_up_at = std::move(backed_up_at);
  f.kdf = std::move(sealed.kdf);
  f.nonce = std::move(sealed.nonce);
  f.ciphertext = std::move(sealed.ciphertext);
  return f;
}

}  // namespace

Result<fs::path> back_up_key(core::CredentialStore& credentials, const fs::path& folder,
                             const fs::path& destination, const core::SecretText& passphrase,
                             const std::function<void(const std::string&)>& warn, const core::Clock& clock) {
  TAMSEL_TRY_ASSIGN(project, Result<core::OpenedProject>(core::store::open_project(folder)));
  TAMSEL_TRY_ASSIGN(identity, core::keystore::find_signing_key(credentials, project.manifest.contributors));
  const core::Contributor& who = identity.contributor;

  TAMSEL_TRY_ASSIGN(sealed,
                    seal(identity.secret_key, passphrase, who.contributor_id, project.manifest.work_id));
  // From here on only the ciphertext is needed, so the secret is wiped before any file work; `who`
  // stays usable because it refers to the contributor, not the key.
  identity.secret_key.clear();

  const std::string text =
      backup_record(project.manifest, who, std::move(sealed), core::timestamp::format_rfc3339(clock.now()))
          .serialize();

  // A bare file name such as "key.json" has no parent path and goes into the current folder, so
  // there is nothing to create. A folder that already exists is not an error.
  if (destination.has_parent_path()) {
    const fs::path parent = destination.parent_path();
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) {
      return core::CoreError::io(parent, core::IoError::from_error_code(ec))
          .to_error()
          .context("failed to create " + core::display_path(parent));
    }
  }
  // Mode 0600 lets only the owning user read or write the backup.
  if (auto written = core::fsutil::replace_file(destination, text, 0600u); !written.ok()) {
    return std::move(written).error().to_error().context("failed to write " +
                                                         core::display_path(destination));
  }

  // Record the date on the manifest as it is now, under the ledger lock, so that a take appended
  // since the session was opened keeps its head.
  const std::string contributor_id = who.contributor_id;
  auto updated = core::store::update_manifest(project.paths, [&](core::WorkManifest& m) -> Status {
    for (auto& c : m.contributors) {
      // Contributors are matched by id on the manifest passed in, not on the copy opened earlier;
      // if none matches, nothing is dated and the update still succeeds.
      if (c.contributor_id == contributor_id) {
        c.key_backed_up_at = core::timestamp::format_rfc3339(clock.now());
        break;
      }
    }
    return {};
  });
  if (!updated.ok()) {
    warn("WARNING: backup saved to " + core::display_path(destination) +
         ", but failed to record the backup date in this project's manifest: " + updated.error().chain() +
         " (the backup itself is still fully valid)");
  }
  return destination;
}

}  // namespace tamsel::ops
