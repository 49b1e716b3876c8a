#include "tamsel/core/signing.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "tamsel/core/base64.hpp"

namespace signing = tamsel::core::signing;
namespace b64 = tamsel::core::base64;
using tamsel::core::PackFileDigest;

namespace {

using Bytes32 = std::array<std::uint8_t, 32>;
using Bytes64 = std::array<std::uint8_t, 64>;

std::vector<std::uint8_t> from_hex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

Bytes32 hex32(std::string_view hex) {
  Bytes32 out{};
  auto v = from_hex(hex);
  std::copy(v.begin(), v.end(), out.begin());
  return out;
}

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

signing::VerifyingKey key_of(const Bytes32& bytes) {
  auto key = signing::VerifyingKey::from_bytes(bytes);
  EXPECT_TRUE(key.ok()) << key.error().message;
  return *key;
}

Bytes64 signature_of(const Bytes32& r, const Bytes32& s) {
  Bytes64 sig{};
  std::copy(r.begin(), r.end(), sig.begin());
  std::copy(s.begin(), s.end(), sig.begin() + 32);
  return sig;
}

// Group order L, little-endian.
const Bytes32 kOrder = hex32("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
// The neutral element (0, 1), and the same point written with y = p + 1.
const Bytes32 kIdentity = hex32("0100000000000000000000000000000000000000000000000000000000000000");
const Bytes32 kIdentityYPlusP = hex32("eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
// A point of order 8.
const Bytes32 kOrder8 = hex32("c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a");

// k = SHA-512(R || A || M) reduced modulo L.
Bytes32 challenge(const Bytes32& r, const Bytes32& a, std::span<const std::uint8_t> m) {
  crypto_hash_sha512_state st;
  crypto_hash_sha512_init(&st);
  crypto_hash_sha512_update(&st, r.data(), r.size());
  crypto_hash_sha512_update(&st, a.data(), a.size());
  crypto_hash_sha512_update(&st, m.data(), m.size());
  std::uint8_t h[64];
  crypto_hash_sha512_final(&st, h);
  Bytes32 k{};
  crypto_core_ed25519_scalar_reduce(k.data(), h);
  return k;
}

Bytes32 add_le(const Bytes32& a, const Bytes32& b) {
  Bytes32 out{};
  unsigned carry = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    const unsigned v = a[i] + b[i] + carry;
    out[i] = static_cast<std::uint8_t>(v);
    carry = v >> 8;
  }
  return out;
}

class SigningTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_GE(sodium_init(), 0); }
};

TEST_F(SigningTest, SignsAndVerifiesTheRfc8032Example) {
  const auto seed = hex32("4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb");
  const auto key = signing::key_from_secret(b64::encode(seed));
  ASSERT_TRUE(key.ok());
  EXPECT_EQ(key->public_key(), hex32("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c"));
  const std::uint8_t message[] = {0x72};
  const auto sig = key->sign(message);
  const auto expected = from_hex(
      "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
      "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00");
  EXPECT_TRUE(std::equal(sig.begin(), sig.end(), expected.begin()));
  EXPECT_TRUE(key_of(key->public_key()).verify(message, sig));
}

TEST_F(SigningTest, GeneratedKeyDecodesToItsPublicKey) {
  const auto generated = signing::generate_key();
  EXPECT_EQ(generated.secret_key.size(), 44u);
  EXPECT_EQ(generated.secret_key.view().back(), '=');
  EXPECT_EQ(generated.public_key.size(), 44u);
  const auto key = signing::key_from_secret(generated.secret_key.view());
  ASSERT_TRUE(key.ok());
  EXPECT_EQ(key->public_key_text(), generated.public_key);
  const auto other = signing::generate_key();
  EXPECT_NE(other.public_key, generated.public_key);
}

TEST_F(SigningTest, SignsTheHexTextNotTheDigestBytes) {
  const auto generated = signing::generate_key();
  const auto key = signing::key_from_secret(generated.secret_key.view()).value();
  const auto verifier = signing::verifying_key(generated.public_key).value();
  const std::string hash = signing::sha256_hex(std::string_view("entry"));
  const std::string sig_text = signing::sign_hash(key, hash);
  EXPECT_EQ(sig_text.size(), 88u);
  EXPECT_EQ(sig_text.substr(86), "==");
  EXPECT_TRUE(signing::verify_hash(verifier, hash, sig_text));

  const auto raw = from_hex(hash);
  const auto sig = *b64::decode(sig_text);
  EXPECT_FALSE(verifier.verify(raw, std::span<const std::uint8_t, 64>(sig.data(), 64)));
  const auto raw_sig = key.sign(raw);
  EXPECT_TRUE(verifier.verify(raw, raw_sig));
  EXPECT_FALSE(signing::verify_hash(verifier, hash, b64::encode(raw_sig)));
}

TEST_F(SigningTest, SecretKeyDecodingErrors) {
  const auto generated = signing::generate_key();
  const std::string text(generated.secret_key.view());
  std::vector<std::uint8_t> sixty_four(64, 7);
  std::string url_safe =
      b64::encode(hex32("fbff00000000000000000000000000000000000000000000000000000000fbff"));
  for (auto& c : url_safe) c = c == '+' ? '-' : c == '/' ? '_' : c;
  const std::pair<std::string, std::string> cases[] = {
      {text.substr(0, 43), "invalid base64 in private key: Invalid padding"},
      {b64::encode(sixty_four), "invalid Ed25519 key material in private key: expected 32 bytes, got 64"},
      {"", "invalid Ed25519 key material in private key: expected 32 bytes, got 0"},
      {url_safe, "invalid base64 in private key: Invalid symbol 45, offset 0."},
  };
  for (const auto& [input, message] : cases) {
    auto key = signing::key_from_secret(input);
    ASSERT_FALSE(key.ok()) << input;
    EXPECT_EQ(key.error().fmt(), message);
    EXPECT_FALSE(key.error().cause().has_value());
  }
}

TEST_F(SigningTest, PublicKeyDecoding) {
  // y = 2 gives no square root: no point.
  const auto not_a_point = b64::encode(hex32("02"));
  auto refused = signing::verifying_key(not_a_point);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().fmt(), "invalid Ed25519 key material in public key: signature error");

  std::vector<std::uint8_t> short_key(31, 1);
  auto too_short = signing::verifying_key(b64::encode(short_key));
  ASSERT_FALSE(too_short.ok());
  EXPECT_EQ(too_short.error().fmt(), "invalid Ed25519 key material in public key: expected 32 bytes, got 31");

  auto bad_text = signing::verifying_key("AAAA AAAA");
  ASSERT_FALSE(bad_text.ok());
  EXPECT_EQ(bad_text.error().fmt(), "invalid base64 in public key: Invalid symbol 32, offset 4.");

  // Accepted without further tests: all zero (a point of small order), the identity with the
  // sign bit set, y written as p + 1, and a point of order 8.
  for (const Bytes32& bytes :
       {hex32(""), hex32("0100000000000000000000000000000000000000000000000000000000000080"), kIdentityYPlusP,
        kOrder8}) {
    auto key = signing::verifying_key(b64::encode(bytes));
    ASSERT_TRUE(key.ok()) << b64::encode(bytes) << ": " << key.error().fmt();
    EXPECT_EQ(key->bytes(), bytes);
  }
}

// The verification rule on hand-made signatures.
TEST_F(SigningTest, IdentityKeyWithIdentityRAndZeroSVerifiesAnyMessage) {
  const auto identity = key_of(kIdentity);
  const auto sig = signature_of(kIdentity, Bytes32{});
  for (std::string_view message :
       {"", "any message", "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"}) {
    EXPECT_TRUE(identity.verify(bytes_of(message), sig)) << message;
  }
  // The same point with y written as p + 1 is accepted as a key and still verifies (k hashes the
  // stored bytes, the point arithmetic uses y mod p) ...
  EXPECT_TRUE(key_of(kIdentityYPlusP).verify(bytes_of("any message"), sig));
  // ... and so does the identity with the sign bit of x set.
  EXPECT_TRUE(key_of(hex32("0100000000000000000000000000000000000000000000000000000000000080"))
                  .verify(bytes_of("any message"), sig));
  // R is compared as bytes: the identity written with y = p + 1 as R does not match.
  EXPECT_FALSE(identity.verify(bytes_of("any message"), signature_of(kIdentityYPlusP, Bytes32{})));
}

TEST_F(SigningTest, NonCanonicalSIsRefused) {
  const auto generated = signing::generate_key();
  const auto key = signing::key_from_secret(generated.secret_key.view()).value();
  const auto verifier = key_of(key.public_key());
  const auto sig = key.sign(bytes_of("take"));
  ASSERT_TRUE(verifier.verify(bytes_of("take"), sig));
  Bytes32 r{}, s{};
  std::copy(sig.begin(), sig.begin() + 32, r.begin());
  std::copy(sig.begin() + 32, sig.end(), s.begin());
  // S + L is the same scalar modulo L but not canonical.
  EXPECT_FALSE(verifier.verify(bytes_of("take"), signature_of(r, add_le(s, kOrder))));
  // S = L itself (equal to 0 modulo L) with the identity key, which S = 0 satisfies.
  EXPECT_FALSE(key_of(kIdentity).verify(bytes_of("x"), signature_of(kIdentity, kOrder)));
  // Top bit of S set.
  Bytes32 high = s;
  high[31] |= 0x80;
  EXPECT_FALSE(verifier.verify(bytes_of("take"), signature_of(r, high)));
}

// Builds (R, S) with R = rB + t and S = r + k a for a key a; verification is cofactorless, so a
// torsion part in R that the cofactored equation would absorb makes the signature fail.
TEST_F(SigningTest, CofactoredOnlySignatureIsRefused) {
  Bytes32 a{}, r{};
  crypto_core_ed25519_scalar_random(a.data());
  crypto_core_ed25519_scalar_random(r.data());
  Bytes32 big_a{}, rb{}, big_r{};
  ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(big_a.data(), a.data()), 0);
  ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(rb.data(), r.data()), 0);
  ASSERT_EQ(crypto_core_ed25519_add(big_r.data(), rb.data(), kOrder8.data()), 0);
  const auto message = bytes_of("mixed");
  const Bytes32 k = challenge(big_r, big_a, message);
  Bytes32 ka{}, s{};
  crypto_core_ed25519_scalar_mul(ka.data(), k.data(), a.data());
  crypto_core_ed25519_scalar_add(s.data(), r.data(), ka.data());
  EXPECT_FALSE(key_of(big_a).verify(message, signature_of(big_r, s)));
  // Control: without the torsion part the same construction verifies.
  const Bytes32 k0 = challenge(rb, big_a, message);
  crypto_core_ed25519_scalar_mul(ka.data(), k0.data(), a.data());
  crypto_core_ed25519_scalar_add(s.data(), r.data(), ka.data());
  EXPECT_TRUE(key_of(big_a).verify(message, signature_of(rb, s)));
}

// A key with a small-order component (A = aB + T, T of order 8) is used as it is: a signature
// whose k is a multiple of 8 makes [k]T vanish and verifies.
TEST_F(SigningTest, MixedOrderKeyIsNotRefused) {
  Bytes32 check = kOrder8;
  for (int i = 1; i < 8; ++i)
    ASSERT_EQ(crypto_core_ed25519_add(check.data(), check.data(), kOrder8.data()), 0);
  ASSERT_EQ(check, kIdentity) << "the torsion point must have order 8";

  Bytes32 a{}, ab{}, big_a{};
  crypto_core_ed25519_scalar_random(a.data());
  ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(ab.data(), a.data()), 0);
  ASSERT_EQ(crypto_core_ed25519_add(big_a.data(), ab.data(), kOrder8.data()), 0);
  const auto verifier = key_of(big_a);
  const auto message = bytes_of("small order is not refused");
  int verified = 0;
  for (int attempt = 0; attempt < 200 && verified < 2; ++attempt) {
    Bytes32 r{}, big_r{};
    crypto_core_ed25519_scalar_random(r.data());
    ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(big_r.data(), r.data()), 0);
    const Bytes32 k = challenge(big_r, big_a, message);
    Bytes32 ka{}, s{};
    crypto_core_ed25519_scalar_mul(ka.data(), k.data(), a.data());
    crypto_core_ed25519_scalar_add(s.data(), r.data(), ka.data());
    const bool ok = verifier.verify(message, signature_of(big_r, s));
    EXPECT_EQ(ok, (k[0] & 7) == 0);
    if (ok) ++verified;
  }
  EXPECT_EQ(verified, 2);
}

TEST_F(SigningTest, PackDigestOrdersNamesByBytesAndKeepsEqualNamesInOrder) {
  const std::string h1(64, 'a'), h2(64, 'b'), h3(64, 'c');
  // Empty list: the digest of empty input.
  EXPECT_EQ(signing::pack_digest({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // One pair: name, newline, hash, newline (71 bytes for a.txt).
  const std::vector<PackFileDigest> one = {{"a.txt", h1}};
  EXPECT_EQ(signing::pack_digest(one), signing::sha256_hex("a.txt\n" + h1 + "\n"));
  // Byte order: capitals first, a prefix before its extension, and bytes above 0x7F last.
  const std::vector<PackFileDigest> mixed = {
      {"ledger.json.bak", h1}, {"\xc3\xa9t\xc3\xa9.wav", h2}, {"ledger.json", h3}, {"Mix.wav", h1}};
  const std::string expected_text = "Mix.wav\n" + h1 + "\nledger.json\n" + h3 + "\nledger.json.bak\n" + h1 +
                                    "\n\xc3\xa9t\xc3\xa9.wav\n" + h2 + "\n";
  EXPECT_EQ(signing::pack_digest(mixed), signing::sha256_hex(expected_text));
  std::vector<PackFileDigest> reordered = {mixed[2], mixed[0], mixed[3], mixed[1]};
  EXPECT_EQ(signing::pack_digest(reordered), signing::pack_digest(mixed));
  // Equal names keep the caller's order.
  const std::vector<PackFileDigest> same = {{"x", h1}, {"x", h2}};
  const std::vector<PackFileDigest> swapped = {{"x", h2}, {"x", h1}};
  EXPECT_EQ(signing::pack_digest(same), signing::sha256_hex("x\n" + h1 + "\nx\n" + h2 + "\n"));
  EXPECT_NE(signing::pack_digest(same), signing::pack_digest(swapped));
}

TEST_F(SigningTest, PackSignatureVerifiesOverTheDigestText) {
  const auto generated = signing::generate_key();
  const auto key = signing::key_from_secret(generated.secret_key.view()).value();
  const auto verifier = signing::verifying_key(generated.public_key).value();
  const std::vector<PackFileDigest> files = {{"ledger.json", std::string(64, '1')},
                                             {"Mix.wav", std::string(64, '2')}};
  const auto packed = signing::sign_pack(files, key);
  EXPECT_EQ(packed.digest, signing::pack_digest(files));
  EXPECT_EQ(files[0].name, "ledger.json");  // the caller's list keeps its order
  EXPECT_TRUE(signing::verify_hash(verifier, packed.digest, packed.signature));
  const auto sig = *b64::decode(packed.signature);
  EXPECT_FALSE(verifier.verify(from_hex(packed.digest), std::span<const std::uint8_t, 64>(sig.data(), 64)));
  const auto empty = signing::sign_pack({}, key);
  EXPECT_TRUE(signing::verify_hash(verifier, empty.digest, empty.signature));
}

}  // namespace
