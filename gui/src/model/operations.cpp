#include "tamsel/gui/model/operations.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "features/key_dialogs/key_dialogs.hpp"
#include "features/overview/overview.hpp"
#include "features/pack_builder/pack_builder.hpp"
#include "features/session_dialogs/session_dialogs.hpp"
#include "features/session_page/moved_folder.hpp"
#include "features/session_page/session_results.hpp"
#include "features/session_page/take_form.hpp"
#include "features/sessions/session_list.hpp"
#include "features/settings/settings_screen.hpp"
#include "features/storage_dialogs/storage_dialogs.hpp"
#include "features/wizard/new_session_wizard.hpp"
#include "tamsel/gui/model/feature_parts.hpp"
#include "tamsel/gui/model/gui_app.hpp"
#include "tamsel/gui/model/session_loader.hpp"

namespace tamsel::gui {
namespace {

// What the application hands a handler for a parameter of type P: the application itself (for the
// handlers that are its own), one of its ports, or the state of the feature that owns the handler.
template <typename T>
inline constexpr bool kNoPart = false;

template <typename P>
decltype(auto) part(GuiApp& app) {
  using T = std::remove_cvref_t<P>;
  if constexpr (std::is_same_v<T, GuiApp>) {
    return (app);
  } else if constexpr (std::is_same_v<T, Host>) {
    return static_cast<Host&>(app);
  } else if constexpr (std::is_same_v<T, Jobs>) {
    return (app.jobs);
  } else if constexpr (std::is_same_v<T, SessionPageState>) {
    return (app.page);
  } else if constexpr (std::is_same_v<T, overview::OverviewParts>) {
    return overview_parts(app);  // a value: references to what the application holds
  } else if constexpr (std::is_same_v<T, KeyDialogsState>) {
    return (app.key_dialogs);
  } else if constexpr (std::is_same_v<T, SessionDialogsState>) {
    return (app.session_dialogs);
  } else if constexpr (std::is_same_v<T, StorageDialogsState>) {
    return (app.storage_dialogs);
  } else if constexpr (std::is_same_v<T, std::optional<PageCache>>) {
    return (app.page_cache);
  } else if constexpr (std::is_same_v<T, PackBuilderState>) {
    return (app.pack);
  } else if constexpr (std::is_same_v<T, NewSessionWizardState>) {
    return (app.wizard);
  } else if constexpr (std::is_same_v<T, SigningParts>) {
    return app.signing_parts();  // a value: shared handles to what the application holds
  } else {
    static_assert(kNoPart<T>, "a handler's leading parameter must be something the application hands out");
  }
}

template <typename F>
struct Parameters;
template <typename... Ps>
struct Parameters<void (*)(Ps...)> {
  using type = std::tuple<Ps...>;
};

// Calls `handler` with what the application hands it for its leading parameters, then `tail` (the
// operation's value, or its error and dialog).
template <auto handler, typename... Tail>
void call(GuiApp& app, Tail&&... tail) {
  using Ps = typename Parameters<decltype(handler)>::type;
  constexpr std::size_t lead = std::tuple_size_v<Ps> - sizeof...(Tail);
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    handler(part<std::tuple_element_t<I, Ps>>(app)..., std::forward<Tail>(tail)...);
  }
  (std::make_index_sequence<lead>{});
}

template <typename T, auto handler>
struct Bound {
  static void succeeded(GuiApp& app, T value) { call<handler>(app, std::move(value)); }
  static void failed(GuiApp& app, const Error& error, JobDialog from) { call<handler>(app, error, from); }
};
template <auto handler>
struct Bound<void, handler> {
  static void succeeded(GuiApp& app) { call<handler>(app); }
  static void failed(GuiApp& app, const Error& error, JobDialog from) { call<handler>(app, error, from); }
};

// A row: its kind, its running texts, its line after success, its success and failure handlers.
template <typename T, auto succeeded, auto failed>
Operation<T> row(JobKind kind, std::optional<RunningTexts> running, std::optional<std::string_view> after) {
  Operation<T> op;
  op.kind = kind;
  op.running = running;
  op.after_success = after;
  op.failed = &Bound<T, failed>::failed;
  op.succeeded = &Bound<T, succeeded>::succeeded;
  return op;
}

constexpr std::optional<RunningTexts> no_card = std::nullopt;
constexpr std::optional<std::string_view> no_line = std::nullopt;

constexpr std::optional<RunningTexts> card(std::string_view title, std::string_view second_line) {
  return RunningTexts{title, second_line};
}

}  // namespace

namespace operation {
#define TAMSEL_GUI_DEFINE_OPERATION(name, Kind, Value, running, after, succeeded, failed) \
  const Operation<Value> name = row<Value, succeeded, failed>(JobKind::Kind, running, after);
TAMSEL_GUI_OPERATIONS(TAMSEL_GUI_DEFINE_OPERATION)
#undef TAMSEL_GUI_DEFINE_OPERATION
}  // namespace operation

std::span<const OperationRow* const> all_operations() {
#define TAMSEL_GUI_LIST_OPERATION(name, ...) &operation::name,
  static const std::array<const OperationRow*, kOperationCount> kAll{
      TAMSEL_GUI_OPERATIONS(TAMSEL_GUI_LIST_OPERATION)};
#undef TAMSEL_GUI_LIST_OPERATION
  return kAll;
}

const OperationRow* operation_of(JobKind kind) {
  // The kinds follow the rows' order.
  const auto index = static_cast<std::size_t>(kind);
  return index < kOperationCount ? all_operations()[index] : nullptr;
}

std::optional<RunningTexts> running_texts(JobKind kind) {
  const OperationRow* row = operation_of(kind);
  return row != nullptr ? row->running : std::nullopt;
}

std::optional<std::string_view> after_success_text(JobKind kind) {
  const OperationRow* row = operation_of(kind);
  return row != nullptr ? row->after_success : std::nullopt;
}

}  // namespace tamsel::gui
