// Ed25519 identities of the ledger: key generation, decoding of stored key texts, signing of hash
// texts, signature checks, and the evidence-pack digest and signature.
//
// Every signature of the system is pure Ed25519 over the ASCII bytes of a 64-character lowercase
// hexadecimal SHA-256 text, never over the 32 digest bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tamsel/core/error.hpp"
#include "tamsel/core/ledger_entry.hpp"
#include "tamsel/core/result.hpp"
#include "tamsel/core/secret.hpp"

struct evp_pkey_st;  // OpenSSL's EVP_PKEY

namespace tamsel::core {

// One file of an evidence pack: its name relative to the pack folder and its SHA-256 as
// lowercase hexadecimal, both used exactly as given.
struct PackFileDigest {
  std::string name;
  std::string sha256;
  friend bool operator==(const PackFileDigest&, const PackFileDigest&) = default;
};

namespace signing {

inline constexpr std::size_t kKeySize = 32;
inline constexpr std::size_t kSignatureSize = 64;
using PublicKeyBytes = std::array<std::uint8_t, kKeySize>;
using SignatureBytes = std::array<std::uint8_t, kSignatureSize>;

struct PkeyFree {
  void operator()(evp_pkey_st* key) const;
};

// An Ed25519 signing key: the secret seed (held by the crypto library in memory it wipes on
// release) and the public key derived from it. Move-only.
class SigningKey {
 public:
  SigningKey(SigningKey&&) noexcept = default;
  SigningKey& operator=(SigningKey&&) noexcept = default;

  [[nodiscard]] const PublicKeyBytes& public_key() const { return public_; }
  // Standard base64 of the public key: 44 characters.
  [[nodiscard]] std::string public_key_text() const;
  // Pure Ed25519 signature of `message`.
  [[nodiscard]] SignatureBytes sign(std::span<const std::uint8_t> message) const;

  // Builds the key from a 32-byte seed (RFC 8032 key derivation).
  static SigningKey from_seed(std::span<const std::uint8_t, kKeySize> seed);

 private:
  SigningKey() = default;
  std::unique_ptr<evp_pkey_st, PkeyFree> pkey_;
  PublicKeyBytes public_{};
};

// An Ed25519 public key as stored (its 32 bytes, hashed exactly as given) with the library's
// decoded form of it. Cheap to copy; safe to use from several threads at once.
class VerifyingKey {
 public:
  [[nodiscard]] const PublicKeyBytes& bytes() const { return bytes_; }

  // The cofactorless check with a canonical S: S below the group order, k = SHA-512(R || A || M)
  // reduced, and the encoding of [S]B - [k]A equal to the 32 bytes of R. Points of small order
  // are not refused and R is never decoded.
  [[nodiscard]] bool verify(std::span<const std::uint8_t> message,
                            std::span<const std::uint8_t, kSignatureSize> signature) const;

  // Decodes 32 bytes as a compressed Edwards point; the error message is "signature error" when
  // they encode none. A y coordinate of p or more, a sign bit on x = 0 and small order all pass.
  static Result<VerifyingKey> from_bytes(std::span<const std::uint8_t, kKeySize> bytes);

 private:
  VerifyingKey() = default;
  PublicKeyBytes bytes_{};
  std::shared_ptr<evp_pkey_st> pkey_;
};

// The two texts of a new key. The secret key text wipes itself when released.
struct GeneratedKey {
  SecretText secret_key;
  std::string public_key;
};

// A new key from the OS random source: secret key text (standard base64 of the 32-byte seed,
// 44 characters) and public key text (44 characters).
[[nodiscard]] GeneratedKey generate_key();

// The entry hash: SHA-256 of the entry's canonical signing form (its value tree without
// `entry_hash` and `signature`), as 64 lowercase hexadecimal characters. The values of those two
// fields play no part. The only failure is the canonical writer's (kind Serialize).
[[nodiscard]] CoreResult<std::string> entry_hash(const LedgerEntry& entry);

// Decodes a secret key text. Errors: invalid base64 / invalid key material, context "private key".
[[nodiscard]] CoreResult<SigningKey> key_from_secret(std::string_view secret_key_text);

// Decodes a public key text. Errors: invalid base64 / invalid key material, context "public key";
// 32 bytes that encode no curve point give "signature error".
[[nodiscard]] CoreResult<VerifyingKey> verifying_key(std::string_view public_key_text);

// Signs a hash text (64 lowercase hex characters): Ed25519 over its 64 ASCII bytes, as standard
// base64 (88 characters).
[[nodiscard]] std::string sign_hash(const SigningKey& key, std::string_view hash_text);

// Checks a signature text made by `sign_hash`. False for a text that does not decode to 64 bytes.
[[nodiscard]] bool verify_hash(const VerifyingKey& key, std::string_view hash_text,
                               std::string_view signature_text);

// SHA-256 of `bytes` as 64 lowercase hexadecimal characters.
[[nodiscard]] std::string sha256_hex(std::span<const std::uint8_t> bytes);
[[nodiscard]] std::string sha256_hex(std::string_view bytes);

// The pack digest: the pairs ordered by the bytes of their names (stable for equal names), each
// written as name, "\n", hash text, "\n", and the SHA-256 of all of it as lowercase hex.
[[nodiscard]] std::string pack_digest(std::span<const PackFileDigest> files);

struct PackSignature {
  std::string digest;     // 64 lowercase hexadecimal characters
  std::string signature;  // standard base64, 88 characters
};

// Digests the pack's files and signs the digest text.
[[nodiscard]] PackSignature sign_pack(std::span<const PackFileDigest> files, const SigningKey& key);

}  // namespace signing
}  // namespace tamsel::core
