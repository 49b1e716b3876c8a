// The two buttons the session page offers when a session's folder cannot be found.
#pragma once

#include <optional>
#include <string>

#include "features/session_page/session_page_view.hpp"

namespace tamsel::gui::session_page {

// "Point to a new location" and "Remove this session", enabled while no operation runs and the
// session's registered work id is known; without `offer_relocation`, only the second. `folder` is
// the folder the session is registered under.
void moved_folder_actions(PageParts& parts, const std::optional<std::string>& work_id,
                          const std::string& folder, bool offer_relocation = true);

}  // namespace tamsel::gui::session_page
