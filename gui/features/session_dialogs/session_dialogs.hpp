// The dialogs that rename a session, stop tracking it (deleting its signed history, its keys and
// the folder's link to them) and take it off the local list: their texts, the rules that enable
// their main actions, and the actions, each of which runs one operation in the background.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "features/session_dialogs/session_dialogs_state.hpp"
#include "tamsel/core/credential_store.hpp"
#include "tamsel/core/ledger_entry.hpp"
#include "tamsel/core/store.hpp"
#include "tamsel/gui/model/dialog_actions.hpp"
#include "tamsel/gui/model/host.hpp"
#include "tamsel/gui/model/jobs.hpp"
#include "tamsel/gui/model/registry_cache.hpp"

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
// The take count the warning names: the open session's (`project`; null while none is open), worked
// out once while the dialog is open. When the session's entries were not kept, its index counted
// them (`indexed`).
std::optional<std::size_t> stop_tracking_take_count(SessionDialogsState& state,
                                                    const core::OpenedProject* project,
                                                    std::optional<std::size_t> indexed);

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

// The operations below run through `jobs`; those on the session in `folder` first ask `registry`
// which session the folder belongs to (start_session_job).
//
// "Save": closes the dialog (the field keeps its text) and stores the trimmed name as the title.
bool start_rename(SessionDialogsState& state, Jobs& jobs, RegistryCache& registry, const std::string& folder);
// "Delete the history": closes the dialog and deletes the session's history, keys (from
// `credentials`) and link.
bool start_stop_tracking(SessionDialogsState& state, Jobs& jobs, RegistryCache& registry,
                         std::shared_ptr<core::CredentialStore> credentials, const std::string& folder);
// "Remove": takes every registry entry of the work id off the list; the dialog stays open until
// the result, which shows above the screen it leads to.
bool start_remove_session(Jobs& jobs, const std::optional<std::string>& work_id);

// ---- what the operations' results do (their rows in the table of operations name these)

// Renamed: the outcome names the new name; the session is read again.
void on_renamed(Jobs& jobs, Host& host, std::string name);
// The history is gone: the list of sessions shows, the session is left.
void on_stopped_tracking(Jobs& jobs, Host& host);
// Off the list: the dialog closes, the list of sessions shows, the session is left.
void on_removed_from_list(SessionDialogsState& state, Jobs& jobs, Host& host);

}  // namespace tamsel::gui::session_dialogs
