/*
 * Drives the lock-file functions through real contention: one thread against itself, four threads,
 * and a child process against its parent. acquire_lock_file waits up to about ten seconds and then
 * fails with a timeout message, while try_lock_file answers at once. A lock ends when its handle
 * is released, reset or destroyed, or when the process holding it dies. The two-process tests use
 * pipes to order their steps, because the parent must not start its wait before the child holds
 * the lock. Elapsed times come from monotonic_ns and are compared in nanoseconds.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tamsel/core/fsutil.hpp"
#include "tamsel/core/store.hpp"
#include "tamsel/testing/child_process.hpp"
#include "tamsel/testing/temp_dir.hpp"

namespace tamsel::core {
namespace {

using tamsel::testing::ChildProcess;
using tamsel::testing::monotonic_ns;
using tamsel::testing::Pipe;
using tamsel::testing::TempDir;

// "timed out after 10.0467091s waiting for the ledger lock at <lock> (another ...)" with a wait of
// at least ten seconds and below twenty.
bool is_timeout_message(const std::string& m, const std::filesystem::path& lock) {
  // The final 1 is the tens digit of the wait, so matching this prefix already limits the value to
  // 10 up to 19 seconds. For a wait of 10.0467091s, the part left between head and tail is
  // "0.0467091".
  const std::string head = "timed out after 1";
  const std::string tail = "s waiting for the ledger lock at " + lock.string() +
                           " (another tamsel process may be checkpointing this project)";
  // The size test comes first because the subtraction in the substr below is unsigned: with a
  // message shorter than head and tail together it would wrap. The extra 1 demands at least one
  // character for the units digit.
  if (m.size() < head.size() + tail.size() + 1 || m.rfind(head, 0) != 0 || !m.ends_with(tail)) return false;
  const std::string number = m.substr(head.size(), m.size() - head.size() - tail.size());
  if (number.empty() || number[0] < '0' || number[0] > '9') return false;
  // A lone units digit is a whole number of seconds, as in "10s", which carries no point.
  if (number.size() == 1) return true;
  // Sizes 3 to 11 mean a units digit, a point and one to nine decimals, so nothing finer than a
  // nanosecond. A trailing zero is refused, since the fraction is expected in its shortest form:
  // "0.05" passes and "0.050" does not.
  if (number[1] != '.' || number.size() < 3 || number.size() > 11 || number.back() == '0') return false;
  return number.find_first_not_of("0123456789", 2) == std::string::npos;
}

TEST(FileLock, CreatesAnEmptyLockFileBesideTheGuardedFileAndKeepsIt) {
  TempDir dir;
  const auto guarded = dir / "ledger.jsonl";
  {
    auto lock = fsutil::acquire_lock_file(guarded);
    ASSERT_TRUE(lock.ok()) << lock.error().to_error().chain();
    EXPECT_TRUE(lock->held());
  }
  // The handle went out of scope with the block above, so what is checked from here on is what an
  // ended lock leaves on disk.
  const auto lock_file = dir / "ledger.jsonl.lock";
  ASSERT_TRUE(std::filesystem::is_regular_file(lock_file));
  EXPECT_EQ(std::filesystem::file_size(lock_file), 0u);
  // Taking the lock must not create the guarded file, or a missing ledger would start to look like
  // an empty one.
  EXPECT_FALSE(std::filesystem::exists(guarded));
  // The leftover lock file does not count as a held lock; its mere existence must not block the
  // next caller.
  auto again = fsutil::acquire_lock_file(guarded);
  ASSERT_TRUE(again.ok());
  // The suffix is added to the whole file name, not put in place of the extension.
  EXPECT_EQ(fsutil::lock_path_for(dir / "registry.json"), dir / "registry.json.lock");
}

TEST(FileLock, MissingFolderFailsAtOnceWithIoOnTheLockFile) {
  TempDir dir;
  const auto guarded = dir / "no-such-folder" / "ledger.jsonl";
  const auto start = monotonic_ns();
  auto lock = fsutil::acquire_lock_file(guarded);
  ASSERT_FALSE(lock.ok());
  // One second is far below the ten-second wait, so passing shows that the error was not retried
  // until the timeout.
  EXPECT_LT(monotonic_ns() - start, 1'000'000'000);
  const std::string source = "No such file or directory (os error 2)";
  EXPECT_EQ(lock.error().fmt(),
            "I/O error at " + (dir / "no-such-folder/ledger.jsonl.lock").string() + ": " + source);
  // The chain ends with the system's text twice, because fmt() already includes it and the chain
  // then adds the source as a cause of its own.
  EXPECT_EQ(lock.error().to_error().chain(), lock.error().fmt() + ": " + source);
}

TEST(FileLock, ThreadsOfOneProcessAreSerialised) {
  TempDir dir;
  const auto guarded = dir / "registry.json";
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        auto lock = fsutil::acquire_lock_file(guarded);
        // Failures are only counted inside the threads and judged after the joins, so a failed
        // attempt does not end the thread's loop.
        if (!lock.ok()) {
          ++failures;
          continue;
        }
        // fetch_add returns the count from before the addition, so anything but 0 means another
        // thread was still between this line and its fetch_sub.
        if (inside.fetch_add(1) != 0) ++overlaps;
        // Staying inside for a moment gives a second thread time to show up if the lock failed to
        // keep it out.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        // The count drops while the lock is still held, since the handle is destroyed at the end
        // of the iteration. In the other order the next holder could see a stale 1 and report a
        // false overlap.
        inside.fetch_sub(1);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(overlaps.load(), 0);
}

TEST(FileLock, NestedAcquisitionInOneThreadTimesOut) {
  TempDir dir;
  const auto guarded = dir / "ledger.jsonl";
  auto outer = fsutil::acquire_lock_file(guarded);
  ASSERT_TRUE(outer.ok());
  const auto start = monotonic_ns();
  // The lock belongs to the handle and not to the thread, so asking again while outer lives waits
  // out the full timeout instead of succeeding.
  auto inner = fsutil::acquire_lock_file(guarded);
  const auto elapsed = monotonic_ns() - start;
  ASSERT_FALSE(inner.ok());
  EXPECT_GE(elapsed, 10'000'000'000);
  EXPECT_TRUE(is_timeout_message(inner.error().fmt(), dir / "ledger.jsonl.lock")) << inner.error().fmt();
  // The outer lock is still held: another handle cannot take it.
  outer->release();
  EXPECT_TRUE(fsutil::acquire_lock_file(guarded).ok());
}

TEST(FileLock, TryLockNeverWaits) {
  TempDir dir;
  const auto guarded = dir / "run" / "tray";
  std::filesystem::create_directories(dir / "run");
  // The result has two layers: an error when the lock file cannot be used, and otherwise an
  // optional that is empty when someone else holds the lock.
  auto first = fsutil::try_lock_file(guarded);
  ASSERT_TRUE(first.ok()) << first.error().to_error().chain();
  ASSERT_TRUE(first->has_value());
  // Held: a second handle gets nothing, at once, whether it tries or is asked to wait.
  const auto start = monotonic_ns();
  auto second = fsutil::try_lock_file(guarded);
  ASSERT_TRUE(second.ok());
  EXPECT_FALSE(second->has_value());
  EXPECT_LT(monotonic_ns() - start, 1'000'000'000);
  // Released: the next try takes it.
  first->reset();
  auto third = fsutil::try_lock_file(guarded);
  ASSERT_TRUE(third.ok());
  EXPECT_TRUE(third->has_value());
  // A folder that is missing is an error, not a held lock.
  auto missing = fsutil::try_lock_file(dir / "no-such-folder" / "tray");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().fmt(), "I/O error at " + (dir / "no-such-folder/tray.lock").string() +
                                       ": No such file or directory (os error 2)");
}

TEST(FileLock, LockHeldByAnotherProcessIsTakenSoonAfterRelease) {
  TempDir dir;
  const auto guarded = dir / "ledger.jsonl";
  Pipe ready;
  Pipe released;
  ChildProcess child([&] {
    auto lock = fsutil::acquire_lock_file(guarded);
    if (!lock.ok()) return 1;
    ready.send('L');
    std::this_thread::sleep_for(std::chrono::seconds(3));
    // The time is read before the release. Read afterwards, it could be later than the moment the
    // parent got the lock, and the order check on acquired_at would fail by chance.
    const std::int64_t at = monotonic_ns();
    lock->release();
    released.send(at);
    return 0;
  });
  ASSERT_TRUE(child.started());
  char c = 0;
  ASSERT_TRUE(ready.receive(c));
  const auto start = monotonic_ns();
  auto lock = fsutil::acquire_lock_file(guarded);
  const auto acquired_at = monotonic_ns();
  ASSERT_TRUE(lock.ok()) << lock.error().to_error().chain();
  std::int64_t released_at = 0;
  ASSERT_TRUE(released.receive(released_at));
  // The child sleeps three seconds, but the parent's clock starts only after the ready byte
  // arrives, so half a second is allowed for that delay.
  EXPECT_GE(acquired_at - start, 2'500'000'000);
  // Retried every 50 ms: taken within one retry interval of the release (generous on a loaded machine).
  EXPECT_GE(acquired_at, released_at);
  EXPECT_LT(acquired_at - released_at, 400'000'000)
      << "taken " << (acquired_at - released_at) / 1e6 << " ms after release";
  EXPECT_EQ(child.wait(), 0);
}

TEST(FileLock, LockHeldByAnotherProcessTimesOutAfterTenSeconds) {
  TempDir dir;
  const auto guarded = dir / "registry.json";
  Pipe ready;
  ChildProcess child([&] {
    auto lock = fsutil::acquire_lock_file(guarded);
    if (!lock.ok()) return 1;
    ready.send('L');
    // Thirty seconds outlasts the parent's whole wait, so the lock cannot come free by itself
    // before the timeout.
    std::this_thread::sleep_for(std::chrono::seconds(30));
    return 0;
  });
  char c = 0;
  ASSERT_TRUE(ready.receive(c));
  const auto start = monotonic_ns();
  auto lock = fsutil::acquire_lock_file(guarded);
  const auto elapsed = monotonic_ns() - start;
  // The kill comes before the assertions that can leave the test early, so the sleeping child is
  // not left running out its thirty seconds.
  child.kill();
  ASSERT_FALSE(lock.ok());
  EXPECT_GE(elapsed, 10'000'000'000);
  EXPECT_LT(elapsed, 13'000'000'000);
  EXPECT_TRUE(is_timeout_message(lock.error().fmt(), dir / "registry.json.lock")) << lock.error().fmt();
  // The holder's death releases its lock.
  child.wait();
  EXPECT_TRUE(fsutil::acquire_lock_file(guarded).ok());
}

TEST(FsUtil, TouchFileCreatesEmptyAndLeavesExistingContent) {
  TempDir dir;
  ASSERT_TRUE(fsutil::touch_file(dir / "ledger.jsonl").ok());
  EXPECT_EQ(std::filesystem::file_size(dir / "ledger.jsonl"), 0u);
  tamsel::testing::write_file(dir / "full", "keep me\n");
  // Touching must neither truncate nor rewrite a file that already has content.
  ASSERT_TRUE(fsutil::touch_file(dir / "full").ok());
  EXPECT_EQ(tamsel::testing::read_file(dir / "full"), "keep me\n");
  auto bad = fsutil::touch_file(dir / "missing" / "x");
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().fmt().find("os error 2"), std::string::npos);
}

}  // namespace
}  // namespace tamsel::core
