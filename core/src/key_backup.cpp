/*
 * Turns a passphrase-protected key backup back into a private key and puts it into the OS
 * credential store. restore_key is the outer step: it matches the backup file to the project's
 * manifest, has open_backup decrypt it, compares the key with the manifest's contributor and only
 * then touches the store. open_backup gets its file key from derive_key and ties the ciphertext to
 * the contributor and work ids through associated_data. A failed check returns an error before
 * anything is written to the store.
 */
#include "tamsel/core/key_backup.hpp"

#include <argon2.h>
#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <thread>

#include "tamsel/core/base64.hpp"
#include "tamsel/core/error.hpp"
#include "tamsel/core/fsutil.hpp"
#include "tamsel/core/keystore.hpp"
#include "tamsel/core/signing.hpp"
#include "tamsel/core/store.hpp"

namespace tamsel::core::key_backup {
namespace {

constexpr const char* kContext = "key backup";
constexpr std::uint32_t kMaxLanes = 0xFFFFFF;

CoreError bad_parameters(std::string_view what) {
  return CoreError::invalid_key_material(kContext, fmt::format("invalid Argon2 parameters: {}", what));
}

// The first cost that the derivation cannot or will not run with.
std::optional<std::string_view> cost_fault(std::uint32_t memory_kib, std::uint32_t iterations,
                                           std::uint32_t parallelism) {
  // Argon2 needs 8 KiB for each lane: with 4 lanes, 31 KiB fails and 32 KiB is enough. The product
  // is taken in 64 bits because 8 * 0x20000000 would wrap to 0 in 32 bits and let the value pass.
  if (memory_kib < 8 || std::uint64_t{memory_kib} < 8 * std::uint64_t{parallelism})
    return "memory cost is too small";
  if (iterations == 0) return "time cost is too small";
  if (parallelism == 0) return "not enough threads";
  if (parallelism > kMaxLanes) return "too many threads";
  // Far above what the back-up operation writes.
  if (memory_kib > kMaxMemoryKib) return "memory cost is too large";
  // The costs come from the backup file, so without these ceilings the file would decide how long
  // a derivation runs.
  if (iterations > kMaxIterations) return "time cost is too large";
  if (parallelism > kMaxParallelism) return "too many threads";
  return std::nullopt;
}

std::string argon2_fault(int code) {
  switch (code) {
    case ARGON2_SALT_TOO_SHORT:
      return "salt is too short";
    case ARGON2_PWD_TOO_LONG:
      return "password is too long";
    case ARGON2_MEMORY_ALLOCATION_ERROR:
      return "memory allocation error";
    default:
      return argon2_error_message(code);
  }
}

// The first fault of a byte string that is not UTF-8, described as "invalid utf-8 sequence of
// {n} bytes from index {i}" (n being the length of the bad sequence by the maximal-subpart rule)
// or, for a sequence cut off by the end, "incomplete utf-8 byte sequence from index {i}".
std::optional<std::string> utf8_fault(std::span<const std::uint8_t> b) {
  const std::size_t n = b.size();
  std::size_t i = 0;
  auto invalid = [](std::size_t len, std::size_t at) {
    return fmt::format("invalid utf-8 sequence of {} bytes from index {}", len, at);
  };
  auto incomplete = [](std::size_t at) {
    return fmt::format("incomplete utf-8 byte sequence from index {}", at);
  };
  auto continuation = [](std::uint8_t c) { return (c & 0xC0) == 0x80; };
  while (i < n) {
    const std::uint8_t first = b[i];
    if (first < 0x80) {
      ++i;
      continue;
    }
    std::size_t width = 0;
    // C0 and C1 could only start overlong forms and F5 to FF would go beyond U+10FFFF, so they end
    // in the last branch, as does a stray continuation byte.
    if (first >= 0xC2 && first <= 0xDF) {
      width = 2;
    } else if (first >= 0xE0 && first <= 0xEF) {
      width = 3;
    } else if (first >= 0xF0 && first <= 0xF4) {
      width = 4;
    } else {
      return invalid(1, i);
    }
    if (i + 1 >= n) return incomplete(i);
    const std::uint8_t second = b[i + 1];
    bool second_ok = false;
    switch (width) {
      case 2:
        second_ok = continuation(second);
        break;
      case 3:
        // After E0, a second byte below A0 would be an overlong form; after ED, one above 9F would
        // encode a surrogate.
        second_ok = first == 0xE0   ? (second >= 0xA0 && second <= 0xBF)
                    : first == 0xED ? (second >= 0x80 && second <= 0x9F)
                                    : continuation(second);
        break;
      default:
        // After F0, a second byte below 90 would be overlong; after F4, one above 8F would go
        // beyond U+10FFFF.
        second_ok = first == 0xF0   ? (second >= 0x90 && second <= 0xBF)
                    : first == 0xF4 ? (second >= 0x80 && second <= 0x8F)
                                    : continuation(second);
    }
    if (!second_ok) return invalid(1, i);
    // k is the number of good bytes so far and so the length reported: E2 82 41 gives 2 bytes from
    // index 0, while E2 82 at the end of the input is incomplete.
    for (std::size_t k = 2; k < width; ++k) {
      if (i + k >= n) return incomplete(i);
      if (!continuation(b[i + k])) return invalid(k, i);
    }
    i += width;
  }
  return std::nullopt;
}

}  // namespace

// Runs Argon2id over the passphrase with the salt and costs recorded in the backup. The key must
// come out as it was when the backup was sealed, so what enters the hash is taken from `kdf` or
// fixed here. Algorithm, salt text and costs are checked in that order before the memory-hard work
// starts.
CoreResult<SecretBytes> derive_key(std::string_view passphrase, const KdfParams& kdf) {
  const std::string& algorithm = kdf.algorithm;
  const std::string& salt_text = kdf.salt;
  const std::uint32_t memory_kib = kdf.memory_kib;
  const std::uint32_t iterations = kdf.iterations;
  const std::uint32_t parallelism = kdf.parallelism;
  if (algorithm != "argon2id") {
    return CoreError::invalid_key_material(kContext, fmt::format("unsupported KDF algorithm {}", algorithm));
  }
  auto salt = base64::decode(salt_text);
  if (!salt) return CoreError::invalid_base64("key backup salt", salt.error().message);
  if (auto fault = cost_fault(memory_kib, iterations, parallelism)) return bad_parameters(*fault);

  SecretBytes key(kFileKeySize);
  auto fail = [](int code) {
    return CoreError::invalid_key_material(kContext,
                                           fmt::format("key derivation failed: {}", argon2_fault(code)));
  };
  // The context's length fields are 32 bits wide; a longer input would be cut by the casts below
  // and hashed as a different one.
  if (passphrase.size() > std::numeric_limits<std::uint32_t>::max()) return fail(ARGON2_PWD_TOO_LONG);
  if (salt->size() > std::numeric_limits<std::uint32_t>::max()) return fail(ARGON2_SALT_TOO_LONG);

  // The result does not depend on the number of threads; a handful is enough.
  const std::uint32_t hardware = std::max(1u, std::thread::hardware_concurrency());
  argon2_context ctx{};
  ctx.out = key.data();
  ctx.outlen = static_cast<std::uint32_t>(key.size());
  // The library only reads the passphrase (no clearing flag is set).
  ctx.pwd = reinterpret_cast<std::uint8_t*>(const_cast<char*>(passphrase.data()));
  ctx.pwdlen = static_cast<std::uint32_t>(passphrase.size());
  ctx.salt = salt->empty() ? nullptr : salt->data();
  ctx.saltlen = static_cast<std::uint32_t>(salt->size());
  ctx.t_cost = iterations;
  ctx.m_cost = memory_kib;
  // Lanes are part of the hash and must equal the recorded value, while threads only share out the
  // work: parallelism 4 on 2 cores runs 4 lanes on 2 threads.
  ctx.lanes = parallelism;
  ctx.threads = std::min({parallelism, hardware, 8u});
  // KdfParams has no field for the Argon2 version, so another value here would give another key
  // and existing backups would no longer open.
  ctx.version = ARGON2_VERSION_13;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  const int rc = argon2_ctx(&ctx, Argon2_id);
  if (rc != ARGON2_OK) return fail(rc);  // `key` is wiped on release
  return key;
}

// The zero byte keeps the ids apart: "ab" and "c" would otherwise give the same bytes as "a" and
// "bc". The tag covers these bytes, so a changed id makes decryption fail just as a wrong
// passphrase does.
std::vector<std::uint8_t> associated_data(std::string_view contributor_id, std::string_view work_id) {
  std::vector<std::uint8_t> out;
  out.reserve(contributor_id.size() + 1 + work_id.size());
  out.insert(out.end(), contributor_id.begin(), contributor_id.end());
  out.push_back(0);
  out.insert(out.end(), work_id.begin(), work_id.end());
  return out;
}

// Returns the private key's text once it has been decrypted, decoded and compared with the public
// key in the same file. Whether the key fits the project is left to restore_key. The format is
// checked first, so a foreign file is turned away before the costly derivation.
CoreResult<SecretText> open_backup(const KeyBackupFile& backup, std::string_view passphrase) {
  if (backup.format != KeyBackupFile::kFormat) {
    return CoreError::invalid_key_material(
        kContext, fmt::format("not a tamsel key backup file (format = {})", backup.format));
  }
  auto file_key = derive_key(passphrase, backup.kdf);
  if (!file_key) return std::move(file_key).error();

  auto nonce = base64::decode(backup.nonce);
  if (!nonce) return CoreError::invalid_base64("key backup nonce", nonce.error().message);
  // libsodium is given a pointer to the nonce but no length, so the size must be settled here.
  if (nonce->size() != kNonceSize) {
    return CoreError::invalid_key_material(
        kContext, fmt::format("expected a {}-byte nonce, got {}", kNonceSize, nonce->size()));
  }
  auto sealed = base64::decode(backup.ciphertext);
  if (!sealed) return CoreError::invalid_base64("key backup ciphertext", sealed.error().message);
  const std::vector<std::uint8_t> ad = associated_data(backup.contributor_id, backup.work_id);

  auto cannot_open = [] {
    return CoreError::invalid_key_material(
        kContext,
        "couldn't open this backup \xe2\x80\x94 wrong passphrase, or the file is "
        "corrupted");
  };
  // Below the tag size, the subtraction in the next statement would wrap to a huge buffer size.
  if (sealed->size() < kTagSize) return cannot_open();
  // With exactly kTagSize bytes the plaintext is empty. The buffer still gets one byte, and shrink
  // later cuts it back to plain_size, here 0.
  SecretBytes plain(std::max<std::size_t>(1, sealed->size() - kTagSize));
  unsigned long long plain_size = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &plain_size, nullptr, sealed->data(),
                                                 sealed->size(), ad.data(), ad.size(), nonce->data(),
                                                 file_key->data()) != 0) {
    return cannot_open();
  }
  file_key->clear();
  plain.shrink(static_cast<std::size_t>(plain_size));
  if (auto fault = utf8_fault(plain.span())) {
    return CoreError::invalid_key_material(kContext,
                                           fmt::format("decrypted content is not valid UTF-8: {}", *fault));
  }
  SecretText text(std::move(plain));

  auto key = signing::key_from_secret(text.view());
  if (!key) return std::move(key).error();
  // public_key is not part of the associated data, so a successful decryption says nothing about
  // it; it is compared with the public half of the decrypted key instead.
  auto recorded = signing::verifying_key(backup.public_key);
  if (!recorded) return std::move(recorded).error();
  if (recorded->bytes() != key->public_key()) {
    return CoreError::invalid_key_material(kContext,
                                           "decrypted key does not match the public key recorded in this "
                                           "backup file (the file may be corrupted)");
  }
  return text;
}

// The backup's ids are compared with the manifest before open_backup runs, so a wrong file is
// reported without a key derivation. On success the store holds the key, and already_present tells
// whether it did so before the call.
Result<RestoreOutcome> restore_key(CredentialStore& credentials, const std::filesystem::path& project_folder,
                                   const std::filesystem::path& backup_file, std::string_view passphrase) {
  TAMSEL_TRY_ASSIGN(project, store::open_project(project_folder));

  auto text = fsutil::read_text_file(backup_file, fsutil::kSmallFileLimit);
  if (!text.ok()) {
    return Error(fmt::format("failed to read {}", display_path(backup_file)), {text.error().source.text()});
  }
  auto backup = KeyBackupFile::deserialize(*text);
  if (!backup.ok()) {
    return std::move(backup)
        .context(fmt::format("{} is not a valid key backup file", display_path(backup_file)))
        .error();
  }
  const WorkManifest& manifest = project.manifest;
  if (backup->work_id != manifest.work_id) {
    return Error(
        fmt::format("this backup is for a different project (work_id {}), not {} (work_id {}) \xE2\x80\x94 "
                    "run restore-key from "
                    "inside the project folder this backup was made for",
                    backup->work_id, display_path(project_folder), manifest.work_id));
  }
  const Contributor* contributor = nullptr;
  for (const auto& c : manifest.contributors) {
    if (c.contributor_id == backup->contributor_id) {
      contributor = &c;
      break;
    }
  }
  if (contributor == nullptr) {
    return Error(
        fmt::format("this backup's identity ({}) isn't recorded in this project's history \xE2\x80\x94 it "
                    "may be a stale backup "
                    "from before a key rotation or recovery",
                    backup->contributor_id));
  }

  auto secret = open_backup(*backup, passphrase);
  if (!secret.ok()) return secret.error().to_error();
  {
    // open_backup compared the key only with the file's own public key. A backup that agrees with
    // itself but holds another key than the manifest records stops here. The block also ends the
    // life of the decoded key before the store is used.
    auto key = signing::key_from_secret(secret->view());
    if (!key.ok()) return key.error().to_error();
    auto recorded = signing::verifying_key(contributor->public_key);
    if (!recorded.ok()) return recorded.error().to_error();
    if (key->public_key() != recorded->bytes()) {
      return Error(fmt::format(
          "this backup's key does not match the signing identity recorded for {} in this project's history "
          "\xE2\x80\x94 refusing to restore it. This usually means the wrong backup file was chosen.",
          contributor->display_name));
    }
  }

  RestoreOutcome out{contributor->contributor_id, contributor->display_name, false};
  SecretText stored;
  const CredentialStatus looked = credentials.load(keystore::credential_name(out.contributor_id), stored);
  // A program given no credential store has nothing to check against or to write into.
  if (looked.failure == CredentialFailure::NoStore) return Error(looked.text);
  // Restoring the same key twice succeeds without a second write; a different stored key is an
  // error.
  if (looked.ok()) {
    if (!stored.equals(secret->view())) {
      return Error(
          fmt::format("OS secure storage already has a *different* key stored for contributor {} "
                      "\xE2\x80\x94 this should never "
                      "happen (each contributor_id is only ever assigned one key), so refusing to overwrite "
                      "it. If this key is "
                      "known to be wrong, remove it from OS secure storage manually first.",
                      out.contributor_id));
    }
    out.already_present = true;
    return out;
  }
  // Only a credential the store reports as missing is written: a store that cannot be read (locked,
  // unreachable, holding undecodable data) might hold a different key, which must never be replaced.
  if (looked.failure != CredentialFailure::NotFound) {
    return Error(
        fmt::format("could not check OS secure storage for a key already stored for contributor {}, so "
                    "refusing to write one",
                    out.contributor_id),
        {looked.text});
  }
  if (auto put = keystore::store_key(credentials, out.contributor_id, secret->view()); !put.ok()) {
    return std::move(put).context("failed to store the restored private key in OS secure storage").error();
  }
  return out;
}

}  // namespace tamsel::core::key_backup
