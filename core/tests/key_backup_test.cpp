#include "tamsel/core/key_backup.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>

namespace key_backup = tamsel::core::key_backup;

namespace {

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
    auto key = key_backup::derive_key(c.passphrase, "argon2id", c.salt, c.memory, c.iterations, c.lanes);
    ASSERT_TRUE(key.ok()) << key.error().message;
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
    auto key = key_backup::derive_key("pass", c.algorithm, c.salt, c.memory, c.iterations, c.lanes);
    ASSERT_FALSE(key.ok()) << c.error;
    EXPECT_EQ(key.error().message, c.error);
  }
}

TEST(KeyBackupDerive, AssociatedDataJoinsTheIdsWithAZeroByte) {
  const auto ad = key_backup::associated_data("c-1", "w");
  EXPECT_EQ(ad, (std::vector<std::uint8_t>{'c', '-', '1', 0, 'w'}));
  EXPECT_EQ(key_backup::associated_data("", "").size(), 1u);
}

}  // namespace
