// What the evidence-pack dialog holds: whether it is open, the user's choices, and the view of the
// chosen take it last prepared.
#pragma once

#include <optional>
#include <string>

#include "features/pack_builder/pack_builder.hpp"

namespace tamsel::gui {

struct PackBuilderState {
  bool pack_open = false;
  std::optional<std::string> pack_take_id;  // none: the newest entry
  bool pack_include_project_file = true;
  bool pack_include_audio = true;
  bool pack_include_verify_txt = true;
  // The session (work id) the chosen take belongs to: a choice is never carried to another session.
  std::optional<std::string> pack_take_work_id;
  pack_builder::PackViewCache view;
};

}  // namespace tamsel::gui
