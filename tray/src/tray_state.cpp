/*
 * Decides what each event means for the tray without doing any input or output. handle_event
 * updates TrayState and returns a Reaction, which the caller carries out. The menu and tooltip are
 * worked out from the same state, so they should be drawn again after each event.
 */
#include "tamsel/tray/tray_state.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tamsel::tray {
namespace {

// Looks the id up in a freshly built menu, so that the rule for what is enabled stays in
// build_menu alone. An unknown id counts as disabled.
bool enabled_now(const TrayState& state, std::string_view id) {
  const Menu menu = tray_menu(state);
  return std::any_of(menu.begin(), menu.end(), [&](const MenuEntry& e) {
    return e.kind == MenuEntry::Kind::Item && e.id == id && e.enabled;
  });
}

Reaction on_status(TrayState& state, Result<std::vector<ops::ProjectStatus>> outcome) {
  Reaction reaction;
  if (!outcome.ok()) {
    // No watcher answered. The numbers seen so far are kept, so that takes signed meanwhile are
    // announced once the watcher answers again.
    state.watcher = TrayState::Watcher::Absent;
    state.projects.clear();
    return reaction;
  }
  state.watcher = TrayState::Watcher::Running;
  state.projects = std::move(outcome).value();
  // Reads the list from the state because the outcome has just been moved from.
  reaction.toasts = announce_new_takes(state.last_sequences, state.projects);
  return reaction;
}

Reaction on_menu(TrayState& state, const std::string& id) {
  Reaction reaction;
  // A choice arrives through the event queue, so the state may have changed since the click. A
  // second click on Start, handled while the first is still running, finds the entry disabled and
  // does nothing.
  if (!enabled_now(state, id)) return reaction;
  if (id == kQuitId) {
    reaction.quit = true;
  } else if (id == kStartId || id == kStopId) {
    const auto action = id == kStartId ? DaemonAction::Start : DaemonAction::Stop;
    // Disables both Start and Stop until on_action_done clears it, so one action runs at a time.
    state.running_action = action;
    reaction.start_action = action;
  } else if (id == kOpenGuiId) {
    reaction.open_gui = true;
  } else if (id == kAboutId) {
    reaction.toasts.push_back(about_toast());
  }
  return reaction;
}

Reaction on_action_done(TrayState& state, const TrayEvent::ActionDone& done) {
  Reaction reaction;
  // Only the action being waited for is cleared; with none running the comparison is false.
  if (state.running_action == done.action) state.running_action.reset();
  reaction.toasts.push_back(action_toast(done.action, done.error));
  // The watcher has just been started or stopped: ask at once rather than at the next poll.
  reaction.poll_now = true;
  return reaction;
}

}  // namespace

// The argument that run_daemon_action hands to the launcher.
std::string_view daemon_argument(DaemonAction action) {
  return action == DaemonAction::Start ? "install" : "uninstall";
}

// Picks the handler by the type the event holds. The event is moved in, so the project list is not
// copied.
Reaction handle_event(TrayState& state, TrayEvent event) {
  return std::visit(
      [&](auto&& e) -> Reaction {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, TrayEvent::StatusReply>) {
          return on_status(state, std::move(e.outcome));
        } else if constexpr (std::is_same_v<T, TrayEvent::MenuChosen>) {
          return on_menu(state, e.id);
        } else {
          return on_action_done(state, e);
        }
      },
      std::move(event.value));
}

// Checking and Absent give the same menu; only the tooltip tells them apart.
Menu tray_menu(const TrayState& state) {
  return build_menu(state.projects, state.watcher == TrayState::Watcher::Running,
                    state.running_action.has_value());
}

std::string tooltip_text(const TrayState& state) {
  switch (state.watcher) {
    case TrayState::Watcher::Checking:
      return "Tamsel — checking daemon…";
    case TrayState::Watcher::Absent:
      return "Tamsel — no daemon running";
    case TrayState::Watcher::Running:
      break;
  }
  // Reached only while the watcher runs. One project reads "watching 1 project", three read
  // "watching 3 projects".
  if (state.projects.empty()) return "Tamsel — no projects watched";
  return fmt::format("Tamsel — watching {} project{}", state.projects.size(),
                     state.projects.size() == 1 ? "" : "s");
}

// The presence of an error decides between success and failure, and its text becomes the body.
Toast action_toast(DaemonAction action, const std::optional<std::string>& error) {
  if (action == DaemonAction::Start) {
    if (error) return {"Couldn't start the watcher", *error};
    return {"Watcher started", "Quaverlyn will keep signing changes to your watched sessions automatically."};
  }
  if (error) return {"Couldn't stop the watcher", *error};
  return {"Watcher stopped", "Sessions won't be signed automatically until you start it again."};
}

Toast open_failed_toast(const std::string& error) {
  return {"Couldn't open Quaverlyn", error};
}

Toast about_toast() {
  return {"Quaverlyn Watcher", about_text()};
}

}  // namespace tamsel::tray
