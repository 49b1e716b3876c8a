// Splitting independent work over the processor cores this process may use.
#pragma once

#include <cstddef>
#include <functional>

namespace tamsel::core::parallel {

// The number of cores this process may run on (its affinity mask), at least 1.
[[nodiscard]] unsigned available_threads();

// Calls `piece(begin, end)` for consecutive pieces that together cover [0, count), each on a thread
// of its own (the calling thread runs one of them), and returns once all of them have ended. At most
// `threads` pieces are made (0: available_threads()), and none smaller than `min_per_piece` items,
// so small counts run on the calling thread alone. An exception thrown by a piece is rethrown here
// after every piece has ended.
void for_each_piece(std::size_t count, unsigned threads, std::size_t min_per_piece,
                    const std::function<void(std::size_t begin, std::size_t end)>& piece);

}  // namespace tamsel::core::parallel
