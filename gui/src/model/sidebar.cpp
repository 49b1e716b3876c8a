#include "tamsel/gui/model/sidebar.hpp"

#include <fmt/format.h>

#include "tamsel/gui/model/job_start.hpp"
#include "tamsel/gui/model/texts.hpp"
#include "tamsel/ops/session/session_list.hpp"

namespace tamsel::gui::sidebar {

Row row(const core::RegistryEntry& entry, const CheckedProject& checked, const Route& route,
        const core::Clock& clock) {
  Row r;
  r.title = widgets::session_display_name(entry.title, entry.project_path);
  r.selected = route.is_session() && route.folder == entry.project_path;
  r.hover = entry.project_path;
  if (const auto* h = checked.health.as_healthy()) {
    const std::string when =
        h->last_saved_at ? widgets::format_relative_time(*h->last_saved_at, clock) : "no saves yet";
    r.second_line = h->take_count == 0 ? when
                                       : fmt::format("{} take{} \u00b7 {}", h->take_count,
                                                     h->take_count == 1 ? "" : "s", when);
  } else {
    r.problem = true;
    r.second_line = problem_label(checked);
  }
  return r;
}

void open_session_list(GuiApp& app) {
  app.route = Route::sessions();
  app.outcome.reset();
}

void open_new_session(GuiApp& app) {
  app.wizard.details_open = true;
}

bool open_existing(GuiApp& app) {
  if (app.busy() || app.ports.picker == nullptr) return false;
  auto folder = app.ports.picker->pick_folder(PickRequest{});
  if (!folder) return false;
  return start_job<ops::JobResult::ProjectAdded>(
      app, JobKind::None, NoticePlace::Banner, "open the session",
      [folder = *folder](ops::Sender<ops::JobResult> tx) { ops::add_to_registry(folder, std::move(tx)); });
}

void close_details_window(GuiApp& app) {
  app.wizard.details_open = false;
  app.wizard.name.clear();
  app.wizard.credit.clear();
  app.wizard.folder.reset();
}

void close_layout_window(GuiApp& app) {
  app.wizard.layout_open = false;
  app.wizard.name.clear();
  app.wizard.credit.clear();
  app.wizard.folder.reset();
  app.wizard.found_project_files.clear();
  app.wizard.subdirectory_name.clear();
}

}  // namespace tamsel::gui::sidebar
