// The four dialogs that act on a session's signing key: back it up to a passphrase-protected file,
// move to a new machine, restore it from a backup file, and start a new key when every old one is
// lost. Their texts, the rules that enable their main actions, and the actions themselves: each
// start closes its dialog, wipes its fields and runs one operation in the background.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "features/key_dialogs/key_dialogs_state.hpp"
#include "tamsel/gui/model/dialog_actions.hpp"
#include "tamsel/gui/model/host.hpp"
#include "tamsel/gui/model/jobs.hpp"
#include "tamsel/gui/model/ports.hpp"
#include "tamsel/gui/model/registry_cache.hpp"
#include "tamsel/gui/model/signing_parts.hpp"
#include "tamsel/ops/keys/key_rotation.hpp"

namespace tamsel::gui::key_dialogs {

inline constexpr std::size_t kMinPassphraseChars = 12;

inline constexpr std::string_view kBackupIntro =
    "One encrypted file, protected by a passphrase. Keep it somewhere that isn't this computer: a "
    "password manager, a safe, another drive. With it you can keep signing from any machine. Without "
    "it, a dead disk means starting over with a visible break in your history.";
inline constexpr std::string_view kBackupNote =
    "We can't recover this passphrase for you. That's the same reason nobody else can sign as you.";
inline constexpr std::string_view kNewMachineIntro =
    "A new key is made for the other computer and the handover is written into the history, so anyone "
    "reading it later can see exactly where you moved. Everything signed before stays valid.";
inline constexpr std::string_view kWipeOldKey = "Wipe the old key from this computer's secure storage";
inline constexpr std::string_view kRestoreIntro =
    "Pick the encrypted file from \u201cBack up my key\u201d and enter its passphrase. This brings back "
    "the exact same key, so nothing new is added to the history, because nothing about your identity "
    "actually changed.";
inline constexpr std::string_view kNoFileChosen = "No file chosen";
// The new-key dialog's warning, numbered 01 to 03.
inline constexpr std::string_view kNewKeyPoints[3] = {
    "Everything already signed stays valid and stays yours.",
    "A fresh key starts a new stretch of history from today.",
    "The break between the two is permanent and visible to anyone checking. That honesty is the "
    "point, and why this is the last option.",
};

// The number of Unicode scalar values of a text (each invalid byte counts as one).
std::size_t char_count(std::string_view text);

// Back up: long enough = at least 12 characters as typed (no trimming); ready = long enough and the
// confirmation equal byte for byte.
struct BackupRules {
  bool long_enough = false;
  bool ready = false;
};
BackupRules backup_rules(std::string_view passphrase, std::string_view confirmation);

// Restore: a file is chosen and the passphrase is not empty (a blank counts).
bool restore_ready(const std::optional<std::filesystem::path>& file, std::string_view passphrase);

// New key: the credit name is not blank.
bool new_key_ready(std::string_view credit_name);

// The machine label the move is given: the name as typed when it holds anything but white space.
std::optional<std::string> machine_label(std::string_view name);

// The key backup's proposed file name: the display name with every character that is not a letter
// or digit replaced by "-", lower-cased, then "-key-backup.json".
std::string backup_file_name(std::string_view display_name);

// The restore dialog's file row: the chosen file's last path component, or "No file chosen".
std::string chosen_file_label(const std::optional<std::filesystem::path>& file);

// "01", "02", "03".
std::string point_number(std::size_t index);

// The rows of buttons, given whether an operation runs.
ActionRow backup_actions(const KeyDialogsState& state, bool busy);
ActionRow new_machine_actions(bool busy);
ActionRow restore_actions(const KeyDialogsState& state, bool busy);
ActionRow new_key_actions(const KeyDialogsState& state, bool busy);

// Every way out of a dialog (its second button, Escape, a click beside it) closes it and clears
// its fields; passphrases are wiped.
void close_backup(KeyDialogsState& state);
void close_new_machine(KeyDialogsState& state);
void close_restore(KeyDialogsState& state);
void close_new_key(KeyDialogsState& state);

// The operations below run on the session in `folder` through `jobs` (`registry` says which session
// the folder belongs to), with the keys of `signing`.
//
// "Save backup…": asks `picker` where to save the backup (the user's Desktop first, the proposed name); when
// a file is chosen, closes the dialog and backs the key up there. Cancelling the save dialog leaves
// everything as it was. Returns whether the operation started.
bool start_backup(KeyDialogsState& state, Jobs& jobs, RegistryCache& registry, const SigningParts& signing,
                  FilePicker* picker, const std::string& folder, std::string_view display_name);
// "Make the switch": a new key for this computer, its handover recorded in the history.
bool start_move_to_new_machine(KeyDialogsState& state, Jobs& jobs, RegistryCache& registry,
                               const SigningParts& signing, const std::string& folder);
// "Restore": puts the chosen backup's key back into this computer's credential store.
bool start_restore(KeyDialogsState& state, Jobs& jobs, RegistryCache& registry, const SigningParts& signing,
                   const std::string& folder);
// "Start a new key": a new identity credited to the trimmed name.
bool start_new_key(KeyDialogsState& state, Jobs& jobs, RegistryCache& registry, const SigningParts& signing,
                   const std::string& folder);

// "Choose file…": the open dialog for a key backup; a chosen file replaces the one chosen before,
// a cancelled dialog changes nothing.
void choose_backup_file(KeyDialogsState& state, FilePicker* picker);

// ---- what the operations' results do (their rows in the table of operations name these)

// The key was backed up: the outcome names the file; the session is read again.
void on_backed_up(Jobs& jobs, Host& host, std::filesystem::path file);
// The key was restored (or was there already): the session is read again and the key asked again.
void on_restored(Jobs& jobs, Host& host, bool already_there);
// A move to a new machine or a new key was recorded: the outcome says what the history now shows;
// the session is read again.
void on_key_recorded(Jobs& jobs, Host& host, ops::HeadlineDetail shown);

}  // namespace tamsel::gui::key_dialogs
