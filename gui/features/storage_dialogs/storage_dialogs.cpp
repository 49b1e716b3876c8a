/*
 * Runs the storage settings dialog of a session folder and the confirmation for removing its saved
 * file copies. Opening the settings starts a check of the folder; its result fills the form and is
 * kept as the scan that saving and removing both depend on. `ensure_storage_check` can be called
 * repeatedly and keeps trying until a check has started for this opening. Saving and removing
 * consult the same action rows that describe their buttons, so button and effect agree. When
 * either succeeds, its handler closes the settings, drops the scan and has the host reload the
 * session.
 */
#include "features/storage_dialogs/storage_dialogs.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <utility>

#include "tamsel/core/fsutil.hpp"
#include "tamsel/core/utf8.hpp"
#include "tamsel/gui/model/job_start.hpp"
#include "tamsel/ops/console.hpp"
#include "tamsel/ops/session/storage.hpp"

namespace tamsel::gui::storage_dialogs {
namespace {

namespace fs = std::filesystem;

// Uses the parser that saving uses, so a field without a message is one that can be saved. Empty
// text is no error, and a number that is too large gets the same message as a word.
std::optional<std::string> field_error(std::string_view text, std::string_view what) {
  if (parse_retention_number(text).ok()) return std::nullopt;
  return fmt::format("Enter a whole number of {}, or leave it empty.", what);
}

constexpr std::string_view kDays = "days (such as 30)";
constexpr std::string_view kVersions = "versions (such as 3)";

// The ending that follows "cop": 1 gives "copy", while 0 and 2 give "copies".
const char* copies(std::size_t n) {
  return n == 1 ? "y" : "ies";
}

}  // namespace

// Has three results: a number, an empty optional for blank text (no limit), and an error for
// anything else.
Result<std::optional<std::uint32_t>> parse_retention_number(std::string_view text) {
  std::string_view t = core::utf8::trim_white_space(text);
  if (t.empty()) return std::optional<std::uint32_t>();
  // One leading plus is allowed: "+7" is 7. A lone "+" is caught by the empty test below, and "-1"
  // or "1.5" by the digit test.
  if (t.front() == '+') t.remove_prefix(1);
  if (t.empty() || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return Error("not a whole number");
  }
  std::uint64_t value = 0;
  for (char c : t) {
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Tested after each digit, so the 64-bit value cannot overflow: it is at most 4294967295
    // before the next digit is added. 4294967296 is refused.
    if (value > std::numeric_limits<std::uint32_t>::max()) return Error("the number is too large");
  }
  return std::optional<std::uint32_t>(static_cast<std::uint32_t>(value));
}

std::optional<std::string> days_error(std::string_view text) {
  return field_error(text, kDays);
}

std::optional<std::string> versions_error(std::string_view text) {
  return field_error(text, kVersions);
}

Result<core::RetentionPolicy> policy_from_form(const StorageDialogsState& state,
                                               const core::RetentionPolicy& current) {
  auto days = parse_retention_number(state.retention_days_text);
  // The same parser has just failed on the same text, so `days_error` certainly holds a message to
  // dereference.
  if (!days) return Error("the storage settings were not saved", {*days_error(state.retention_days_text)});
  auto versions = parse_retention_number(state.retention_versions_text);
  if (!versions) {
    return Error("the storage settings were not saved", {*versions_error(state.retention_versions_text)});
  }
  core::RetentionPolicy policy = current;  // the milestones stay as they are
  policy.store_blobs = state.storage_keep_copies;
  // The parsed value is itself optional, so an empty field removes the limit from the policy.
  policy.purge_blobs_older_than_days = *days;
  policy.always_keep_latest_versions = *versions;
  return policy;
}

std::string stored_line(const ops::StorageScan& scan) {
  return fmt::format("Currently stored: {}", core::fsutil::human_size(scan.objects_bytes));
}

std::optional<std::string> review_label(const ops::StorageScan& scan) {
  const std::size_t n = scan.candidates.size();
  // With nothing eligible there is no label at all, rather than one that counts zero copies.
  if (n == 0) return std::nullopt;
  return fmt::format("Review {} eligible cop{} ({})\u2026", n, copies(n),
                     core::fsutil::human_size(scan.eligible_bytes));
}

std::string remove_copies_title(std::size_t count) {
  return fmt::format("Remove {} saved file cop{}?", count, copies(count));
}

std::string remove_copies_warning(std::uint64_t bytes) {
  return fmt::format(
      "This deletes {} of saved file copies from this computer. The signed history proving they existed, "
      "with these exact fingerprints, at these exact signed moments, is untouched and stays fully "
      "verifiable. This only affects what's available to hand someone directly.",
      core::fsutil::human_size(bytes));
}

std::vector<std::string> saved_under(const ops::RemovalCandidate& copy) {
  std::vector<std::string> names;
  for (const auto& [when, path] : copy.occurrences) {
    // Keeps only the part after the last slash: "a/notes.txt" gives "notes.txt", and a path
    // without a slash stays whole. Equal names from different folders are listed once, in the
    // order first met.
    const auto slash = path.find_last_of('/');
    std::string name = core::utf8::lossy(slash == std::string::npos ? path : path.substr(slash + 1));
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
  }
  return names;
}

std::string eligible_copy_row(const ops::RemovalCandidate& copy) {
  std::string row;
  for (const auto& name : saved_under(copy)) {
    if (!row.empty()) row += ", ";
    row += name;
  }
  return fmt::format("{} ({})", row, core::fsutil::human_size(copy.byte_size));
}

ActionRow storage_settings_actions(const StorageDialogsState& state, bool busy) {
  ActionRow row;
  row.main.label = "Save changes";
  // One problem shows at a time, the days before the versions.
  std::optional<std::string> problem = days_error(state.retention_days_text);
  if (!problem) problem = versions_error(state.retention_versions_text);
  // Needs the scan as well, because the form is filled from it and the policy to save is built on
  // it.
  row.main.enabled = !busy && state.storage_scan.has_value() && !problem;
  row.main.acts = row.main.enabled;
  row.main.on_enter = true;
  if (state.storage_scan && problem) row.main.hover = std::move(problem);
  row.secondary = "Cancel";
  return row;
}

ActionRow remove_copies_actions(bool busy) {
  ActionRow row;
  row.main.label = "Remove these copies";
  row.main.look = ButtonLook::Danger;
  row.main.drawn = !busy;
  row.main.enabled = !busy;
  row.main.acts = !busy;
  // Enter does not remove anything; unlike saving, this has to be chosen deliberately.
  row.main.on_enter = false;
  row.secondary = "Cancel";
  return row;
}

void open_storage_settings(StorageDialogsState& state, Jobs& jobs, RegistryCache& registry,
                           const std::string& folder) {
  state.storage_open = true;
  state.storage_check_asked = false;
  ensure_storage_check(state, jobs, registry, folder);
}

void ensure_storage_check(StorageDialogsState& state, Jobs& jobs, RegistryCache& registry,
                          const std::string& folder) {
  if (!state.storage_open) {
    state.storage_check_asked = false;  // however it closed, the next opening asks again
    return;
  }
  if (state.storage_check_asked) return;
  if (jobs.busy() && jobs.pending == JobKind::CheckStorage) {
    state.storage_check_asked = true;  // the opener's own check is on its way
    return;
  }
  state.storage_scan.reset();  // a check held from before this opening may be another session's
  // Another operation is running: `storage_check_asked` stays false, so a later call tries again.
  // With the scan dropped, saving is disabled until then.
  if (jobs.busy()) return;
  // Set only if the job started; otherwise the next call tries again. The job gets its own copy of
  // the folder, as it may run after the caller's string is gone.
  state.storage_check_asked = started_from(
      jobs,
      start_session_job(jobs, registry, operation::check_storage, NoticePlace::Page, "check the saved files",
                        folder, [folder = fs::path(folder)] { return ops::scan_storage(folder); }),
      JobDialog::SavedFiles);
}

void close_storage_settings(StorageDialogsState& state) {
  state.storage_open = false;
  state.storage_check_asked = false;
  // The confirmation goes too, since the copies it is about come from the scan dropped here.
  state.remove_copies_open = false;
  state.storage_scan.reset();
}

bool save_storage_settings(StorageDialogsState& state, Jobs& jobs, RegistryCache& registry,
                           const std::string& folder) {
  // Passing this test means that the scan is present and both fields parse, which the lines below
  // rely on.
  if (!storage_settings_actions(state, jobs.busy()).main.acts) return false;
  auto policy = policy_from_form(state, state.storage_scan->retention_policy);
  if (!policy) return false;
  return started_from(jobs,
                      start_session_job(jobs, registry, operation::save_storage_settings, NoticePlace::Page,
                                        "save the storage settings", folder,
                                        [folder = fs::path(folder), policy = std::move(*policy)] {
                                          return ops::save_storage_settings(folder, policy);
                                        }),
                      JobDialog::SavedFiles);
}

void open_remove_copies(StorageDialogsState& state) {
  state.remove_copies_open = true;
}

void close_remove_copies(StorageDialogsState& state) {
  state.remove_copies_open = false;
}

bool start_remove_copies(StorageDialogsState& state, Jobs& jobs, RegistryCache& registry,
                         const std::string& folder) {
  // Both conditions are tested before the dialog closes, so a refused call leaves it open.
  if (!remove_copies_actions(jobs.busy()).main.acts || !state.storage_scan) return false;
  close_remove_copies(state);
  return started_from(jobs,
                      start_session_job(jobs, registry, operation::remove_saved_copies, NoticePlace::Page,
                                        "remove the saved copies", folder,
                                        [folder = fs::path(folder), copies = state.storage_scan->candidates] {
                                          return ops::remove_saved_copies(folder, copies,
                                                                          ops::console::print_err);
                                        }),
                      JobDialog::RemoveCopies);
}

void on_checked(StorageDialogsState& state, ops::StorageScan scan) {
  // Refers into `scan`, which is why the scan is moved into the state only at the very end.
  const auto& policy = scan.retention_policy;
  state.storage_keep_copies = policy.store_blobs;
  state.retention_days_text =
      policy.purge_blobs_older_than_days ? std::to_string(*policy.purge_blobs_older_than_days) : "";
  state.retention_versions_text =
      policy.always_keep_latest_versions ? std::to_string(*policy.always_keep_latest_versions) : "";
  state.storage_scan = std::move(scan);
}

void on_settings_saved(StorageDialogsState& state, Jobs& jobs, Host& host) {
  jobs.outcome = success("Storage settings saved.");
  // `storage_check_asked` is left alone here; `ensure_storage_check` clears it when it finds the
  // dialog closed, and opening clears it too.
  state.storage_open = false;
  state.storage_scan.reset();
  host.reload_session();
}

void on_copies_removed(StorageDialogsState& state, Jobs& jobs, Host& host, std::uint64_t freed) {
  jobs.outcome = success(fmt::format("Removed {}.", core::fsutil::human_size(freed)));
  // Both dialogs close and the scan goes, because it still lists the copies just removed.
  state.remove_copies_open = false;
  state.storage_open = false;
  state.storage_scan.reset();
  host.reload_session();
}

}  // namespace tamsel::gui::storage_dialogs
