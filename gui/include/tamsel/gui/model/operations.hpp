// The table of operations: one row for every operation the application runs in the background,
// saying what the frame calls it while it runs, the line its success may show, and what its
// success and its failure do to the screens. A start names its row and gives the body that does
// the work (job_start.hpp); the frame applies what the body ended with through the row
// (job_drain.hpp).
//
// The rows themselves are listed once, in operation_table.hpp: their declarations below and the list
// of every row follow from it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "tamsel/core/result.hpp"
#include "tamsel/core/store.hpp"
#include "tamsel/core/verify.hpp"
#include "tamsel/gui/model/finished_job.hpp"
#include "tamsel/gui/model/job_kind.hpp"
#include "tamsel/gui/model/jobs.hpp"
#include "tamsel/gui/model/opened_folder.hpp"
#include "tamsel/gui/model/operation_table.hpp"
#include "tamsel/ops/keys/key_rotation.hpp"
#include "tamsel/ops/session/history_check.hpp"
#include "tamsel/ops/session/storage.hpp"
#include "tamsel/ops/take/take.hpp"

namespace tamsel::gui {

struct GuiApp;

// What every row says, whatever the operation's value.
struct OperationRow {
  // What `pending_job` and `finished_job` say while it runs and once it gave the outcome.
  JobKind kind = JobKind::None;
  // The running card's two lines; none for an operation the screens show no running card for.
  std::optional<RunningTexts> running;
  // The line a success may show under its outcome.
  std::optional<std::string_view> after_success;
  // What a failure does: the operation has ended; `from` is the dialog it was started from.
  void (*failed)(GuiApp& app, const Error& error, JobDialog from) = nullptr;
};

template <typename T>
struct SuccessHandler {
  using type = void (*)(GuiApp& app, T value);
};
template <>
struct SuccessHandler<void> {
  using type = void (*)(GuiApp& app);
};

// A row of an operation whose body ends with a Result<T>.
template <typename T>
struct Operation : OperationRow {
  using Value = T;
  // What a success does: the operation has ended.
  typename SuccessHandler<T>::type succeeded = nullptr;
};

// The rows, by the operation they describe.
namespace operation {
#define TAMSEL_GUI_DECLARE_OPERATION(name, Kind, Value, ...) extern const Operation<Value> name;
TAMSEL_GUI_OPERATIONS(TAMSEL_GUI_DECLARE_OPERATION)
#undef TAMSEL_GUI_DECLARE_OPERATION
}  // namespace operation

// Every row of the table.
std::span<const OperationRow* const> all_operations();

// The row of the operation of `kind`; null for None.
const OperationRow* operation_of(JobKind kind);

// The message of an operation of `row` that ended with `result`.
template <typename T>
FinishedJob finished(const Operation<T>& row, std::type_identity_t<Result<T>> result) {
  if (!result.ok()) return {&row, std::move(result).error(), {}};
  if constexpr (std::is_void_v<T>) {
    return {&row, std::nullopt, [&row](GuiApp& app) { row.succeeded(app); }};
  } else {
    return {&row, std::nullopt, [&row, value = std::make_shared<T>(std::move(result).value())](GuiApp& app) {
              row.succeeded(app, std::move(*value));
            }};
  }
}

}  // namespace tamsel::gui
