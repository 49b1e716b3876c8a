// The dialogs that rename a session, stop tracking it (deleting its signed history, its keys and
// the folder's link to them) and take it off the local list: their texts, the rules that enable
// their main actions, and the actions, each of which runs one operation in the background.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tamsel/core/ledger_entry.hpp"
#include "tamsel/gui/model/dialog_actions.hpp"
#include "tamsel/gui/model/gui_app.hpp"

namespace tamsel::gui::session_dialogs {

inline constexpr std::string_view kRemoveSessionIntro =
    "This only takes the session off the list in this app. If its signed history still exists "
    "centrally, nothing about it is deleted or changed; you could re-link it later by pointing this app "
    "at its folder again.";

// Rename: the new name is not blank.
bool rename_ready(std::string_view name);
// Stop tracking: the typed text, trimmed, is exactly "DELETE".
bool stop_tracking_confirmed(std::string_view typed);

// "Stop tracking {}" with the session's display name.
std::string stop_tracking_title(std::string_view display_name);
// The warning, with the number of signed takes when it is known, else of "the signed take history".
std::string stop_tracking_warning(std::optional<std::size_t> take_count);
// The entries that are takes (saves, bounces and checkpoints).
std::size_t count_takes(const std::vector<core::LedgerEntry>& entries);
// The take count the warning names: the open session's, worked out once while the dialog is open;
// nothing while the session is not open.
std::optional<std::size_t> stop_tracking_take_count(GuiApp& app);

ActionRow rename_actions(const SessionDialogsState& state, bool busy);
ActionRow stop_tracking_actions(const SessionDialogsState& state, bool busy);
ActionRow remove_session_actions(const std::optional<std::string>& work_id, bool busy);

// Opens the rename dialog with the session's current name in the field.
void open_rename(SessionDialogsState& state, std::string current_name);
// Rename's "Cancel", Escape and a click beside it: closes the dialog and empties the field.
void close_rename(SessionDialogsState& state);
// Every way out of the stop-tracking dialog empties the typed confirmation.
void close_stop_tracking(SessionDialogsState& state);
void close_remove_session(SessionDialogsState& state);

// "Save": closes the dialog (the field keeps its text) and stores the trimmed name as the title.
bool start_rename(GuiApp& app, const std::string& folder);
// "Delete the history": closes the dialog and deletes the session's history, keys and link.
bool start_stop_tracking(GuiApp& app, const std::string& folder);
// "Remove": takes every registry entry of the work id off the list; the dialog stays open until
// the result, which shows above the screen it leads to.
bool start_remove_session(GuiApp& app, const std::optional<std::string>& work_id);

}  // namespace tamsel::gui::session_dialogs
