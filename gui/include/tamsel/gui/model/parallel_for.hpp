// Running one piece of work per index on several threads, for the passes that read many sessions
// or folders from disk at once.
#pragma once

#include <cstddef>
#include <functional>

namespace tamsel::gui {

// Calls `body(i)` once for every i in [0, count), on up to `threads` threads (0: one per core, at
// most 8), the calling thread among them, and returns when every call has returned. Calls may run
// in any order and at the same time; `body` must write only what belongs to its own index. A call
// that throws ends only itself.
void parallel_for(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& body);

}  // namespace tamsel::gui
