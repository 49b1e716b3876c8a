/*
 * Turns a registered session and its health check into the values and texts of a list row, and
 * runs the "Open existing" action. open_existing picks a folder and starts a job, and on_opened
 * handles that job's result by setting the outcome and then moving the host to the folder's page.
 * Nothing here draws.
 */
#include "features/sessions/session_list.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "tamsel/core/store.hpp"
#include "tamsel/gui/model/job_start.hpp"
#include "tamsel/gui/model/texts.hpp"

namespace tamsel::gui::session_list {

Columns columns(float table_width) {
  Columns c;
  // The 380 px taken off are the later columns with their 16 px gaps, so the chevron ends at the
  // table's edge. A 900 px table gives a 520 px session column, last save at 536, history at 702
  // and the chevron from 878 to 900.
  c.session_width = std::max(table_width - 380, 120.0f);
  c.last_save_x = c.session_width + 16;
  c.history_x = c.session_width + 182;
  c.chevron_x = c.session_width + 358;
  return c;
}

Row row(const core::RegistryEntry& entry, const core::ProjectHealth& health) {
  Row r;
  r.name = widgets::session_display_name(entry.title, entry.project_path);
  r.folder = entry.project_path;
  // A problem row returns early, leaving the badge and time empty and the count at 0.
  if (const auto* problem = health.as_problem()) {
    r.healthy = false;
    r.hover = problem->message;
    return r;
  }
  const auto& h = *health.as_healthy();
  r.daw = h.last_daw;
  r.last_saved_at = h.last_saved_at;
  r.take_count = h.take_count;
  if (h.last_saved_at) {
    r.hover = fmt::format("Exact: {} \u00b7 {} signed {}", widgets::format_local_datetime(*h.last_saved_at),
                          h.take_count, h.take_count == 1 ? "entry" : "entries");
  } else {
    r.hover = "No takes signed yet";
  }
  return r;
}

std::string takes_text(std::uint64_t count) {
  return fmt::format("{} take{} signed", count, count == 1 ? "" : "s");
}

std::string last_save_text(const std::optional<std::string>& last_saved_at, const core::Clock& clock) {
  if (!last_saved_at) return "never";
  return widgets::format_relative_time(*last_saved_at, clock);
}

bool open_existing(Jobs& jobs, FilePicker* picker) {
  // Checked before the picker opens, so nobody chooses a folder that could not be used.
  if (jobs.busy() || picker == nullptr) return false;
  auto folder = picker->pick_folder(PickRequest{});
  if (!folder) return false;
  return start_job(jobs, operation::open_session, NoticePlace::Banner, "open the session",
                   [folder = *folder] { return open_folder(folder); });
}

void on_opened(Jobs& jobs, Host& host, OpenedFolder opened) {
  // A folder the list names as another session: its page says so, and nothing says it opened.
  if (opened.another_session) {
    jobs.outcome.reset();
  } else {
    jobs.outcome = success("Project opened.");
  }
  host.go_to(Route::session(std::move(opened.folder)));
  host.leave_session();
}

}  // namespace tamsel::gui::session_list
