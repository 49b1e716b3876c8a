// The dialogs that manage a session's saved file copies: "Manage saved files" edits the retention
// policy (keep copies or not, remove copies older than some days, always keep some recent versions)
// and shows what is stored; "Remove {} saved file cop{}?" lists the copies the policy lets go and
// removes them. Their texts, the parsing of the form, the actions that start the check, the save
// and the removal in the background, and what those operations' results do to the dialogs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "features/storage_dialogs/storage_dialogs_state.hpp"
#include "tamsel/core/config.hpp"
#include "tamsel/core/result.hpp"
#include "tamsel/gui/model/dialog_actions.hpp"
#include "tamsel/gui/model/host.hpp"
#include "tamsel/gui/model/jobs.hpp"
#include "tamsel/gui/model/registry_cache.hpp"
#include "tamsel/ops/session/storage.hpp"

namespace tamsel::gui::storage_dialogs {

inline constexpr std::string_view kStorageIntro =
    "Saving full copies of your files with each take is what lets you later hand someone the exact files "
    "as they stood on a given date, not just proof they existed. This never changes the signed history "
    "itself, only what's available to include alongside it.";
inline constexpr std::string_view kStorageSideNote =
    "Removing a saved copy never weakens its signed history: the proof that it existed, with that exact "
    "fingerprint, at that exact signed moment, holds forever either way. What's lost is only the ability "
    "to hand someone the original file itself for that take.";

// A retention number as typed: white space around it is ignored, an empty field means no limit,
// otherwise a whole number from 0 to 4294967295, optionally after one "+". Anything else is an
// error (never read as "no limit").
Result<std::optional<std::uint32_t>> parse_retention_number(std::string_view text);

// What is wrong with each field, if anything.
std::optional<std::string> days_error(std::string_view text);
std::optional<std::string> versions_error(std::string_view text);

// The policy the form asks for: the check box and both numbers; the milestones are carried over
// from `current` unchanged. An error when a number does not read.
Result<core::RetentionPolicy> policy_from_form(const StorageDialogsState& state,
                                               const core::RetentionPolicy& current);

// "Currently stored: {}".
std::string stored_line(const ops::StorageScan& scan);
// "Review {} eligible cop{} ({})…", when there is at least one.
std::optional<std::string> review_label(const ops::StorageScan& scan);
// "Remove {} saved file cop{}?".
std::string remove_copies_title(std::size_t count);
// The removal dialog's warning, naming the bytes it frees.
std::string remove_copies_warning(std::uint64_t bytes);
// The names a copy was saved under (the last component of each recorded path), each once, in order.
std::vector<std::string> saved_under(const ops::RemovalCandidate& copy);
// One row of the removal list: the names joined by ", ", then the size in parentheses.
std::string eligible_copy_row(const ops::RemovalCandidate& copy);

// "Save changes": enabled while nothing runs, a check has answered and both numbers read; its hover
// text names what is wrong. Enter saves too.
ActionRow storage_settings_actions(const StorageDialogsState& state, bool busy);
// "Remove these copies" is not drawn while an operation runs; Enter never removes.
ActionRow remove_copies_actions(bool busy);

// The operations below run on the session in `folder` through `jobs`; `registry` says which session
// the folder belongs to (start_session_job).
//
// The storage card's "Manage saved files": opens the dialog and checks the session's storage. The
// form waits for that check.
void open_storage_settings(StorageDialogsState& state, Jobs& jobs, RegistryCache& registry,
                           const std::string& folder);
// Called every frame: once per opening of the dialog (also by its flag alone), drops a check held
// from before and starts a fresh one, unless the opener's own check is running.
void ensure_storage_check(StorageDialogsState& state, Jobs& jobs, RegistryCache& registry,
                          const std::string& folder);
// "Cancel", Escape, a click beside it: closes the dialog and drops the check, so that the next opening
// waits for a fresh one.
void close_storage_settings(StorageDialogsState& state);
// "Save changes": saves the form's policy; the dialog stays open, disabled, until the result. Nothing
// is saved while a field does not read.
bool save_storage_settings(StorageDialogsState& state, Jobs& jobs, RegistryCache& registry,
                           const std::string& folder);

// "Review … eligible copies…" opens the removal dialog over the storage dialog.
void open_remove_copies(StorageDialogsState& state);
void close_remove_copies(StorageDialogsState& state);
// "Remove these copies": closes the removal dialog and removes every listed copy.
bool start_remove_copies(StorageDialogsState& state, Jobs& jobs, RegistryCache& registry,
                         const std::string& folder);

// ---- what the operations' results do (their rows in the table of operations name these)

// The check answered: the form shows the session's policy, and the scan is held.
void on_checked(StorageDialogsState& state, ops::StorageScan scan);
// The policy was saved: the dialog closes and the session is read again.
void on_settings_saved(StorageDialogsState& state, Jobs& jobs, Host& host);
// The copies were removed: both dialogs close, the outcome names the bytes freed, and the session is
// read again.
void on_copies_removed(StorageDialogsState& state, Jobs& jobs, Host& host, std::uint64_t freed);

}  // namespace tamsel::gui::storage_dialogs
