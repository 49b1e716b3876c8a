/*
 * Decides when the rename, stop-tracking and removal dialogs may act, and turns a confirmed action
 * into a background job. The functions that build an ActionRow hold the rule; the start functions
 * build the same row again and return false, changing nothing, when its main action may not act.
 * Otherwise they hand `jobs` a callable that owns copies of its inputs. The handlers at the end
 * take the finished job's result, set the outcome notice and tell the host what to show or read
 * next.
 */
#include "features/session_dialogs/session_dialogs.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <utility>

#include "tamsel/core/utf8.hpp"
#include "tamsel/gui/model/job_start.hpp"
#include "tamsel/ops/console.hpp"
#include "tamsel/ops/session/session_list.hpp"
#include "tamsel/ops/session/stop_tracking.hpp"

namespace tamsel::gui::session_dialogs {
namespace {

namespace fs = std::filesystem;

}  // namespace

bool rename_ready(std::string_view name) {
  return !core::utf8::trim_white_space(name).empty();
}

// The comparison is case-sensitive: " DELETE " passes, "delete" does not.
bool stop_tracking_confirmed(std::string_view typed) {
  return core::utf8::trim_white_space(typed) == "DELETE";
}

std::string stop_tracking_title(std::string_view display_name) {
  return fmt::format("Stop tracking {}", display_name);
}

// The pieces join as "3 signed takes and", "1 signed take and", "0 signed takes and" or, without a
// count, "the signed take history and".
std::string stop_tracking_warning(std::optional<std::size_t> take_count) {
  const std::string count = take_count ? std::to_string(*take_count) : std::string("the");
  const std::string_view plural = !take_count ? " history" : *take_count == 1 ? "" : "s";
  return fmt::format(
      "This deletes {} signed take{} and the whole chain behind them. Your audio and project files aren't "
      "touched, but the proof of when you made them is gone for good, and it can't be rebuilt after the "
      "fact.",
      count, plural);
}

std::size_t count_takes(const std::vector<core::LedgerEntry>& entries) {
  std::size_t n = 0;
  for (const auto& e : entries) {
    if (e.event_type == core::EventType::SessionSave || e.event_type == core::EventType::BounceExport ||
        e.event_type == core::EventType::ManualCheckpoint) {
      ++n;
    }
  }
  return n;
}

std::optional<std::size_t> stop_tracking_take_count(SessionDialogsState& state,
                                                    const core::OpenedProject* project,
                                                    std::optional<std::size_t> indexed) {
  // A stored count is kept even if `project` is null on a later call, and it does not follow new
  // takes until close_stop_tracking resets it. Empty entries without an `indexed` count store 0,
  // not an unknown count.
  if (!state.stop_tracking_take_count && project != nullptr) {
    // The shown session's index counts them when its entries were not kept.
    state.stop_tracking_take_count =
        project->entries.empty() && indexed ? *indexed : count_takes(project->entries);
  }
  return state.stop_tracking_take_count;
}

ActionRow rename_actions(const SessionDialogsState& state, bool busy) {
  ActionRow row;
  row.main.label = "Save";
  const bool ready = rename_ready(state.rename_text);
  row.main.enabled = ready && !busy;
  row.main.acts = row.main.enabled;
  row.main.on_enter = true;
  // The hover explains a blank name only; a busy job disables the button without a text of its
  // own.
  if (!ready) row.main.hover = "Enter a name first";
  row.secondary = "Cancel";
  return row;
}

ActionRow stop_tracking_actions(const SessionDialogsState& state, bool busy) {
  ActionRow row;
  row.main.label = "Delete the history";
  row.main.enabled = stop_tracking_confirmed(state.delete_confirm_text) && !busy;
  row.main.acts = row.main.enabled;
  row.main.on_enter = true;  // only once DELETE is typed: the typed word is the safeguard
  if (row.main.enabled) {
    row.main.hover = "Removes the saved history, the signing key(s), and this folder's link to them.";
  }
  row.secondary = "Keep it";
  return row;
}

ActionRow remove_session_actions(const std::optional<std::string>& work_id, bool busy) {
  ActionRow row;
  row.main.label = "Remove";
  row.main.look = ButtonLook::Danger;
  // Without a work id there is nothing to remove. start_remove_session relies on this test before
  // it reads the optional.
  row.main.enabled = work_id.has_value() && !busy;
  row.main.acts = row.main.enabled;
  row.main.on_enter = false;
  row.secondary = "Cancel";
  return row;
}

void open_rename(SessionDialogsState& state, std::string current_name) {
  state.rename_text = std::move(current_name);
  state.rename_open = true;
}

void close_rename(SessionDialogsState& state) {
  state.rename_open = false;
  state.rename_text.clear();
}

void close_stop_tracking(SessionDialogsState& state) {
  state.stop_tracking_open = false;
  state.delete_confirm_text.clear();
  // Dropped so that the next opening counts afresh, perhaps for another session.
  state.stop_tracking_take_count.reset();
}

void close_remove_session(SessionDialogsState& state) {
  state.remove_session_open = false;
}

bool start_rename(SessionDialogsState& state, Jobs& jobs, RegistryCache& registry,
                  const std::string& folder) {
  if (!rename_actions(state, jobs.busy()).main.acts) return false;
  // An own copy of the trimmed name goes into the job, which must not depend on the field's later
  // content.
  std::string name(core::utf8::trim_white_space(state.rename_text));
  // Only the flag changes here; close_rename would empty the field as well.
  state.rename_open = false;
  return started_from(
      jobs,
      start_session_job(jobs, registry, operation::rename, NoticePlace::Page, "rename the session", folder,
                        [folder = fs::path(folder), name = std::move(name)] {
                          return ops::rename_session(folder, name, ops::console::print_err);
                        }),
      JobDialog::Rename);
}

bool start_stop_tracking(SessionDialogsState& state, Jobs& jobs, RegistryCache& registry,
                         std::shared_ptr<core::CredentialStore> credentials, const std::string& folder) {
  // This check has to come before close_stop_tracking, which clears the typed word the check
  // reads.
  if (!stop_tracking_actions(state, jobs.busy()).main.acts) return false;
  close_stop_tracking(state);
  return started_from(jobs,
                      start_session_job(jobs, registry, operation::stop_tracking, NoticePlace::Page,
                                        "stop tracking the session", folder,
                                        [credentials = std::move(credentials), folder = fs::path(folder)] {
                                          // The captured shared pointer keeps the credential store
                                          // alive until the job is done with it.
                                          return ops::stop_tracking(*credentials, folder,
                                                                    ops::console::print_err);
                                        }),
                      JobDialog::StopTracking);
}

bool start_remove_session(Jobs& jobs, const std::optional<std::string>& work_id) {
  // A passing check also proves that `work_id` has a value, so the capture below can dereference
  // it.
  if (!remove_session_actions(work_id, jobs.busy()).main.acts) return false;
  return started_from(
      jobs,
      start_job(jobs, operation::remove_from_list, NoticePlace::Banner, "remove the session from your list",
                [work_id = *work_id] { return ops::remove_from_list(work_id); }),
      JobDialog::RemoveSession);
}

void on_renamed(Jobs& jobs, Host& host, std::string name) {
  jobs.outcome = success(fmt::format("Renamed to \u201c{}\u201d.", name));
  host.reload_session();
}

// Takes no dialog state, because start_stop_tracking closed the dialog before the job began.
void on_stopped_tracking(Jobs& jobs, Host& host) {
  jobs.outcome = success("Project deleted.");
  host.go_to(Route::sessions());
  host.leave_session();
}

void on_removed_from_list(SessionDialogsState& state, Jobs& jobs, Host& host) {
  jobs.outcome = success("Session removed from your list.");
  state.remove_session_open = false;
  host.go_to(Route::sessions());
  host.leave_session();
}

}  // namespace tamsel::gui::session_dialogs
