#include "features/sessions/session_list.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "tamsel/core/store.hpp"
#include "tamsel/gui/model/gui_app.hpp"
#include "tamsel/gui/model/job_start.hpp"
#include "tamsel/gui/model/registry_cache.hpp"
#include "tamsel/gui/model/texts.hpp"
#include "tamsel/ops/console.hpp"
#include "tamsel/ops/session/session_folder.hpp"
#include "tamsel/ops/session/session_list.hpp"

namespace tamsel::gui::session_list {

Columns columns(float table_width) {
  Columns c;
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

bool open_existing(GuiApp& app) {
  if (app.busy() || app.ports.picker == nullptr) return false;
  auto folder = app.ports.picker->pick_folder(PickRequest{});
  if (!folder) return false;
  return start_job(app.jobs, operation::open_session, NoticePlace::Banner, "open the session",
                   [folder = *folder] { return open_folder(folder); });
}

Result<OpenedFolder> open_folder(const std::filesystem::path& folder) {
  // A folder listed as another session than the one its pointer names is left as it is listed: a
  // second row would never be reached, the folder's page leading to the first.
  if (auto entries = core::registry::load_entries(); entries.ok()) {
    const std::string text = core::store::registered_folder_text(folder);
    if (auto listed = registered_work_id(*entries, text);
        listed && !ops::check_session_folder(folder, *listed).ok()) {
      return OpenedFolder{text, true};
    }
  }
  TAMSEL_TRY_ASSIGN(added, ops::add_to_registry(folder, ops::console::print_err));
  return OpenedFolder{std::move(added), false};
}

}  // namespace tamsel::gui::session_list
