// What the session page itself holds: the take form, the take being signed and the repair it made,
// the history check started from the page, and its scroll. Its dialogs hold their own state.
#pragma once

#include <optional>
#include <string>

#include "tamsel/gui/model/session_history.hpp"

namespace tamsel::gui {

struct SessionPageState {
  std::string take_description;
  bool keep_full_copies = false;  // set from the session's store_blobs each time it is opened
  // The folder of the take being signed from the page, and the last repair such a take made to
  // its session's ledger.
  std::optional<std::string> signing_folder;
  std::optional<RepairedSave> repaired_save;
  // The folder of the latest history check started from the page: its report belongs to it.
  std::optional<std::string> checked_folder;
  // That check was started quietly: its report goes to the page's problem card only, and the
  // outcome on show (and the operation that gave it) stay.
  bool check_keeps_outcome = false;
  // A session newly opened on the page starts at the top of its scroll area; set by the router,
  // cleared by the page once it has scrolled there.
  bool scroll_to_top = false;
};

}  // namespace tamsel::gui
