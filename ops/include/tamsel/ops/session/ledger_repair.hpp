// Repairing a torn ledger tail for an operation that is about to append to the ledger.
#pragma once

#include <optional>

#include "tamsel/core/result.hpp"
#include "tamsel/core/store.hpp"

namespace tamsel::ops {

// Cuts an incomplete last line off the project's ledger (`core::store::repair_ledger_tail`) and,
// when it cut one, prints the repair's WARNING and the start of the discarded text on standard
// error. Returns what it cut; fails with the repair's error, unchanged.
Result<std::optional<core::TornTail>> repair_torn_tail(const core::OpenedProject& project);

}  // namespace tamsel::ops
