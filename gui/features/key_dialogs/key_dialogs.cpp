/*
 * Holds the rules and actions behind the four signing key dialogs, without drawing anything. The
 * *_actions functions turn the typed fields and the busy flag into button rows, and the start_*
 * functions ask those same rows again before acting, so a button and its operation can't disagree.
 * A start copies what it needs out of KeyDialogsState, closes the dialog, which clears the fields,
 * and then starts a job whose body owns its inputs. The on_* functions turn a result into an
 * outcome and have the host reload the session.
 */
#include "features/key_dialogs/key_dialogs.hpp"

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>
#include <utility>

#include "tamsel/core/fsutil.hpp"
#include "tamsel/core/utf8.hpp"
#include "tamsel/gui/model/job_start.hpp"
#include "tamsel/ops/console.hpp"
#include "tamsel/ops/keys/key_backup_op.hpp"
#include "tamsel/ops/keys/key_restore.hpp"
#include "tamsel/ops/keys/key_rotation.hpp"
#include "tamsel/platform/user_folders.hpp"

namespace tamsel::gui::key_dialogs {
namespace {

namespace fs = std::filesystem;

// Goes by Unicode properties, not ASCII ranges, so accented and non-Latin letters pass. The
// numeric test takes in more than decimal digits: a character such as "½" counts too.
bool letter_or_digit(UChar32 c) {
  return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) != 0 ||
         u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

}  // namespace

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count) {
    // A length of 0 marks an invalid byte, which is stepped over as one character so that the loop
    // always moves on. The four bytes of "a", "é" and a stray 0xFF count as 3.
    const std::size_t n = core::utf8::valid_sequence_length(text, i);
    i += n == 0 ? 1 : n;
  }
  return count;
}

BackupRules backup_rules(std::string_view passphrase, std::string_view confirmation) {
  BackupRules r;
  r.long_enough = char_count(passphrase) >= kMinPassphraseChars;
  // The comparison is of bytes, without normalization: an "é" typed as one code point doesn't
  // match an "e" followed by a combining accent.
  r.ready = r.long_enough && passphrase == confirmation;
  return r;
}

bool restore_ready(const std::optional<fs::path>& file, std::string_view passphrase) {
  return file.has_value() && !passphrase.empty();
}

bool new_key_ready(std::string_view credit_name) {
  return !core::utf8::trim_white_space(credit_name).empty();
}

std::optional<std::string> machine_label(std::string_view name) {
  // White space only decides whether there is a label at all. A name such as " Mac " is passed on
  // with its blanks, unlike the credit name, which start_new_key trims.
  if (core::utf8::trim_white_space(name).empty()) return std::nullopt;
  return std::string(name);
}

std::string backup_file_name(std::string_view display_name) {
  const std::string valid = core::utf8::lossy(display_name);
  icu::UnicodeString replaced;
  const icu::UnicodeString source =
      icu::UnicodeString::fromUTF8(icu::StringPiece(valid.data(), static_cast<std::int32_t>(valid.size())));
  // Walks by code point: a character outside the basic plane takes two UTF-16 units, and
  // U16_LENGTH steps over both, so it gives one "-" rather than two. "Ana B. 2" becomes
  // "ana-b--2-key-backup.json"; runs of "-" are not merged, and an empty name leaves just the
  // suffix.
  for (std::int32_t i = 0; i < source.length();) {
    const UChar32 c = source.char32At(i);
    replaced.append(letter_or_digit(c) ? c : static_cast<UChar32>('-'));
    i += U16_LENGTH(c);
  }
  std::string out;
  // The root locale keeps the result the same on every computer; under Turkish rules a capital "I"
  // would become a dotless one.
  replaced.toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out + "-key-backup.json";
}

std::string chosen_file_label(const std::optional<fs::path>& file) {
  // A path that ends in a separator has an empty filename and is shown as if no file were chosen.
  if (!file || file->filename().empty()) return std::string(kNoFileChosen);
  return core::utf8::lossy(file->filename().string());
}

std::string point_number(std::size_t index) {
  // Indexes count from 0 and the labels from 1, padded to two digits: 0 gives "01" and 9 gives
  // "10".
  return fmt::format("{:02}", index + 1);
}

ActionRow backup_actions(const KeyDialogsState& state, bool busy) {
  const BackupRules rules =
      backup_rules(state.backup_passphrase.view(), state.backup_passphrase_confirm.view());
  ActionRow row;
  row.main.label = "Save backup\u2026";
  row.main.enabled = rules.ready && !busy;
  row.main.acts = row.main.enabled;
  row.main.on_enter = true;
  // The hint names the first rule still unmet, length before match. With both rules met it stays
  // empty, even when a running operation disables the button.
  if (!rules.ready) {
    row.main.hover = rules.long_enough ? "Enter a matching passphrase first" : "Use at least 12 characters";
  }
  row.secondary = "Not now";
  return row;
}

ActionRow new_machine_actions(bool busy) {
  ActionRow row;
  row.main.label = "Make the switch";
  row.main.enabled = true;  // it looks ready; while an operation runs a click does nothing
  row.main.acts = !busy;
  row.main.hover = "Creates and authorizes a new signing key for this project.";
  row.main.on_enter = true;
  row.secondary = "Cancel";
  return row;
}

ActionRow restore_actions(const KeyDialogsState& state, bool busy) {
  ActionRow row;
  row.main.label = "Restore";
  row.main.enabled = restore_ready(state.restore_file, state.restore_passphrase.view()) && !busy;
  row.main.acts = row.main.enabled;
  row.main.on_enter = true;
  // The hover text explains the action only while it can be taken; a disabled button gets none.
  if (row.main.enabled) row.main.hover = "Puts this key back into this computer's secure storage.";
  row.secondary = "Cancel";
  return row;
}

ActionRow new_key_actions(const KeyDialogsState& state, bool busy) {
  ActionRow row;
  row.main.label = "Start a new key";
  row.main.enabled = new_key_ready(state.credit_name) && !busy;
  row.main.acts = row.main.enabled;
  row.main.on_enter = true;
  if (row.main.enabled)
    row.main.hover = "Creates a new signing identity without proving it continues the old one.";
  row.secondary = "Cancel";
  return row;
}

void close_backup(KeyDialogsState& state) {
  state.backup_open = false;
  // Both buffers are cleared along with the flag, so reopening the dialog starts with empty
  // fields.
  state.backup_passphrase.clear();
  state.backup_passphrase_confirm.clear();
}

void close_new_machine(KeyDialogsState& state) {
  state.move_machine_open = false;
  state.machine_name.clear();
  // The tick is dropped as well, so wiping the old key has to be chosen afresh each time the
  // dialog is opened.
  state.wipe_old_key = false;
}

void close_restore(KeyDialogsState& state) {
  state.restore_open = false;
  state.restore_file.reset();
  state.restore_passphrase.clear();
}

void close_new_key(KeyDialogsState& state) {
  state.new_key_open = false;
  state.credit_name.clear();
}

bool start_backup(KeyDialogsState& state, Jobs& jobs, RegistryCache& registry, const SigningParts& signing,
                  FilePicker* picker, const std::string& folder, std::string_view display_name) {
  // The rules are checked again here because the caller may act on a click or Enter without having
  // looked at them. Without a picker there is nowhere to save, so nothing starts.
  if (!backup_actions(state, jobs.busy()).main.acts || picker == nullptr) return false;
  PickRequest request;
  request.title = "Choose where to save your key backup";
  request.start_folder = platform::user_folders::desktop_folder();
  request.default_name = backup_file_name(display_name);
  auto destination = picker->pick_save_file(request);
  // Jobs is asked a second time because an operation may have begun while the save dialog was up.
  // Both this return and the one above leave the typed passphrases in place.
  if (!destination || jobs.busy()) return false;
  // The worker gets its own wiping copy; the field is wiped as the dialog closes.
  auto passphrase = std::make_shared<core::SecretText>(state.backup_passphrase.secret());
  close_backup(state);
  // The dialog is closed and its fields are empty by now, whatever the start returns. The body
  // holds its own folder, destination and credentials, so it doesn't depend on the caller's
  // variables while it runs.
  return started_from(jobs,
                      start_session_job(jobs, registry, operation::back_up_key, NoticePlace::Page,
                                        "back up the signing key", folder,
                                        [credentials = signing.credentials, folder = fs::path(folder),
                                         destination = std::move(*destination), passphrase] {
                                          // The passphrase is wiped when the body goes, with the worker.
                                          return ops::back_up_key(*credentials, folder, destination,
                                                                  *passphrase, ops::console::print_err);
                                        }),
                      JobDialog::Backup);
}

bool start_move_to_new_machine(KeyDialogsState& state, Jobs& jobs, RegistryCache& registry,
                               const SigningParts& signing, const std::string& folder) {
  if (!new_machine_actions(jobs.busy()).main.acts) return false;
  // The label and the tick must be read before close_new_machine, which clears both. A blank name
  // becomes an absent label and doesn't stop the move.
  std::optional<std::string> label = machine_label(state.machine_name);
  const bool wipe_old_key = state.wipe_old_key;
  close_new_machine(state);
  return started_from(
      jobs,
      start_session_job(jobs, registry, operation::move_to_new_machine, NoticePlace::Page,
                        "move to a new machine", folder,
                        [parts = signing, folder = fs::path(folder), label = std::move(label), wipe_old_key] {
                          return ops::move_to_new_machine(parts.signing(), folder, label, wipe_old_key,
                                                          ops::console::print_err);
                        }),
      JobDialog::NewMachine);
}

bool start_restore(KeyDialogsState& state, Jobs& jobs, RegistryCache& registry, const SigningParts& signing,
                   const std::string& folder) {
  if (!restore_actions(state, jobs.busy()).main.acts) return false;
  // The file has a value here, since the action is enabled only when restore_ready has found one.
  // It is copied out because close_restore resets it.
  fs::path file = *state.restore_file;
  // The shared pointer lets copies of the job's body share one secret instead of multiplying it in
  // memory. It has to be filled before close_restore clears the field.
  auto passphrase = std::make_shared<core::SecretText>(state.restore_passphrase.secret());
  close_restore(state);
  return started_from(
      jobs,
      start_session_job(jobs, registry, operation::restore_key, NoticePlace::Page, "restore the signing key",
                        folder,
                        [credentials = signing.credentials, folder = fs::path(folder), file = std::move(file),
                         passphrase] { return ops::restore_key(*credentials, folder, file, *passphrase); }),
      JobDialog::Restore);
}

bool start_new_key(KeyDialogsState& state, Jobs& jobs, RegistryCache& registry, const SigningParts& signing,
                   const std::string& folder) {
  if (!new_key_actions(state, jobs.busy()).main.acts) return false;
  // The trimmed text gets its own string first, as close_new_key empties the field it is taken
  // from. It can't be blank: new_key_ready applied the same trimming.
  std::string name(core::utf8::trim_white_space(state.credit_name));
  close_new_key(state);
  return started_from(jobs,
                      start_session_job(jobs, registry, operation::start_new_key, NoticePlace::Page,
                                        "start a new key", folder,
                                        [parts = signing, folder = fs::path(folder), name = std::move(name)] {
                                          return ops::start_new_identity(parts.signing(), folder, name);
                                        }),
                      JobDialog::NewKey);
}

void on_backed_up(Jobs& jobs, Host& host, std::filesystem::path file) {
  jobs.outcome = success("Key backed up.", fmt::format("Saved to {}.", core::display_path(file)));
  host.reload_session();
}

void on_restored(Jobs& jobs, Host& host, bool already_there) {
  // Finding the key already present counts as a success too; only the headline differs, and the
  // session and key are refreshed either way.
  jobs.outcome = success(already_there ? "This key was already available; nothing to restore."
                                       : "Key restored. You can keep signing as before.");
  host.reload_session();
  host.ask_key_again();
}

void on_key_recorded(Jobs& jobs, Host& host, ops::HeadlineDetail shown) {
  // Headline and detail come ready-made from the operation, so a move and a new key can share this
  // handler.
  jobs.outcome = success(std::move(shown.headline), std::move(shown.detail));
  host.reload_session();
}

void choose_backup_file(KeyDialogsState& state, FilePicker* picker) {
  if (picker == nullptr) return;
  PickRequest request;
  request.title = "Choose a key backup file";
  request.start_folder = platform::user_folders::desktop_folder();
  request.filters = {FileFilter{"Key backup", {"json"}}};
  // The state is touched only when a file comes back, so cancelling keeps the earlier choice. The
  // json filter is just what the dialog offers; the contents are not checked here.
  if (auto chosen = picker->pick_open_file(request)) state.restore_file = std::move(*chosen);
}

}  // namespace tamsel::gui::key_dialogs
