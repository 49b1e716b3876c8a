// What "Manage saved files" and the removal of saved copies hold while they are open: the form of
// the retention policy and the storage check's answer.
#pragma once

#include <optional>
#include <string>

#include "tamsel/ops/session/storage.hpp"

namespace tamsel::gui {

struct StorageDialogsState {
  bool storage_open = false;
  bool storage_keep_copies = false;
  std::string retention_days_text;
  std::string retention_versions_text;
  bool storage_check_asked = false;  // the check of this opening has been started
  bool remove_copies_open = false;
  // The storage check's answer for the session on show.
  std::optional<ops::StorageScan> storage_scan;
};

}  // namespace tamsel::gui
