// The dialog "Include this audio too?": which changed audio files are signed together with a take.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tamsel/gui/model/gui_app.hpp"
#include "tamsel/gui/views/widgets.hpp"

namespace tamsel::gui::audio_choice {

// The whole dialog while its flag is set; the session page calls this.
void audio_choice_dialog(GuiApp& app, const std::string& folder);
// Its content band: the intro and one row per changed file.
void audio_choice_body(GuiApp& app, const std::string& folder);
// One row: the include checkbox, the path, and the size at the right edge.
void audio_file_row(const char* id, std::string_view display_path, bool& include, const Palette& p,
                    std::uint64_t size);
// "Cancel" and the main button.
void audio_choice_actions(GuiApp& app, widgets::RightToLeft& row, const std::string& folder);

}  // namespace tamsel::gui::audio_choice
