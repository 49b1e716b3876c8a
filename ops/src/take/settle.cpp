/*
 * Decides whether a file has stopped being written, from its size and modification time alone. A
 * file whose last write is old enough passes at once, without a sleep. Otherwise it is polled
 * until enough consecutive looks agree, or until cancellation or the time limit reports it as
 * still changing. A failed stat at any look ends the wait with its error.
 */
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

std::int64_t nanoseconds_of(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

Result<Snapshot> read_snapshot(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return core::CoreError::io_errno(path, errno).to_error();
  Snapshot s;
  s.size = static_cast<std::uint64_t>(st.st_size);
  s.mtime_ns = nanoseconds_of(st.st_mtim);
  return s;
}

// Whether the last write, `mtime_ns`, lies at least the quiet period back, counted in whole
// 100-nanosecond units; a time ahead never does.
bool is_quiet(std::int64_t mtime_ns, const SettleParams& params) {
  const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // Each time is cut to whole units before subtracting, so 1000 and 950 give 10 - 9 = 1 unit
  // though only 50 ns passed.
  return (now / 100) - (mtime_ns / 100) >= params.quiet_period.count() / 100;
}

}  // namespace

bool quiet_now(const timespec& modified, const SettleParams& params) {
  return is_quiet(nanoseconds_of(modified), params);
}

Result<SettleOutcome> wait_until_settled(const std::filesystem::path& path, const SettleParams& params,
                                         const std::atomic<bool>* cancel) {
  TAMSEL_TRY_ASSIGN(last, read_snapshot(path));
  if (is_quiet(last.mtime_ns, params)) return SettleOutcome::Settled;

  // Steady, so that an adjusted wall clock cannot stretch or shorten the wait.
  const auto start = std::chrono::steady_clock::now();
  // With stable_polls at 3, three equal looks must follow the last change.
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
    // Tested after the stability check, so a look past the limit can still settle.
    if (std::chrono::steady_clock::now() - start >= params.max_wait) return SettleOutcome::StillChanging;
  }
}

}  // namespace tamsel::ops
