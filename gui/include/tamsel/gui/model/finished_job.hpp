// The one message a running operation sends the window's frame loop: which operation ended, and
// its outcome, ready to be applied on the window's thread.
#pragma once

#include <functional>
#include <optional>

#include "tamsel/core/result.hpp"

namespace tamsel::gui {

struct GuiApp;
struct OperationRow;

struct FinishedJob {
  // The operation's row in the table of operations (operations.hpp).
  const OperationRow* operation = nullptr;
  // Set when the operation failed: the row's failure handler shows it.
  std::optional<Error> error;
  // Applies the operation's value through the row's success handler; set when it succeeded.
  std::function<void(GuiApp&)> succeed;
};

}  // namespace tamsel::gui
