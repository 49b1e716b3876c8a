/*
 * Checks how a key backup is turned back into a secret key, and which error comes first when
 * several things are wrong with it. The derivation tests compare keys with fixed reference outputs
 * and walk through the parameter checks. The opening tests seal a fresh key with the same
 * derivation and associated data that opening relies on, then change one part of the file and
 * expect either the general refusal or a precise field error. libsodium has to be initialised
 * before anything is sealed, which the fixture does.
 */
#include "tamsel/core/key_backup.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <functional>
#include <string>

#include "tamsel/core/base64.hpp"
#include "tamsel/core/signing.hpp"

namespace key_backup = tamsel::core::key_backup;

namespace {

// `sodium_bin2hex` also writes a closing zero byte, so the buffer has one place more than the
// digits and the last one is dropped: a 32-byte key takes 65 places and gives 64 digits.
std::string hex(const tamsel::core::SecretBytes& b) {
  std::string out(b.size() * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), b.data(), b.size());
  out.pop_back();
  return out;
}

const std::string kSalt16 = "AAECAwQFBgcICQoLDA0ODw==";  // bytes 0..15

// Reference values from argon2-cffi (Argon2id, version 0x13, 32-byte output).
TEST(KeyBackupDerive, MatchesReferenceOutputs) {
  struct Case {
    std::string passphrase, salt;
    std::uint32_t memory, iterations, lanes;
    std::string key;
  };
  // Argon2 needs at least 8 KiB of memory for each lane, so the 512 KiB of the last case are the
  // least that 64 lanes can have. The 8-byte salt of the second case is likewise the shortest that
  // Argon2 takes.
  const Case cases[] = {
      {"correct horse", kSalt16, 64, 2, 1,
       "9c87c06898bc18516669b54a8b95d36e622946494d7a55c26f391a0406068c19"},
      // empty passphrase, 8-byte salt, three lanes
      {"", "AAAAAAAAAAA=", 96, 1, 3, "80d3551e4d6e6061bc6d032cbbe7574ea8db2ce01b49ffaf1897da891aa67db5"},
      // the largest lane count allowed
      {"p\xc3\xa4ssphrase", kSalt16, 512, 1, 64,
       "af9d1aba0adade25b8d6305d864872ede374ecc29e18445bfa3f26cf667539ef"},
  };
  for (const auto& c : cases) {
    auto key = key_backup::derive_key(
        c.passphrase, tamsel::core::KdfParams{"argon2id", c.salt, c.memory, c.iterations, c.lanes});
    ASSERT_TRUE(key.ok()) << key.error().fmt();
    EXPECT_EQ(hex(*key), c.key);
  }
}

TEST(KeyBackupDerive, RefusesBadParametersInOrder) {
  struct Case {
    std::string algorithm, salt;
    std::uint32_t memory, iterations, lanes;
    std::string error;
  };
  const std::string pre = "invalid Ed25519 key material in key backup: ";
  const std::string params = pre + "invalid Argon2 parameters: ";
  // Cases with several bad fields fix the order: algorithm, base64 of the salt, costs, salt
  // length. The memory floor is 8 per lane, so 15 is too little for two lanes, and 16777216 lanes
  // on 19456 fail for memory before their own number is looked at. With memory at its maximum the
  // same lanes are refused as too many, ahead of the memory ceiling. `AAAAAAAAAA==` is valid
  // base64 but only 7 bytes, one short of the minimum.
  const Case cases[] = {
      {"Argon2id", kSalt16, 19456, 2, 1, pre + "unsupported KDF algorithm Argon2id"},
      {"argon2i", "AAA", 7, 0, 0, pre + "unsupported KDF algorithm argon2i"},
      {"argon2id", "AAA", 7, 0, 0, "invalid base64 in key backup salt: Invalid padding"},
      {"argon2id", kSalt16, 7, 2, 1, params + "memory cost is too small"},
      {"argon2id", kSalt16, 15, 2, 2, params + "memory cost is too small"},
      {"argon2id", kSalt16, 19456, 0, 1, params + "time cost is too small"},
      {"argon2id", kSalt16, 19456, 2, 0, params + "not enough threads"},
      {"argon2id", kSalt16, 19456, 2, 16777216, params + "memory cost is too small"},
      {"argon2id", kSalt16, 4294967295u, 2, 16777216, params + "too many threads"},
      // costs far above what the back-up operation writes
      {"argon2id", kSalt16, 4194305, 2, 1, params + "memory cost is too large"},
      {"argon2id", kSalt16, 4294967295u, 4294967295u, 1, params + "memory cost is too large"},
      {"argon2id", kSalt16, 19456, 65, 1, params + "time cost is too large"},
      {"argon2id", kSalt16, 19456, 2, 65, params + "too many threads"},
      // the salt length is the primitive's own check, after the costs
      {"argon2id", "", 19456, 2, 1, pre + "key derivation failed: salt is too short"},
      {"argon2id", "AAAAAAAAAA==", 64, 1, 1, pre + "key derivation failed: salt is too short"},
      {"argon2id", "", 7, 2, 1, params + "memory cost is too small"},
  };
  for (const auto& c : cases) {
    auto key = key_backup::derive_key(
        "pass", tamsel::core::KdfParams{c.algorithm, c.salt, c.memory, c.iterations, c.lanes});
    ASSERT_FALSE(key.ok()) << c.error;
    EXPECT_EQ(key.error().fmt(), c.error);
  }
}

TEST(KeyBackupDerive, AssociatedDataJoinsTheIdsWithAZeroByte) {
  // The zero byte marks where the first id ends. Without it `ab` with `c` and `a` with `bc` would
  // give the same bytes, and a backup could pass for one with other ids. It is there even between
  // two empty ids.
  const auto ad = key_backup::associated_data("c-1", "w");
  EXPECT_EQ(ad, (std::vector<std::uint8_t>{'c', '-', '1', 0, 'w'}));
  EXPECT_EQ(key_backup::associated_data("", "").size(), 1u);
}

using tamsel::core::KdfParams;
using tamsel::core::KeyBackupFile;
namespace b64 = tamsel::core::base64;
namespace signing = tamsel::core::signing;

// Seals `plaintext` the way the back-up operation does (cheap costs for the tests).
KeyBackupFile seal(std::string_view plaintext, const std::string& public_key, std::string_view passphrase) {
  KeyBackupFile f;
  f.format = "tamsel-key-backup";
  f.version = 1;
  f.work_id = "8d23148e-de14-4d61-ba25-804b91d0e9cf";
  f.project_title = "Night Drive";
  f.contributor_id = "e19871d0-fe23-4003-b0a3-7f58f8b6857a";
  f.display_name = "Ada Q.";
  f.public_key = public_key;
  f.key_created_at = "2026-01-01T10:00:00+01:00";
  f.backed_up_at = "2026-02-01T10:00:00+01:00";
  std::vector<std::uint8_t> salt(16), nonce(key_backup::kNonceSize);
  randombytes_buf(salt.data(), salt.size());
  randombytes_buf(nonce.data(), nonce.size());
  // The parameters go into the file first and the key is derived from that copy, so opening starts
  // from the same encoded salt and costs.
  f.kdf = KdfParams{"argon2id", b64::encode(salt), 64, 1, 1};
  f.nonce = b64::encode(nonce);
  const auto key = key_backup::derive_key(passphrase, f.kdf);
  // Not an ASSERT, because those leave the function with a plain return, which one that returns a
  // `KeyBackupFile` doesn't allow.
  EXPECT_TRUE(key.ok());
  // The ids are authenticated but not encrypted. Their order, contributor before work, has to
  // match the one used on opening.
  const auto ad = key_backup::associated_data(f.contributor_id, f.work_id);
  // The tag is stored behind the encrypted text, so the output is longer by its 16 bytes: a secret
  // key of 44 base64 characters gives 60 bytes, which become 80 characters in the file.
  std::vector<std::uint8_t> sealed(plaintext.size() + key_backup::kTagSize);
  unsigned long long sealed_size = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(
      sealed.data(), &sealed_size, reinterpret_cast<const unsigned char*>(plaintext.data()), plaintext.size(),
      ad.data(), ad.size(), nullptr, nonce.data(), key->data());
  f.ciphertext = b64::encode(sealed);
  return f;
}

class OpenBackupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // libsodium returns 1 when it is already initialised, as it is from the second test on, so
    // only a negative result is a failure.
    ASSERT_GE(sodium_init(), 0);
    auto generated = signing::generate_key();
    // Copied into a string of its own, since `generated` and the memory behind its view are gone
    // when SetUp returns.
    secret_ = std::string(generated.secret_key.view());
    public_ = generated.public_key;
    file_ = seal(secret_, public_, "correct horse");
  }
  std::string error_of(const KeyBackupFile& f, std::string_view passphrase = "correct horse") {
    auto opened = key_backup::open_backup(f, passphrase);
    return opened.ok() ? "(opened)" : opened.error().fmt();
  }
  std::string secret_, public_;
  KeyBackupFile file_;
};

const std::string kPrefix = "invalid Ed25519 key material in key backup: ";
const std::string kCannotOpen =
    kPrefix + "couldn't open this backup \xe2\x80\x94 wrong passphrase, or the file is corrupted";

TEST_F(OpenBackupTest, OpensWithTheRightPassphraseWhateverTheVersion) {
  // The version goes into neither the key derivation nor the associated data, so changing it
  // leaves the file readable, up to the largest 32-bit number.
  for (std::uint32_t version : {1u, 0u, 2u, 4294967295u}) {
    file_.version = version;
    auto opened = key_backup::open_backup(file_, "correct horse");
    ASSERT_TRUE(opened.ok()) << opened.error().fmt();
    EXPECT_EQ(opened->view(), secret_);
  }
}

TEST_F(OpenBackupTest, WrongPassphraseOrEditedFileCannotBeOpened) {
  // The passphrase is used exactly as given; a blank at the end makes it a different one.
  EXPECT_EQ(error_of(file_, "correct horse "), kCannotOpen);
  EXPECT_EQ(error_of(file_, ""), kCannotOpen);
  // The edits fail for different reasons but must read alike: changed ids alter the associated
  // data, changed KDF values give another key, and a changed nonce or tag breaks authentication.
  // The last two leave a ciphertext shorter than the 16-byte tag. Nonce and ciphertext are
  // decoded, altered by one bit and encoded again, because damaged base64 would be reported as a
  // base64 error instead.
  const auto edits = std::vector<std::function<void(KeyBackupFile&)>>{
      [](KeyBackupFile& f) { f.contributor_id += "x"; },
      [](KeyBackupFile& f) { f.work_id = "00000000-0000-4000-8000-000000000001"; },
      [](KeyBackupFile& f) { f.kdf.iterations = 2; },
      [](KeyBackupFile& f) { f.kdf.salt = b64::encode(std::vector<std::uint8_t>(16, 0)); },
      [](KeyBackupFile& f) {
        auto n = b64::decode(f.nonce).value();
        n[0] ^= 1;
        f.nonce = b64::encode(n);
      },
      [](KeyBackupFile& f) {
        auto c = b64::decode(f.ciphertext).value();
        c.back() ^= 1;
        f.ciphertext = b64::encode(c);
      },
      [](KeyBackupFile& f) { f.ciphertext = ""; },
      [](KeyBackupFile& f) { f.ciphertext = b64::encode(std::vector<std::uint8_t>(15, 0)); },
  };
  for (const auto& edit : edits) {
    // Works on a copy, so that one edit doesn't carry over into the next.
    KeyBackupFile f = file_;
    edit(f);
    EXPECT_EQ(error_of(f), kCannotOpen);
  }
}

TEST_F(OpenBackupTest, FieldErrorsInTheirOrder) {
  struct Case {
    std::function<void(KeyBackupFile&)> edit;
    std::string error;
  };
  // The nonce is 24 bytes, or 32 characters without padding: dropping one spoils the length, and
  // `_` (95) at offset 31 belongs to the URL alphabet, which is refused. The sealed key is 80
  // characters, so an extra `=` (61) sits at offset 80. In the last case another key's public half
  // is put in; it is not part of the associated data, so decryption still succeeds and only the
  // comparison afterwards finds the mismatch.
  const Case cases[] = {
      {[](KeyBackupFile& f) { f.format = "Tamsel-Key-Backup"; },
       kPrefix + "not a tamsel key backup file (format = Tamsel-Key-Backup)"},
      // the format is checked before the derivation
      {[](KeyBackupFile& f) {
         f.format = "";
         f.kdf.algorithm = "Argon2id";
       },
       kPrefix + "not a tamsel key backup file (format = )"},
      {[](KeyBackupFile& f) { f.kdf.algorithm = "Argon2id"; },
       kPrefix + "unsupported KDF algorithm Argon2id"},
      // the derivation comes before the nonce
      {[](KeyBackupFile& f) {
         // Both values are bad: 7 is below the minimum of 8, and `AAAA` decodes to 3 bytes where
         // 24 are needed. Only the memory fault is reported.
         f.kdf.memory_kib = 7;
         f.nonce = "AAAA";
       },
       kPrefix + "invalid Argon2 parameters: memory cost is too small"},
      {[](KeyBackupFile& f) { f.kdf.salt = "AAAAAAAAAA=="; },
       kPrefix + "key derivation failed: salt is too short"},
      {[](KeyBackupFile& f) { f.nonce = b64::encode(std::vector<std::uint8_t>(12, 1)); },
       kPrefix + "expected a 24-byte nonce, got 12"},
      {[](KeyBackupFile& f) { f.nonce.pop_back(); }, "invalid base64 in key backup nonce: Invalid padding"},
      {[](KeyBackupFile& f) { f.nonce = "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE_"; },
       "invalid base64 in key backup nonce: Invalid symbol 95, offset 31."},
      {[](KeyBackupFile& f) { f.ciphertext = "AAAAA"; },
       "invalid base64 in key backup ciphertext: Invalid input length: 5"},
      {[](KeyBackupFile& f) { f.ciphertext += "="; },
       "invalid base64 in key backup ciphertext: Invalid symbol 61, offset 80."},
      {[](KeyBackupFile& f) { f.public_key = "AgAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="; },
       "invalid Ed25519 key material in public key: signature error"},
      {[](KeyBackupFile& f) { f.public_key = signing::generate_key().public_key; },
       kPrefix + "decrypted key does not match the public key recorded in this backup file (the file may be "
                 "corrupted)"},
  };
  for (const auto& c : cases) {
    KeyBackupFile f = file_;
    c.edit(f);
    EXPECT_EQ(error_of(f), c.error);
  }
}

TEST_F(OpenBackupTest, DecryptedTextMustBeAKeyInUtf8) {
  // A sequence that breaks off at the end of the text is incomplete; one with a wrong byte is
  // invalid, with the length of the part that was good so far, at least 1. In `x`, E2, 82, `(` the
  // first two bytes of the sequence fit, so it is 2 bytes from index 1. A surrogate (ED A0), an
  // overlong form (E0 9F) and a value above U+10FFFF (F4 90) already fail at the second byte,
  // which gives 1.
  const std::pair<std::string, std::string> cases[] = {
      {"\xff", "decrypted content is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 0"},
      {"abc\x80", "decrypted content is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 3"},
      {"ab\xc3", "decrypted content is not valid UTF-8: incomplete utf-8 byte sequence from index 2"},
      {"\xe2\x82", "decrypted content is not valid UTF-8: incomplete utf-8 byte sequence from index 0"},
      {"\xe2\x28\xa1",
       "decrypted content is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 0"},
      {"x\xe2\x82\x28",
       "decrypted content is not valid UTF-8: invalid utf-8 sequence of 2 bytes from index 1"},
      {"\xf0\x9f\x8e\x28",
       "decrypted content is not valid UTF-8: invalid utf-8 sequence of 3 bytes from index 0"},
      {"\xed\xa0\x80",
       "decrypted content is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xc0\x80", "decrypted content is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xf4\x90\x80\x80",
       "decrypted content is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xe0\x9f\x80",
       "decrypted content is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 0"},
  };
  for (const auto& [plain, message] : cases) {
    // Sealed anew with the right passphrase, so decryption succeeds and the error can only come
    // from the check of the decrypted text.
    EXPECT_EQ(error_of(seal(plain, public_, "correct horse")), kPrefix + message);
  }
  // Text, but no key: the key decoder's errors pass through.
  EXPECT_EQ(error_of(seal("caf\xc3\xa9", public_, "correct horse")),
            "invalid base64 in private key: Invalid symbol 169, offset 4.");
  // An empty text still has a 16-byte tag and therefore opens, unlike the empty ciphertext above.
  // It then decodes to 0 bytes, and the length check refuses it.
  EXPECT_EQ(error_of(seal("", public_, "correct horse")),
            "invalid Ed25519 key material in private key: expected 32 bytes, got 0");
  // 64 bytes are sound base64, so this gets past the decoding and is refused for its length alone:
  // a private key has to be exactly 32 bytes.
  EXPECT_EQ(error_of(seal(b64::encode(std::vector<std::uint8_t>(64, 3)), public_, "correct horse")),
            "invalid Ed25519 key material in private key: expected 32 bytes, got 64");
}

}  // namespace
