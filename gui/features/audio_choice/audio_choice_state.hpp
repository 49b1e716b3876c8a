// What the dialog "Include this audio too?" holds while it is open: the audio files found since the
// last take, which of them are ticked, and the description the take waits with.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tamsel::gui {

struct AudioChoiceState {
  std::vector<std::filesystem::path> new_audio;
  std::vector<bool> new_audio_selected;
  std::optional<std::string> held_description;
  bool new_audio_open = false;
};

}  // namespace tamsel::gui
