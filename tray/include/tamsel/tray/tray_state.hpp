// The tray's state and how each event changes it: what the tooltip says, which menu items are
// enabled, which toasts to show, and which work to start. The desktop code only renders what these
// functions return and carries out the work they ask for.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tamsel/core/result.hpp"
#include "tamsel/ops/watcher/daemon_client.hpp"
#include "tamsel/tray/tray_menu.hpp"

namespace tamsel::tray {

// What the Start and Stop items do with the watcher.
enum class DaemonAction {
  Start,  // tamsel-daemon install
  Stop,   // tamsel-daemon uninstall
};

// The argument tamsel-daemon is run with for `action`.
std::string_view daemon_argument(DaemonAction action);

// The one kind of event posted into the tray's event loop.
struct TrayEvent {
  // The outcome of one status request; any failure means that no watcher runs.
  struct StatusReply {
    Result<std::vector<ops::ProjectStatus>> outcome;
  };
  // The id of the menu item the user chose.
  struct MenuChosen {
    std::string id;
  };
  // A Start or Stop run has ended: nothing on success, else the launcher's error text.
  struct ActionDone {
    DaemonAction action = DaemonAction::Start;
    std::optional<std::string> error;
  };
  std::variant<StatusReply, MenuChosen, ActionDone> value;
};

// What the tray knows, owned by the event loop's thread.
struct TrayState {
  enum class Watcher {
    Checking,  // no status reply yet
    Absent,    // the last request failed
    Running,   // the last request was answered
  };
  Watcher watcher = Watcher::Checking;
  // The projects of the last answered request, in reply order.
  std::vector<ops::ProjectStatus> projects;
  LastSequences last_sequences;
  // The Start or Stop that runs now, if any.
  std::optional<DaemonAction> running_action;
};

// The work an event asks for, beyond the state change itself.
struct Reaction {
  std::vector<Toast> toasts;                 // to show, in order
  std::optional<DaemonAction> start_action;  // a Start or Stop run to begin on a worker thread
  bool open_gui = false;                     // start tamsel-gui
  bool poll_now = false;                     // ask for the watcher's status without waiting
  bool quit = false;                         // end the event loop; the program exits with 0
};

// Applies one event. A choice of a menu item that is disabled in the menu now (a click that raced
// with a change of the menu) does nothing.
Reaction handle_event(TrayState& state, TrayEvent event);

// The menu and the tooltip for the state.
Menu tray_menu(const TrayState& state);
std::string tooltip_text(const TrayState& state);

// The toast that reports how a Start or Stop ended.
Toast action_toast(DaemonAction action, const std::optional<std::string>& error);

// The toast shown when tamsel-gui could not be started; `error` is the reason.
Toast open_failed_toast(const std::string& error);

// The About toast.
Toast about_toast();

}  // namespace tamsel::tray
