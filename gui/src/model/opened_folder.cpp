#include "tamsel/gui/model/opened_folder.hpp"

#include <utility>

#include "tamsel/core/registry.hpp"
#include "tamsel/core/store.hpp"
#include "tamsel/gui/model/registry_cache.hpp"
#include "tamsel/ops/console.hpp"
#include "tamsel/ops/session/session_folder.hpp"
#include "tamsel/ops/session/session_list.hpp"

namespace tamsel::gui {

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

}  // namespace tamsel::gui
