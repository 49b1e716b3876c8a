/*
 * Has the store cut a torn end off the ledger, and prints a warning when something was cut.
 */
#include "tamsel/ops/session/ledger_repair.hpp"

#include "tamsel/ops/console.hpp"

namespace tamsel::ops {

Result<std::optional<core::TornTail>> repair_torn_tail(const core::OpenedProject& project) {
  TAMSEL_TRY_ASSIGN(cut, core::store::repair_ledger_tail(project));
  if (cut) console::print_err(core::store::repair_warning(*cut));
  return cut;
}

}  // namespace tamsel::ops
