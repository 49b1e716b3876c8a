/*
 * Guards and starts the two ways out for a session whose folder is gone. relocate asks for a
 * folder and hands the re-link to a job, ask_remove only raises a dialog flag, and on_relinked
 * reports the result and navigates to the new folder.
 */
#include "features/session_page/moved_folder.hpp"

#include "tamsel/gui/model/job_start.hpp"
#include "tamsel/ops/session/relink.hpp"

namespace tamsel::gui::moved_folder {

bool enabled(const Jobs& jobs, const std::optional<std::string>& work_id) {
  return !jobs.busy() && work_id.has_value();
}

bool relocate(Jobs& jobs, FilePicker* picker, const SigningParts& signing,
              const std::optional<std::string>& work_id, const std::string& registered_folder) {
  // This check must come first: the capture below dereferences work_id, which enabled has shown to
  // hold a value.
  if (!enabled(jobs, work_id) || picker == nullptr) return false;
  auto chosen = picker->pick_folder(PickRequest{});
  if (!chosen) return false;
  return start_job(jobs, operation::relink, NoticePlace::Banner, "re-link this session",
                   [parts = signing, folder = *chosen, work_id = *work_id, previous = registered_folder] {
                     return ops::relink_session(parts.signing(), folder, work_id, previous);
                   });
}

void ask_remove(SessionDialogsState& dialogs, const Jobs& jobs, const std::optional<std::string>& work_id) {
  if (!enabled(jobs, work_id)) return;
  dialogs.remove_session_open = true;
}

void on_relinked(Jobs& jobs, Host& host, std::string folder) {
  jobs.outcome = success("Session re-linked to its new folder.");
  host.go_to(Route::session(std::move(folder)));
  host.leave_session();
}

}  // namespace tamsel::gui::moved_folder
