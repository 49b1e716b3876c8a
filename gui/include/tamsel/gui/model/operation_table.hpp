// The table of operations: one row for every operation the application runs in the background,
// and the only list of them. A row names the operation (its `operation::` row and its JobKind), the
// value its work ends with (void: none), the running card's two lines (no_card: the screens show
// none), the line a success may show (no_line: none), and its success and failure handlers.
//
// Adding an operation is adding its row here, with its handlers in the feature that owns it: its
// kind, its declaration, the list of every row and the tests that go through every row follow from
// the row. A start then names it (job_start.hpp).
//
// A handler's leading parameters are what it needs of the application (its feature's state, Jobs&,
// Host&), handed to it by the table's definition (operations.cpp); then comes the operation's value
// (success) or its error and the dialog it was started from (failure).
//
// X(name, Kind, Value, running, after_success, succeeded, failed)
#pragma once

// clang-format off
#define TAMSEL_GUI_OPERATIONS(X) \
  X(sign_take, SignTake, ops::TakeSignedTexts, \
    card("Signing this take…", "sealing the entry with the key on this machine (you can keep working)"), \
    "Signed with the key on this machine.", \
    session_page::on_take_signed, session_page::on_take_failed) \
  X(check_history, CheckHistory, core::ChainReport, \
    card("Checking the history…", "re-reading every entry (you can keep working)"), \
    "Nothing was edited or removed after the fact.", \
    session_page::on_history_checked, session_page::on_history_check_failed) \
  X(stop_tracking, StopTracking, void, \
    card("Stopping tracking…", "removing the signed history from this folder"), \
    "The signed history was removed from this folder.", \
    session_dialogs::on_stopped_tracking, show_failure) \
  X(move_to_new_machine, MoveToNewMachine, ops::HeadlineDetail, \
    card("Moving to a new machine…", "authorizing the new key (you can keep working)"), \
    "The new key is now authorized to keep signing.", \
    key_dialogs::on_key_recorded, show_failure) \
  X(start_new_key, StartNewKey, ops::HeadlineDetail, \
    card("Starting a new key…", "recording the new identity (you can keep working)"), \
    "This is now part of the visible history.", \
    key_dialogs::on_key_recorded, show_failure) \
  X(back_up_key, BackUpKey, std::filesystem::path,  /* the backup file */ \
    card("Backing up your key…", "encrypting a copy with your passphrase"), \
    "Keep it somewhere other than this computer.", \
    key_dialogs::on_backed_up, show_failure) \
  X(restore_key, RestoreKey, bool,  /* the key was already present */ \
    card("Restoring your key…", "putting it back into this computer's secure storage"), \
    "You can keep signing as before.", \
    key_dialogs::on_restored, show_failure) \
  X(rename, Rename, std::string,  /* the trimmed name */ \
    card("Renaming…", "updating the session's name (you can keep working)"), \
    no_line, \
    session_dialogs::on_renamed, show_failure) \
  X(look_for_project_files, LookForProjectFiles, std::vector<std::filesystem::path>, \
    no_card, \
    no_line, \
    wizard::on_files_scanned, show_failure) \
  X(create_session, CreateSession, core::InitOutcome, \
    no_card, \
    no_line, \
    wizard::on_created, show_failure) \
  X(open_session, OpenSession, OpenedFolder, \
    no_card, \
    no_line, \
    session_list::on_opened, show_failure) \
  X(check_storage, CheckStorage, ops::StorageScan, \
    card("Checking storage…", "seeing what's saved and what's eligible to clean up"), \
    no_line, \
    storage_dialogs::on_checked, show_failure) \
  X(save_storage_settings, SaveStorageSettings, void, \
    card("Saving storage settings…", "updating this session's retention policy (you can keep working)"), \
    "Your storage settings were updated.", \
    storage_dialogs::on_settings_saved, show_failure) \
  X(remove_saved_copies, RemoveSavedCopies, std::uint64_t,  /* bytes freed */ \
    card("Removing saved copies…", "the signed history stays exactly as it was either way"), \
    "The eligible copies were removed; the signed history is unchanged.", \
    storage_dialogs::on_copies_removed, show_failure) \
  X(open_certificate, OpenCertificate, void, \
    card("Opening the certificate…", "generating a preview copy"), \
    no_line, \
    pack_builder::on_preview_opened, show_failure) \
  X(build_evidence_pack, BuildEvidencePack, std::filesystem::path,  /* the pack folder */ \
    card("Building the evidence pack…", "copying files, writing the certificate, and signing the folder"), \
    "The folder was assembled and signed.", \
    pack_builder::on_built, show_failure) \
  X(relink, Relink, std::string,  /* the new folder as text */ \
    card("Re-linking this session…", "checking the folder and recording the move"), \
    no_line, \
    moved_folder::on_relinked, show_failure) \
  X(remove_from_list, RemoveFromList, void, \
    card("Removing from your list…", "the signed history itself is untouched"), \
    no_line, \
    session_dialogs::on_removed_from_list, show_failure) \
  X(check_everything, CheckEverything, ops::SweepSummary,  /* fails only by throwing */ \
    no_card, \
    no_line, \
    overview::on_swept, overview::on_sweep_broke_off) \
  X(toggle_watcher, ToggleWatcher, bool,  /* the state asked for */ \
    card("Updating the background watcher…", "turning it on or off (you can keep working)"), \
    no_line, \
    settings::on_watcher_switched, settings::on_watcher_switch_failed) \
  X(set_auto_watch, SetAutoWatch, bool,  /* the state asked for */ \
    card("Updating automatic watching…", "changing whether this folder signs itself between manual saves"), \
    "This folder's automatic-watching setting was updated.", \
    session_page::on_watching_switched, show_failure) \
  X(set_signing_interval, SetSigningInterval, std::uint64_t,  /* sessions changed */ \
    card("Updating signing interval…", "applying the new interval to every session that's watching (you can keep working)"), \
    no_line, \
    settings::on_interval_applied, show_failure)
// clang-format on
