/*
 * Spreads work over threads in two ways. for_each_chunk cuts an index range into pieces that the
 * calling thread and its helpers draw from a shared counter, while Beside runs one job on its own
 * thread until wait or the destructor joins it. An exception on a helper thread is stored there,
 * so that the caller can get it after the join.
 */
#include "tamsel/core/parallel.hpp"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace tamsel::core::parallel {
namespace {
constexpr std::size_t kChunksPerThread = 8;
}  // namespace

// Counts the CPUs the calling thread may run on. The fallback, hardware_concurrency, may return 0,
// hence the floor of 1.
unsigned available_threads() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

void for_each_chunk(std::size_t count, unsigned threads, std::size_t min_per_chunk,
                    const std::function<void(std::size_t, std::size_t)>& chunk) {
  if (count == 0) return;
  if (threads == 0) threads = available_threads();
  // With count 1000, min_per_chunk 100 and 4 threads, most is 10, so 4 workers share min(10, 32) =
  // 10 chunks of 100.
  const std::size_t most = std::max<std::size_t>(1, count / std::max<std::size_t>(1, min_per_chunk));
  const std::size_t workers = std::min<std::size_t>(threads, most);
  if (workers <= 1) {
    chunk(0, count);
    return;
  }
  // Several chunks a thread, taken in turn: a thread that gets less of the machine takes fewer.
  const std::size_t chunks = std::min(most, workers * kChunksPerThread);
  std::atomic<std::size_t> next{0};
  std::vector<std::exception_ptr> failures(chunks);
  auto run = [&] {
    for (std::size_t k = next.fetch_add(1); k < chunks; k = next.fetch_add(1)) {
      try {
        chunk(count * k / chunks, count * (k + 1) / chunks);
      } catch (...) {
        failures[k] = std::current_exception();
      }
    }
  };
  std::vector<std::thread> started;
  started.reserve(workers - 1);
  try {
    for (std::size_t k = 1; k < workers; ++k) started.emplace_back(run);
  } catch (const std::system_error&) {
    // Fewer threads than asked for: those that started share the chunks.
  }
  run();
  for (auto& t : started) t.join();
  // A failed chunk does not stop the others; the failure with the lowest chunk index is the one
  // rethrown.
  for (const auto& f : failures) {
    if (f) std::rethrow_exception(f);
  }
}

Beside::Beside(std::function<void()> work) : work_(std::move(work)) {
  const auto run = [this] {
    try {
      work_();
    } catch (...) {
      failure_ = std::current_exception();
    }
  };
  try {
    thread_ = std::thread(run);
  } catch (const std::system_error&) {
    run();
  }
}

Beside::~Beside() {
  if (thread_.joinable()) thread_.join();
}

void Beside::wait() {
  if (thread_.joinable()) thread_.join();
  // The exchange clears the stored failure, so a second wait does not throw it again.
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

}  // namespace tamsel::core::parallel
