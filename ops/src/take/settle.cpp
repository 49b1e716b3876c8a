#include "tamsel/ops/take/settle.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <thread>

#include "tamsel/core/error.hpp"

namespace tamsel::ops {

namespace {

struct Snapshot {
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;  // nanoseconds since the epoch
  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

Result<Snapshot> read_snapshot(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return core::CoreError::io_errno(path, errno).to_error();
  Snapshot s;
  s.size = static_cast<std::uint64_t>(st.st_size);
  s.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  return s;
}

// Time since the last write in whole 100-nanosecond units; negative when the time lies ahead.
std::int64_t age_in_ticks(const Snapshot& s) {
  const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  return (now / 100) - (s.mtime_ns / 100);
}

}  // namespace

Result<SettleOutcome> wait_until_settled(const std::filesystem::path& path, const SettleParams& params,
                                         const std::atomic<bool>* cancel) {
  TAMSEL_TRY_ASSIGN(last, read_snapshot(path));
  if (age_in_ticks(last) >= params.quiet_period.count() / 100) return SettleOutcome::Settled;

  const auto start = std::chrono::steady_clock::now();
  unsigned unchanged = 0;
  for (;;) {
    std::this_thread::sleep_for(params.poll_interval);
    if (cancel != nullptr && cancel->load()) return SettleOutcome::StillChanging;
    TAMSEL_TRY_ASSIGN(now, read_snapshot(path));
    if (now != last) {
      last = now;
      unchanged = 0;
    } else if (++unchanged >= params.stable_polls) {
      return SettleOutcome::Settled;
    }
    if (std::chrono::steady_clock::now() - start >= params.max_wait) return SettleOutcome::StillChanging;
  }
}

}  // namespace tamsel::ops
