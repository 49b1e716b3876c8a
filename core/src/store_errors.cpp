#include "store_errors.hpp"

#include <fmt/format.h>

#include <cstring>

namespace tamsel::core::detail {
namespace {

std::string duration_text(std::chrono::nanoseconds d) {
  const auto total = static_cast<std::uint64_t>(d.count() < 0 ? 0 : d.count());
  const std::uint64_t secs = total / 1'000'000'000;
  const std::uint64_t ns = total % 1'000'000'000;
  auto frac = [](std::uint64_t v, int width) {
    std::string s = fmt::format("{:0{}}", v, width);
    while (!s.empty() && s.back() == '0') s.pop_back();
    return s.empty() ? std::string() : "." + s;
  };
  if (secs > 0) return fmt::format("{}{}s", secs, frac(ns, 9));
  if (ns >= 1'000'000) return fmt::format("{}{}ms", ns / 1'000'000, frac(ns % 1'000'000, 6));
  if (ns >= 1'000) return fmt::format("{}{}µs", ns / 1'000, frac(ns % 1'000, 3));
  return fmt::format("{}ns", ns);
}

}  // namespace

Error io_error(const std::filesystem::path& path, int errnum) {
  const std::string source = fmt::format("{} (os error {})", std::strerror(errnum), errnum);
  return Error(fmt::format("I/O error at {}: {}", path.string(), source), {source});
}

Error lock_timeout(const std::filesystem::path& lock_path, std::chrono::nanoseconds waited) {
  return Error(
      fmt::format("timed out after {} waiting for the ledger lock at {} (another tamsel process may be "
                  "checkpointing this project)",
                  duration_text(waited), lock_path.string()));
}

}  // namespace tamsel::core::detail
