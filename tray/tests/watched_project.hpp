// Test helper: one watched project as a status reply lists it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tamsel/ops/watcher/daemon_client.hpp"

namespace tamsel::tray::testing {

inline ops::ProjectStatus project(std::string work_id, std::optional<std::string> title,
                                  std::uint64_t sequence) {
  ops::ProjectStatus p;
  p.work_id = std::move(work_id);
  p.project_path = "/music/" + p.work_id;
  p.title = std::move(title);
  p.watching_since = "2025-03-05T14:00:00+01:00";
  p.current_sequence = sequence;
  return p;
}

}  // namespace tamsel::tray::testing
