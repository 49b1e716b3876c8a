// Restoring a key from a backup file into the real credential store (the test runner's throwaway
// keyring).
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdio>

#include "tamsel/core/base64.hpp"
#include "tamsel/core/key_backup.hpp"
#include "tamsel/core/keystore.hpp"
#include "tamsel/core/signing.hpp"
#include "tamsel/core/store.hpp"
#include "tamsel/platform/secret_service.hpp"
#include "tamsel/testing/temp_dir.hpp"

namespace tamsel::core {
namespace {

using tamsel::testing::read_file;
using tamsel::testing::ScopedTamselHome;
using tamsel::testing::TempDir;
using tamsel::testing::write_file;

// Seals `secret` into a backup file for `contributor` of `manifest`, as the back-up operation does
// (with small derivation costs to keep the test quick).
KeyBackupFile seal(const WorkManifest& manifest, const Contributor& contributor, std::string_view secret,
                   std::string_view passphrase) {
  // The identity fields are copied from the arguments and nothing here checks that `secret`
  // belongs to `contributor.public_key`. That lets a test forge a consistent backup for the wrong
  // key by passing an altered contributor.
  KeyBackupFile f;
  f.format = "tamsel-key-backup";
  f.version = 1;
  f.work_id = manifest.work_id;
  f.project_title = manifest.title.value_or("");
  f.contributor_id = contributor.contributor_id;
  f.display_name = contributor.display_name;
  f.public_key = contributor.public_key;
  f.key_created_at = contributor.key_created_at;
  f.backed_up_at = "2026-02-03T04:05:06+01:00";
  std::uint8_t salt[16];
  randombytes_buf(salt, sizeof salt);
  // The key is derived from `f.kdf` itself, so the salt and costs written to the file are exactly
  // those that made the key. Restoring needs only the file and the passphrase.
  f.kdf = KdfParams{"argon2id", base64::encode(salt), 64, 1, 1};
  auto key = key_backup::derive_key(passphrase, f.kdf);
  // ASSERT macros return without a value, so a function that returns a `KeyBackupFile` has to use
  // EXPECT.
  EXPECT_TRUE(key.ok());
  std::uint8_t nonce[crypto_aead_xchacha20poly1305_ietf_NPUBBYTES];
  randombytes_buf(nonce, sizeof nonce);
  // The associated data is authenticated but not encrypted. It ties the ciphertext to this
  // contributor and project, so opening it with other ids fails like a wrong passphrase does.
  const auto ad = key_backup::associated_data(f.contributor_id, f.work_id);
  // The sealed text is longer than the secret by the 16-byte authentication tag: a 44-byte secret
  // would need 60 bytes.
  std::vector<std::uint8_t> ct(secret.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES);
  unsigned long long len = 0;
  // The `nullptr` is the secret nonce parameter, which this construction does not use. The public
  // nonce after it must be the one saved in the file.
  crypto_aead_xchacha20poly1305_ietf_encrypt(
      ct.data(), &len, reinterpret_cast<const std::uint8_t*>(secret.data()), secret.size(), ad.data(),
      ad.size(), nullptr, nonce, key->data());
  ct.resize(len);
  f.nonce = base64::encode(nonce);
  f.ciphertext = base64::encode(ct);
  return f;
}

// Writes raw bytes as a credential from outside the system, as another tool might.
void store_from_outside(const std::string& contributor_id, const std::string& bytes) {
  // The unreadable-key test relies on these attributes naming the same item as the store's own
  // entry for the contributor.
  const std::string cmd = "secret-tool store --label=outside service tamsel-core account " + contributor_id;
  FILE* p = ::popen(cmd.c_str(), "w");
  ASSERT_NE(p, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), p);
  // `pclose` waits for the tool to exit, so the credential is in the keyring before the caller
  // goes on. A failed ASSERT leaves only this helper, not the test that called it.
  ASSERT_EQ(::pclose(p), 0);
}

// Each test starts with a new project whose contributor Ada has her key in the credential store,
// and with a backup of that key sealed under "correct horse". Tests then alter the store or the
// backup file and call `restore()`.
class KeyRestore : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = sessions / "Song";
    auto out = store::init_project(*credentials_, folder, "Ada", std::nullopt, false);
    ASSERT_TRUE(out.ok()) << out.error().chain();
    contributor_id = out->contributor_id;
    // Creating the project also stored the new key. It is read back here to have the exact text
    // for sealing and for later comparisons.
    auto loaded = keystore::load_key(*credentials_, contributor_id);
    ASSERT_TRUE(loaded.ok());
    secret = std::string(loaded->view());
    opened = std::move(store::open_project(folder).value());
    write_file(backup_path,
               seal(opened.manifest, opened.manifest.contributors[0], secret, "correct horse").serialize());
  }
  // The key lives in the keyring rather than in the temporary folders, so it must be deleted
  // explicitly. The result is ignored because a test may have removed the key already.
  void TearDown() override { (void)keystore::delete_key(*credentials_, contributor_id); }

  Result<key_backup::RestoreOutcome> restore(std::string_view passphrase = "correct horse") {
    return key_backup::restore_key(*credentials_, folder, backup_path, passphrase);
  }

  std::shared_ptr<CredentialStore> credentials_ = platform::make_secret_service_store();
  ScopedTamselHome home;
  TempDir sessions;
  std::filesystem::path folder;
  // Initialised from `sessions`, so it must stay declared after it.
  std::filesystem::path backup_path = sessions / "ada.tamsel-key";
  std::string contributor_id;
  std::string secret;
  OpenedProject opened;
};

TEST_F(KeyRestore, StoresAMissingKeyOnceThenFindsItPresent) {
  // Without this the key from SetUp would still be there, and the first restore would have nothing
  // to store.
  ASSERT_TRUE(keystore::delete_key(*credentials_, contributor_id).ok());
  auto first = restore();
  ASSERT_TRUE(first.ok()) << first.error().chain();
  EXPECT_FALSE(first->already_present);
  EXPECT_EQ(first->contributor_id, contributor_id);
  EXPECT_EQ(first->display_name, "Ada");
  EXPECT_EQ(std::string(keystore::load_key(*credentials_, contributor_id)->view()), secret);
  auto second = restore();
  ASSERT_TRUE(second.ok()) << second.error().chain();
  // Finding the same key already stored counts as success, so a restore can be repeated.
  EXPECT_TRUE(second->already_present);
}

TEST_F(KeyRestore, NeverOverwritesADifferentOrUnreadableStoredKey) {
  const std::string other(signing::generate_key().secret_key.view());
  // Storing directly replaces Ada's key without complaint, so the refusal below has to come from
  // the restore itself.
  ASSERT_TRUE(keystore::store_key(*credentials_, contributor_id, other).ok());
  auto different = restore();
  ASSERT_FALSE(different.ok());
  // The bytes E2 80 94 are a dash in UTF-8.
  EXPECT_EQ(
      different.error().chain(),
      "OS secure storage already has a *different* key stored for contributor " + contributor_id +
          " \xE2\x80\x94 this should never happen (each contributor_id is only ever assigned one key), so "
          "refusing to overwrite it. If this key is known to be wrong, remove it from OS secure storage "
          "manually first.");
  EXPECT_EQ(std::string(keystore::load_key(*credentials_, contributor_id)->view()), other);

  // A stored credential the store cannot hand back as text is not "missing": refuse, keep it.
  store_from_outside(contributor_id, "\xff\xfe\x00\x01");
  // The byte 0xFF never occurs in valid UTF-8, so the stored value cannot be read as text.
  auto unreadable = restore();
  ASSERT_FALSE(unreadable.ok());
  EXPECT_EQ(unreadable.error().message,
            "could not check OS secure storage for a key already stored for contributor " + contributor_id +
                ", so refusing to write one");
  // A key written by the restore would load, so this failure shows that the unreadable item was
  // kept.
  EXPECT_FALSE(keystore::load_key(*credentials_, contributor_id).ok());
}

TEST_F(KeyRestore, RefusesBackupsOfAnotherProjectOrIdentityOrKey) {
  KeyBackupFile b = KeyBackupFile::deserialize(read_file(backup_path)).value();
  struct Case {
    const char* name;
    std::function<void(KeyBackupFile&)> change;
    std::string expected;
  } cases[] = {
      {"other project", [](KeyBackupFile& f) { f.work_id = "11111111-2222-4333-8444-555555555555"; },
       "this backup is for a different project (work_id 11111111-2222-4333-8444-555555555555), not " +
           folder.string() + " (work_id " + opened.manifest.work_id +
           ") \xE2\x80\x94 run restore-key from inside the project folder this backup was made for"},
      {"other identity", [](KeyBackupFile& f) { f.contributor_id = "someone-else"; },
       "this backup's identity (someone-else) isn't recorded in this project's history \xE2\x80\x94 it may "
       "be a "
       "stale backup from before a key rotation or recovery"},
  };
  for (auto& c : cases) {
    // Each case starts from the intact backup. If the changes added up, the second case would
    // still carry the foreign work_id and fail on the project check instead.
    KeyBackupFile f = b;
    c.change(f);
    write_file(backup_path, f.serialize());
    // The ids are compared before anything is decrypted. Were it the other way round, this
    // passphrase would produce the wrong-passphrase error instead of the expected one.
    auto r = restore("not even the passphrase");
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().chain(), c.expected) << c.name;
  }

  // The right contributor id, sealed with another key that the file itself vouches for.
  auto other = signing::generate_key();
  Contributor impostor = opened.manifest.contributors[0];
  impostor.public_key = other.public_key;
  // The ids match and the secret fits the public key in the file, so decryption succeeds. Only the
  // comparison with the public key in the project's history can catch this backup.
  write_file(backup_path, seal(opened.manifest, impostor, other.secret_key.view(), "pw").serialize());
  auto mismatch = restore("pw");
  ASSERT_FALSE(mismatch.ok());
  EXPECT_EQ(
      mismatch.error().chain(),
      "this backup's key does not match the signing identity recorded for Ada in this project's history "
      "\xE2\x80\x94 refusing to restore it. This usually means the wrong backup file was chosen.");
  EXPECT_EQ(std::string(keystore::load_key(*credentials_, contributor_id)->view()), secret);
}

TEST_F(KeyRestore, WrongPassphraseAndUnreadableFiles) {
  // With the store empty, the load after the failed attempt proves that nothing was written.
  ASSERT_TRUE(keystore::delete_key(*credentials_, contributor_id).ok());
  auto wrong = restore("wrong");
  ASSERT_FALSE(wrong.ok());
  // A failed tag check cannot tell a wrong key from damaged data, so the message names both
  // causes.
  EXPECT_EQ(wrong.error().chain(),
            "invalid Ed25519 key material in key backup: couldn't open this backup \xE2\x80\x94 wrong "
            "passphrase, or "
            "the file is corrupted");
  EXPECT_FALSE(keystore::load_key(*credentials_, contributor_id).ok());

  auto missing = key_backup::restore_key(*credentials_, folder, sessions / "nope", "pw");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().chain(),
            "failed to read " + (sessions / "nope").string() + ": No such file or directory (os error 2)");

  std::string text = read_file(backup_path);
  const auto at = text.find("  \"nonce\"");
  // Erases the whole line including its newline: if the field starts at 100 and the newline is at
  // 150, 51 characters go. The rest still parses, so the failure is a missing field and not a
  // syntax error.
  text.erase(at, text.find('\n', at) - at + 1);
  write_file(backup_path, text);
  auto malformed = restore();
  ASSERT_FALSE(malformed.ok());
  EXPECT_EQ(malformed.error().message, backup_path.string() + " is not a valid key backup file");
  // `rfind` with position 0 tests for a prefix, which leaves the line and column in the message
  // open.
  EXPECT_EQ(malformed.error().causes.at(0).rfind("missing field `nonce` at line ", 0), 0u);

  // The parent of the project folder exists but holds no project itself. The backup is still the
  // malformed one, so this also shows that the folder is checked before the file is parsed.
  auto not_a_project = key_backup::restore_key(*credentials_, sessions.path(), backup_path, "pw");
  ASSERT_FALSE(not_a_project.ok());
  EXPECT_NE(not_a_project.error().message.find("is not a tamsel project"), std::string::npos);
}

}  // namespace
}  // namespace tamsel::core
