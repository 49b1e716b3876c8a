// What the studio overview holds: its snapshot as last made (shared, so that a frame keeps drawing
// the one it started with when it is replaced), and the run making the next one.
#pragma once

#include <memory>
#include <optional>

#include "features/overview/attention.hpp"
#include "tamsel/ops/jobs/channel.hpp"

namespace tamsel::gui {

struct OverviewState {
  std::shared_ptr<const overview::OverviewSnapshot> snapshot;
  std::optional<ops::Receiver<overview::OverviewSnapshot>> snapshot_rx;
};

}  // namespace tamsel::gui
