// Splitting independent work over the processor cores this process may use.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <thread>

namespace tamsel::core::parallel {

// The number of cores this process may run on (its affinity mask), at least 1.
[[nodiscard]] unsigned available_threads();

// Calls `chunk(begin, end)` for consecutive chunks that together cover [0, count), on up to
// `threads` threads (0: available_threads(); the calling thread is one of them), which take the
// chunks in turn, a few each, so that a thread that gets less of the machine takes fewer; returns
// once all of them have ended. No chunk is smaller than `min_per_chunk` items, so small counts run
// on the calling thread alone. An exception thrown by a chunk is rethrown here after every chunk
// has ended.
void for_each_chunk(std::size_t count, unsigned threads, std::size_t min_per_chunk,
                    const std::function<void(std::size_t begin, std::size_t end)>& chunk);

// Work that runs beside the calling thread: on a thread of its own, or at once on the calling thread
// when no thread can be had. Ends with its owner, which waits for it.
class Beside {
 public:
  explicit Beside(std::function<void()> work);
  ~Beside();
  Beside(const Beside&) = delete;
  Beside& operator=(const Beside&) = delete;

  // Waits until the work has ended, and rethrows what it threw (once).
  void wait();

 private:
  std::function<void()> work_;
  std::exception_ptr failure_;
  std::thread thread_;
};

}  // namespace tamsel::core::parallel
