// The kinds of operation the application waits for, and what a running one is called on screen (the
// texts themselves are in the table of operations, operation_table.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "tamsel/gui/model/operation_table.hpp"

namespace tamsel::gui {

// The kind of an operation: one for every row of the table of operations, in its order; None
// while nothing runs.
enum class JobKind : std::uint8_t {
#define TAMSEL_GUI_OPERATION_KIND(name, Kind, ...) Kind,
  TAMSEL_GUI_OPERATIONS(TAMSEL_GUI_OPERATION_KIND)
#undef TAMSEL_GUI_OPERATION_KIND
      None,
};

// How many kinds there are: the rows of the table.
inline constexpr std::size_t kOperationCount = static_cast<std::size_t>(JobKind::None);

// The two lines a running operation of a known kind shows.
struct RunningTexts {
  std::string_view title;
  std::string_view second_line;
  friend bool operator==(const RunningTexts&, const RunningTexts&) = default;
};

// The texts of a running operation; nothing for None or a value outside the table of operations.
std::optional<RunningTexts> running_texts(JobKind kind);

// The hover text of every running operation.
inline constexpr std::string_view kRunningHover = "Runs in the background; the app never blocks.";

// The line a successful operation of this kind may show under its outcome; nothing when the kind
// has none.
std::optional<std::string_view> after_success_text(JobKind kind);

}  // namespace tamsel::gui
