/*
 * Turns a list of new audio files and its selection flags into rows, a count and a button label,
 * and starts a signed take from them. sign and cancel both end the choice through forget, but sign
 * passes the held description on while cancel drops it.
 */
#include "features/audio_choice/audio_choice.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>
#include <utility>

#include "features/audio_choice/audio_choice_state.hpp"
#include "tamsel/gui/model/job_start.hpp"
#include "tamsel/ops/take/take.hpp"

namespace tamsel::gui::audio_choice {
namespace {

// The two lists are matched by index. If their lengths differ, say 3 files and 2 flags, only the
// first 2 count, so no index runs past either list.
std::size_t shown(const AudioChoiceState& state) {
  return std::min(state.new_audio.size(), state.new_audio_selected.size());
}

void forget(AudioChoiceState& state) {
  state.new_audio_open = false;
  state.new_audio.clear();
  state.new_audio_selected.clear();
}

}  // namespace

std::vector<AudioRow> rows(const AudioChoiceState& state, const std::filesystem::path& session_folder) {
  std::vector<AudioRow> out;
  const std::size_t n = shown(state);
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::filesystem::path& file = state.new_audio[i];
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    // A file whose size can't be read still gets its row, with size 0.
    out.push_back({i, ops::local_path_text(session_folder, file), ec ? 0 : static_cast<std::uint64_t>(size)});
  }
  return out;
}

std::size_t included(const AudioChoiceState& state) {
  const std::size_t n = shown(state);
  return static_cast<std::size_t>(
      std::count(state.new_audio_selected.begin(),
                 state.new_audio_selected.begin() + static_cast<std::ptrdiff_t>(n), true));
}

std::string sign_label(std::size_t count) {
  if (count == 0) return "Sign this take";
  return fmt::format("Sign this take + {} audio file{}", count, count == 1 ? "" : "s");
}

// While a job is running this returns false and leaves the choice as it was.
bool sign(AudioChoiceState& state, Jobs& jobs, const StartTake& start_take) {
  if (jobs.busy()) return false;
  std::vector<std::filesystem::path> files;
  for (std::size_t i = 0; i < shown(state); ++i) {
    if (state.new_audio_selected[i]) files.push_back(state.new_audio[i]);
  }
  std::optional<std::string> notes = std::exchange(state.held_description, std::nullopt);
  forget(state);
  return started_from(jobs, start_take({std::move(files), std::move(notes)}), JobDialog::AudioChoice);
}

void cancel(AudioChoiceState& state) {
  forget(state);
  state.held_description.reset();
}

}  // namespace tamsel::gui::audio_choice
