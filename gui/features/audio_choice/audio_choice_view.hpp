// The dialog "Include this audio too?": which changed audio files are signed together with a take.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "features/audio_choice/audio_choice.hpp"
#include "features/audio_choice/audio_choice_state.hpp"
#include "tamsel/gui/model/jobs.hpp"
#include "tamsel/gui/model/palette.hpp"
#include "tamsel/gui/views/widgets.hpp"

namespace tamsel::gui::audio_choice {

// The whole dialog while its flag is set; the session page calls this.
// `start_take` starts the take with what was chosen.
void audio_choice_dialog(AudioChoiceState& state, const Palette& p, Jobs& jobs, const std::string& folder,
                         StartTake start_take);
// Its content band: the intro and one row per changed file.
void audio_choice_body(AudioChoiceState& state, const Palette& p, const std::string& folder);
// One row: the include checkbox, the path, and the size at the right edge.
void audio_file_row(const char* id, std::string_view display_path, bool& include, const Palette& p,
                    std::uint64_t size);
// "Cancel" and the main button.
void audio_choice_actions(AudioChoiceState& state, const Palette& p, Jobs& jobs, widgets::RightToLeft& row,
                          const StartTake& start_take);

}  // namespace tamsel::gui::audio_choice
