#include "tamsel/gui/model/sidebar.hpp"

#include <fmt/format.h>

#include "tamsel/gui/model/texts.hpp"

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
  app.jobs.outcome.reset();
}

ListShows list_shows(RegistryCache& registry) {
  if (registry.unreadable()) return ListShows::Problem;
  if (registry.reading()) return ListShows::Reading;
  return registry.entries().empty() ? ListShows::NoSessions : ListShows::Rows;
}

void open_new_session(GuiApp& app) {
  app.wizard.details_open = true;
}

}  // namespace tamsel::gui::sidebar
