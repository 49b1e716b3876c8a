/*
 * Supplies a call that returns at once and reports nothing back.
 */
#include "watcher_rescan.hpp"

namespace tamsel::ops::detail {

void ask_watcher_to_rescan() {}

}  // namespace tamsel::ops::detail
