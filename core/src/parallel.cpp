#include "tamsel/core/parallel.hpp"

#include <sched.h>

#include <algorithm>
#include <exception>
#include <thread>
#include <vector>

namespace tamsel::core::parallel {

unsigned available_threads() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

void for_each_piece(std::size_t count, unsigned threads, std::size_t min_per_piece,
                    const std::function<void(std::size_t, std::size_t)>& piece) {
  if (count == 0) return;
  if (threads == 0) threads = available_threads();
  const std::size_t by_size = std::max<std::size_t>(1, count / std::max<std::size_t>(1, min_per_piece));
  const std::size_t pieces = std::min<std::size_t>(threads, by_size);
  if (pieces <= 1) {
    piece(0, count);
    return;
  }
  std::vector<std::exception_ptr> failures(pieces);
  auto run = [&](std::size_t k) {
    const std::size_t begin = count * k / pieces;
    const std::size_t end = count * (k + 1) / pieces;
    try {
      piece(begin, end);
    } catch (...) {
      failures[k] = std::current_exception();
    }
  };
  std::vector<std::thread> workers;
  workers.reserve(pieces - 1);
  for (std::size_t k = 1; k < pieces; ++k) {
    try {
      workers.emplace_back(run, k);
    } catch (const std::system_error&) {
      run(k);  // no thread to be had: this piece runs here
    }
  }
  run(0);
  for (auto& w : workers) w.join();
  for (const auto& f : failures) {
    if (f) std::rethrow_exception(f);
  }
}

}  // namespace tamsel::core::parallel
