// Repair of a torn ledger tail before an operation appends its entry.
#pragma once

#include <functional>
#include <string>

#include "tamsel/core/result.hpp"
#include "tamsel/core/store.hpp"

namespace tamsel::ops::detail {

// Under the ledger lock, reads the ledger as it is now and, when its last line is incomplete, cuts
// it back (with the store's WARNING lines, sent through `warn`). Holding the lock means a line that
// another process is writing at this moment is never taken for a torn one.
Status repair_tail_under_lock(const core::ProjectPaths& paths, const std::function<void(const std::string&)>& warn);

}  // namespace tamsel::ops::detail
