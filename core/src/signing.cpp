#include "tamsel/core/signing.hpp"

#include <fmt/format.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tamsel/core/base64.hpp"
#include "tamsel/core/canonical_json.hpp"
#include "tamsel/core/error.hpp"

namespace tamsel::core::signing {
namespace {

[[noreturn]] void fatal(const char* what) {
  std::fprintf(stderr, "fatal: %s\n", what);
  std::abort();
}

struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

MdCtx new_md_ctx() {
  MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx) fatal("out of memory creating a digest context");
  return ctx;
}

// The SHA-256 implementation, looked up once rather than by name for every digest.
const EVP_MD* sha256_method() {
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  if (md == nullptr) fatal("OpenSSL cannot provide SHA-256");
  return md;
}

void ensure_sodium() {
  static const bool ready = [] { return sodium_init() >= 0; }();
  if (!ready) fatal("the random source could not be initialised");
}

// Whether 32 bytes are the compressed form of a point of the Edwards curve: the low 255 bits are
// y (taken modulo p), and x exists when (y^2 - 1) / (d y^2 + 1) is a square modulo p. The
// denominator never vanishes because -1/d is not a square.
class CurveField {
 public:
  CurveField() {
    BN_CTX* ctx = BN_CTX_new();
    p_ = BN_new();
    d_ = BN_new();
    BIGNUM* num = BN_new();
    BIGNUM* den = BN_new();
    if (ctx == nullptr || p_ == nullptr || d_ == nullptr || num == nullptr || den == nullptr) {
      fatal("out of memory preparing curve constants");
    }
    // p = 2^255 - 19; d = -121665 / 121666 mod p.
    BN_set_word(p_, 0);
    BN_set_bit(p_, 255);
    BN_sub_word(p_, 19);
    BN_set_word(num, 121665);
    BN_sub(num, p_, num);
    BN_set_word(den, 121666);
    if (BN_mod_inverse(den, den, p_, ctx) == nullptr || !BN_mod_mul(d_, num, den, p_, ctx)) {
      fatal("could not prepare curve constants");
    }
    BN_free(num);
    BN_free(den);
    BN_CTX_free(ctx);
  }
  ~CurveField() {
    BN_free(p_);
    BN_free(d_);
  }
  CurveField(const CurveField&) = delete;
  CurveField& operator=(const CurveField&) = delete;

  [[nodiscard]] bool decodes(std::span<const std::uint8_t, kKeySize> bytes) const {
    std::uint8_t big_endian[kKeySize];
    std::reverse_copy(bytes.begin(), bytes.end(), big_endian);
    big_endian[0] &= 0x7F;  // the sign bit of x
    BN_CTX* ctx = BN_CTX_new();
    if (ctx == nullptr) fatal("out of memory decoding a public key");
    BN_CTX_start(ctx);
    BIGNUM* y = BN_CTX_get(ctx);
    BIGNUM* y2 = BN_CTX_get(ctx);
    BIGNUM* u = BN_CTX_get(ctx);
    BIGNUM* v = BN_CTX_get(ctx);
    BIGNUM* one = BN_CTX_get(ctx);
    if (v == nullptr || one == nullptr || BN_bin2bn(big_endian, kKeySize, y) == nullptr) {
      fatal("out of memory decoding a public key");
    }
    bool ok = BN_one(one) && BN_nnmod(y, y, p_, ctx) && BN_mod_sqr(y2, y, p_, ctx) &&
              BN_mod_sub(u, y2, one, p_, ctx) && BN_mod_mul(v, d_, y2, p_, ctx) &&
              BN_mod_add(v, v, one, p_, ctx) && BN_mod_mul(u, u, v, p_, ctx);
    if (!ok) fatal("arithmetic failure decoding a public key");
    // u * v is a square exactly when u / v is.
    const int symbol = BN_kronecker(u, p_, ctx);
    BN_CTX_end(ctx);
    BN_CTX_free(ctx);
    if (symbol == -2) fatal("arithmetic failure decoding a public key");
    return symbol != -1;
  }

 private:
  BIGNUM* p_ = nullptr;
  BIGNUM* d_ = nullptr;
};

const CurveField& curve_field() {
  static const CurveField field;
  return field;
}

constexpr char kHex[] = "0123456789abcdef";

std::string to_hex(const std::uint8_t* bytes, std::size_t n) {
  std::string out(2 * n, '\0');
  for (std::size_t i = 0; i < n; ++i) {
    out[2 * i] = kHex[bytes[i] >> 4];
    out[2 * i + 1] = kHex[bytes[i] & 0x0F];
  }
  return out;
}

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

void PkeyFree::operator()(evp_pkey_st* key) const {
  EVP_PKEY_free(key);
}

SigningKey SigningKey::from_seed(std::span<const std::uint8_t, kKeySize> seed) {
  SigningKey key;
  key.pkey_.reset(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
  if (!key.pkey_) fatal("could not build an Ed25519 signing key");
  std::size_t len = key.public_.size();
  if (EVP_PKEY_get_raw_public_key(key.pkey_.get(), key.public_.data(), &len) != 1 || len != kKeySize) {
    fatal("could not derive an Ed25519 public key");
  }
  return key;
}

std::string SigningKey::public_key_text() const {
  return base64::encode(public_);
}

SignatureBytes SigningKey::sign(std::span<const std::uint8_t> message) const {
  SignatureBytes sig{};
  std::size_t len = sig.size();
  MdCtx ctx = new_md_ctx();
  if (EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, pkey_.get()) != 1 ||
      EVP_DigestSign(ctx.get(), sig.data(), &len, message.data(), message.size()) != 1 ||
      len != kSignatureSize) {
    fatal("Ed25519 signing failed");
  }
  return sig;
}

Result<VerifyingKey> VerifyingKey::from_bytes(std::span<const std::uint8_t, kKeySize> bytes) {
  if (!curve_field().decodes(bytes)) return Error("signature error");
  VerifyingKey key;
  std::copy(bytes.begin(), bytes.end(), key.bytes_.begin());
  EVP_PKEY* raw = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes.data(), bytes.size());
  if (raw == nullptr) fatal("could not build an Ed25519 public key");
  key.pkey_ = std::shared_ptr<evp_pkey_st>(raw, PkeyFree{});
  return key;
}

bool VerifyingKey::verify(std::span<const std::uint8_t> message,
                          std::span<const std::uint8_t, kSignatureSize> signature) const {
  // The library's check: S must be below the group order, R is compared as bytes with the
  // encoding of [S]B - [k]A, and the key is used as decoded, small order included.
  //
  // Each thread keeps one verification context, set up for the key it checked last: a chain is
  // signed by one key for long stretches, and setting a context up costs about as much as a check.
  // The context holds a reference to its key, so that a key released and another made at the same
  // address is never mistaken for it.
  struct Reused {
    MdCtx ctx;
    std::shared_ptr<evp_pkey_st> key;
  };
  thread_local Reused reused;
  if (!reused.ctx || reused.key != pkey_) {
    if (!reused.ctx) {
      reused.ctx = new_md_ctx();
    } else if (EVP_MD_CTX_reset(reused.ctx.get()) != 1) {
      fatal("could not reset an Ed25519 verification");
    }
    reused.key.reset();
    if (EVP_DigestVerifyInit(reused.ctx.get(), nullptr, nullptr, nullptr, pkey_.get()) != 1) {
      fatal("could not start an Ed25519 verification");
    }
    reused.key = pkey_;
  }
  return EVP_DigestVerify(reused.ctx.get(), signature.data(), signature.size(), message.data(),
                          message.size()) == 1;
}

GeneratedKey generate_key() {
  ensure_sodium();
  SecretBytes seed(kKeySize);
  randombytes_buf(seed.data(), seed.size());
  const SigningKey key =
      SigningKey::from_seed(std::span<const std::uint8_t, kKeySize>(seed.data(), kKeySize));
  return GeneratedKey{base64::encode_secret(seed.span()), key.public_key_text()};
}

CoreResult<SigningKey> key_from_secret(std::string_view secret_key_text) {
  auto decoded = base64::decode_secret(secret_key_text);
  if (!decoded) return CoreError::invalid_base64("private key", decoded.error().message);
  const SecretBytes& seed = *decoded;
  if (seed.size() != kKeySize) {
    return CoreError::invalid_key_material("private key",
                                           fmt::format("expected 32 bytes, got {}", seed.size()));
  }
  return SigningKey::from_seed(std::span<const std::uint8_t, kKeySize>(seed.data(), kKeySize));
}

CoreResult<VerifyingKey> verifying_key(std::string_view public_key_text) {
  auto decoded = base64::decode(public_key_text);
  if (!decoded) return CoreError::invalid_base64("public key", decoded.error().message);
  if (decoded->size() != kKeySize) {
    return CoreError::invalid_key_material("public key",
                                           fmt::format("expected 32 bytes, got {}", decoded->size()));
  }
  auto key = VerifyingKey::from_bytes(std::span<const std::uint8_t, kKeySize>(decoded->data(), kKeySize));
  if (!key) return CoreError::invalid_key_material("public key", key.error().message);
  return std::move(key).value();
}

CoreResult<std::string> entry_hash(const LedgerEntry& entry) {
  // The signing text is written into a buffer each thread keeps, and hashed with a digest context
  // the thread keeps too: hashing an entry allocates nothing but the returned text. A buffer grown by
  // an unusually large entry is let go again.
  constexpr std::size_t kKeptBuffer = std::size_t{1} << 20;
  struct Reused {
    std::string text;
    MdCtx ctx;
  };
  thread_local Reused reused;
  reused.text.clear();
  canonical_json::append_entry_signing_text(reused.text, entry);
  if (!reused.ctx) reused.ctx = new_md_ctx();
  std::uint8_t digest[32];
  unsigned int len = 0;
  if (EVP_DigestInit_ex(reused.ctx.get(), sha256_method(), nullptr) != 1 ||
      EVP_DigestUpdate(reused.ctx.get(), reused.text.data(), reused.text.size()) != 1 ||
      EVP_DigestFinal_ex(reused.ctx.get(), digest, &len) != 1 || len != 32) {
    fatal("SHA-256 failed");
  }
  if (reused.text.capacity() > kKeptBuffer) std::string().swap(reused.text);
  return to_hex(digest, len);
}

std::string sign_hash(const SigningKey& key, std::string_view hash_text) {
  return base64::encode(key.sign(as_bytes(hash_text)));
}

bool verify_hash(const VerifyingKey& key, std::string_view hash_text, std::string_view signature_text) {
  if (signature_text.size() != 88) return false;
  std::uint8_t sig[base64::max_decoded_size(88)];
  std::size_t len = 0;
  if (base64::decode_into(signature_text, sig, len) || len != kSignatureSize) return false;
  return key.verify(as_bytes(hash_text), std::span<const std::uint8_t, kSignatureSize>(sig, kSignatureSize));
}

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
  std::uint8_t digest[32];
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &len, sha256_method(), nullptr) != 1 || len != 32) {
    fatal("SHA-256 failed");
  }
  return to_hex(digest, len);
}

std::string sha256_hex(std::string_view bytes) {
  return sha256_hex(as_bytes(bytes));
}

std::string pack_digest(std::span<const PackFileDigest> files) {
  std::vector<const PackFileDigest*> order;
  order.reserve(files.size());
  std::size_t total = 0;
  for (const auto& f : files) {
    order.push_back(&f);
    total += f.name.size() + f.sha256.size() + 2;
  }
  // std::string compares as unsigned bytes (char_traits<char>::lt), shorter prefix first.
  std::stable_sort(order.begin(), order.end(), [](const PackFileDigest* a, const PackFileDigest* b) {
    return std::string_view(a->name) < std::string_view(b->name);
  });
  std::string text;
  text.reserve(total);
  for (const auto* f : order) {
    text += f->name;
    text += '\n';
    text += f->sha256;
    text += '\n';
  }
  return sha256_hex(text);
}

PackSignature sign_pack(std::span<const PackFileDigest> files, const SigningKey& key) {
  PackSignature out;
  out.digest = pack_digest(files);
  out.signature = sign_hash(key, out.digest);
  return out;
}

}  // namespace tamsel::core::signing
