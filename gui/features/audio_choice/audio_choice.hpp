// The "Include this audio too?" dialog's decisions: the rows it lists, the main button's label, and
// the take it starts with the files the user kept ticked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tamsel/ops/take/take.hpp"

namespace tamsel::gui {

struct AudioChoiceState;
struct Jobs;

namespace audio_choice {

// One changed audio file as the dialog lists it.
struct AudioRow {
  std::size_t index = 0;     // position in new_audio and new_audio_selected
  std::string display_path;  // relative to the session folder when inside it, else the full path
  std::uint64_t size = 0;    // the file's size now; 0 when it cannot be read
};

// The first min(files, flags) files, in list order.
std::vector<AudioRow> rows(const AudioChoiceState& state, const std::filesystem::path& session_folder);
// How many shown files are ticked.
std::size_t included(const AudioChoiceState& state);
// "Sign this take", or "Sign this take + {} audio file{}".
std::string sign_label(std::size_t included);

// What starts the take the dialog was opened for (the session page's start, handed in by the page);
// false when it did not start.
using StartTake = std::function<bool(ops::TakeInputs)>;

// The main button (or Enter): signs the take with the ticked files in list order and the held
// description through `start_take`; the dialog closes and forgets its list. False when an
// operation already runs.
bool sign(AudioChoiceState& state, Jobs& jobs, const StartTake& start_take);
// "Cancel", Escape or a click beside the card: closes and forgets the list and the held description.
void cancel(AudioChoiceState& state);

inline constexpr std::string_view kIntro =
    "These audio files changed since your last signed take. Anything checked is captured and signed as "
    "part of this take, exactly like the project file.";

}  // namespace audio_choice
}  // namespace tamsel::gui
