#include "tamsel/core/key_backup.hpp"

#include <argon2.h>
#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <thread>

#include "key_errors.hpp"
#include "tamsel/core/base64.hpp"

namespace tamsel::core::key_backup {
namespace {

constexpr std::string_view kContext = "key backup";
constexpr std::uint32_t kMaxLanes = 0xFFFFFF;

Error bad_parameters(std::string_view what) {
  return detail::invalid_key_material(kContext, fmt::format("invalid Argon2 parameters: {}", what));
}

// The first cost that the derivation cannot or will not run with.
std::optional<std::string_view> cost_fault(std::uint32_t memory_kib, std::uint32_t iterations,
                                           std::uint32_t parallelism) {
  if (memory_kib < 8 || std::uint64_t{memory_kib} < 8 * std::uint64_t{parallelism})
    return "memory cost is too small";
  if (iterations == 0) return "time cost is too small";
  if (parallelism == 0) return "not enough threads";
  if (parallelism > kMaxLanes) return "too many threads";
  // Far above what the back-up operation writes.
  if (memory_kib > kMaxMemoryKib) return "memory cost is too large";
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

}  // namespace

Result<SecretBytes> derive_key(std::string_view passphrase, std::string_view algorithm,
                               std::string_view salt_text, std::uint32_t memory_kib, std::uint32_t iterations,
                               std::uint32_t parallelism) {
  if (algorithm != "argon2id") {
    return detail::invalid_key_material(kContext, fmt::format("unsupported KDF algorithm {}", algorithm));
  }
  auto salt = base64::decode(salt_text);
  if (!salt) return detail::invalid_base64("key backup salt", salt.error().message);
  if (auto fault = cost_fault(memory_kib, iterations, parallelism)) return bad_parameters(*fault);

  SecretBytes key(kFileKeySize);
  auto fail = [](int code) {
    return detail::invalid_key_material(kContext,
                                        fmt::format("key derivation failed: {}", argon2_fault(code)));
  };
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
  ctx.lanes = parallelism;
  ctx.threads = std::min({parallelism, hardware, 8u});
  ctx.version = ARGON2_VERSION_13;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  const int rc = argon2_ctx(&ctx, Argon2_id);
  if (rc != ARGON2_OK) return fail(rc);  // `key` is wiped on release
  return key;
}

std::vector<std::uint8_t> associated_data(std::string_view contributor_id, std::string_view work_id) {
  std::vector<std::uint8_t> out;
  out.reserve(contributor_id.size() + 1 + work_id.size());
  out.insert(out.end(), contributor_id.begin(), contributor_id.end());
  out.push_back(0);
  out.insert(out.end(), work_id.begin(), work_id.end());
  return out;
}

}  // namespace tamsel::core::key_backup
