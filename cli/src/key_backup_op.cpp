/*
 * Writes a passphrase-protected backup of the user's signing key for one project. back_up_key
 * opens the project, finds the key, has seal encrypt it and backup_text lay out the JSON, then
 * writes the file and finally notes the date in the manifest. The order matters: the manifest is
 * touched only once the backup is on disk. Any failure up to the write is returned as an error,
 * while a failure to note the date is only a warning.
 */
#include "tamsel/cli/key_backup_op.hpp"

#include <sodium.h>

#include <array>
#include <system_error>
#include <vector>

#include "tamsel/core/base64.hpp"
#include "tamsel/core/error.hpp"
#include "tamsel/core/file_lock.hpp"
#include "tamsel/core/json.hpp"
#include "tamsel/core/key_backup.hpp"
#include "tamsel/core/keystore.hpp"
#include "tamsel/core/store.hpp"
#include "tamsel/core/timestamp.hpp"

namespace tamsel::ops::operations {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFormat = "tamsel-key-backup";
constexpr std::uint32_t kVersion = 1;
constexpr std::size_t kSaltSize = 16;

struct Sealed {
  std::string salt;        // base64
  std::string nonce;       // base64
  std::string ciphertext;  // base64 of the sealed text and its tag
};

// Derives a key from the passphrase with Argon2id and encrypts the secret text under it with
// XChaCha20-Poly1305. Salt and nonce are returned beside the ciphertext because decryption needs
// both; neither is secret.
Result<Sealed> seal(const core::SecretText& secret_text, const core::SecretText& passphrase,
                    std::string_view contributor_id, std::string_view work_id) {
  std::array<std::uint8_t, kSaltSize> salt{};
  // A fresh salt for each backup means the same passphrase gives a different encryption key every
  // time.
  randombytes_buf(salt.data(), salt.size());
  Sealed out;
  out.salt = core::base64::encode(salt);

  auto key = core::key_backup::derive_key(passphrase.view(), "argon2id", out.salt,
                                          core::key_backup::kDefaultMemoryKib,
                                          core::key_backup::kDefaultIterations,
                                          core::key_backup::kDefaultParallelism);
  if (!key.ok()) return std::move(key).error().to_error().context("failed to encrypt key backup");

  std::array<std::uint8_t, core::key_backup::kNonceSize> nonce{};
  // An XChaCha20 nonce is 24 bytes, long enough to be drawn at random without keeping a counter.
  randombytes_buf(nonce.data(), nonce.size());
  out.nonce = core::base64::encode(nonce);

  // Associated data is authenticated but not encrypted: decryption succeeds only with the same
  // bytes, which are built here from the two ids. backup_text stores those ids in the clear.
  const std::vector<std::uint8_t> ad = core::key_backup::associated_data(contributor_id, work_id);
  const std::string_view plain = secret_text.view();
  // The output is the plain text's length plus the tag: 44 bytes of text with a 16-byte tag give
  // 60 bytes, then 80 base64 characters.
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

// The key derivation settings written here must be the constants that seal used, or the right
// passphrase would derive a different key. Keep the two functions in step when either changes.
std::string backup_text(const core::WorkManifest& manifest, const core::Contributor& who, const Sealed& sealed,
                        const std::string& backed_up_at) {
  core::json::Writer w(core::json::Style::Pretty);
  w.begin_object();
  w.key("format");
  w.string(kFormat);
  w.key("version");
  w.u64(kVersion);
  w.key("work_id");
  w.string(manifest.work_id);
  w.key("project_title");
  // A project without a title gets an empty string, so the field is present in every backup.
  w.string(manifest.title.value_or(""));
  w.key("contributor_id");
  w.string(who.contributor_id);
  w.key("display_name");
  w.string(who.display_name);
  w.key("public_key");
  w.string(who.public_key);
  w.key("key_created_at");
  w.string(who.key_created_at);
  w.key("backed_up_at");
  w.string(backed_up_at);
  w.key("kdf");
  w.begin_object();
  w.key("algorithm");
  w.string("argon2id");
  w.key("salt");
  w.string(sealed.salt);
  w.key("memory_kib");
  w.u64(core::key_backup::kDefaultMemoryKib);
  w.key("iterations");
  w.u64(core::key_backup::kDefaultIterations);
  w.key("parallelism");
  w.u64(core::key_backup::kDefaultParallelism);
  w.end_object();
  w.key("nonce");
  w.string(sealed.nonce);
  w.key("ciphertext");
  w.string(sealed.ciphertext);
  w.end_object();
  return w.take();
}

}  // namespace

Result<fs::path> back_up_key(const fs::path& folder, const fs::path& destination,
                             const core::SecretText& passphrase,
                             const std::function<void(const std::string&)>& warn) {
  TAMSEL_TRY_ASSIGN(project, Result<core::OpenedProject>(core::store::open_project(folder)));
  TAMSEL_TRY_ASSIGN(identity, core::keystore::find_signing_key(project.manifest.contributors));
  const core::Contributor& who = identity.contributor;

  TAMSEL_TRY_ASSIGN(sealed, seal(identity.secret_key, passphrase, who.contributor_id, project.manifest.work_id));
  // The plain key is not needed after sealing, so it is cleared before any file work starts. The
  // contributor that who refers to is left as it is.
  identity.secret_key.clear();

  const std::string text = backup_text(project.manifest, who, sealed, core::timestamp::now_rfc3339());

  // A bare file name has no parent path, so there is no folder to create.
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
  // Mode 0600 limits the file to its owner. A failed write returns here, so the manifest never
  // gets a date for a backup that was not saved.
  if (auto written = core::fsutil::write_file_atomic(destination, text, 0600); !written.ok()) {
    return std::move(written).error().to_error().context("failed to write " + core::display_path(destination));
  }

  // Record the date on the manifest as it is now, under the ledger lock, so that a take appended
  // since the session was opened keeps its head.
  const std::string contributor_id = who.contributor_id;
  // The contributor is looked up again by id because the callback receives its own manifest, not
  // the one opened above. If the id is no longer listed, nothing is changed and the update still
  // counts as successful.
  auto updated = core::store::update_manifest(project.paths, [&](core::WorkManifest& m) -> Status {
    for (auto& c : m.contributors) {
      if (c.contributor_id == contributor_id) {
        c.key_backed_up_at = core::timestamp::now_rfc3339();
        break;
      }
    }
    return {};
  });
  // The backup can be used without the recorded date, so the caller gets the warning and still
  // receives the destination as a success.
  if (!updated.ok()) {
    warn("WARNING: backup saved to " + core::display_path(destination) +
         ", but failed to record the backup date in this project's manifest: " + updated.error().chain() +
         " (the backup itself is still fully valid)");
  }
  return destination;
}

}  // namespace tamsel::ops::operations
