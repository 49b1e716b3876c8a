/*
 * Draws the dialog in which the user ticks the changed audio files that go into a take.
 * audio_choice_dialog returns at once unless new_audio_open is set; otherwise it hands the dialog
 * window a body, a row of buttons and a way out. The body writes each tick back into
 * new_audio_selected, and the buttons count those ticks for the label and call sign or cancel.
 * Nothing is kept here between frames: the choices live in AudioChoiceState, and Jobs decides
 * whether the main button responds.
 */
#include "features/audio_choice/audio_choice_view.hpp"

#include <algorithm>

#include "features/audio_choice/audio_choice.hpp"
#include "tamsel/core/fsutil.hpp"
#include "tamsel/gui/views/dialogs.hpp"
#include "tamsel/gui/views/fonts.hpp"
#include "tamsel/gui/views/style.hpp"

namespace tamsel::gui::audio_choice {

void audio_file_row(const char* id, std::string_view display_path, bool& include, const Palette& p,
                    std::uint64_t size) {
  const float row_h = ImGui::GetFrameHeight();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  ImGui::Checkbox(id, &include);
  ImGui::SameLine();
  ImFont* mono = text_style_font(TextStyle::Monospace);
  const std::string size_text = core::fsutil::human_size(size);
  const float size_w = mono->CalcTextSizeA(mono->FontSize, 1e9f, 0, size_text.c_str()).x;
  // What is left for the path once the checkbox, the size text and a margin of 12 are taken off.
  // With a width of 480, a cursor moved 30 to the right and a size text of 50 wide, 388 remain. A
  // narrow window can push this below zero, so it is clamped before the text is fitted.
  const float room = width - (ImGui::GetCursorScreenPos().x - at.x) - size_w - 12;
  ImFont* body = text_style_font(TextStyle::Body);
  const std::string shown = widgets::fit_text(body, display_path, std::max(room, 0.0f));
  ImGui::AlignTextToFramePadding();
  widgets::text(body, p.ink, shown);
  if (shown != display_path) widgets::hover_text(display_path);
  // The draw list takes absolute positions and leaves the layout cursor alone, so the size sits at
  // the right edge whatever the length of the path.
  ImGui::GetWindowDrawList()->AddText(mono, mono->FontSize,
                                      {at.x + width - size_w, at.y + (row_h - mono->FontSize) / 2},
                                      to_u32(fade(p.ink, std::min(1.0, p.text_3 + 0.08))), size_text.c_str());
}

void audio_choice_body(AudioChoiceState& state, const Palette& p, const std::string& folder) {
  const float space = ImGui::GetStyle().ItemSpacing.y;
  ImGui::PushTextWrapPos(0);
  widgets::text(text_style_font(TextStyle::Body), p.ink, audio_choice::kIntro, true);
  ImGui::PopTextWrapPos();
  dialogs::gap(14 - space);
  for (const auto& row : audio_choice::rows(state, folder)) {
    // Each row uses the same "##include" label, so the file's index is pushed to keep the ImGui
    // ids apart.
    ImGui::PushID(static_cast<int>(row.index));
    // A vector<bool> has no real bool to refer to, so the checkbox edits a copy that is stored
    // back afterwards.
    bool include = state.new_audio_selected[row.index];
    audio_file_row("##include", row.display_path, include, p, row.size);
    state.new_audio_selected[row.index] = include;
    ImGui::PopID();
    dialogs::gap(4 - space);
  }
}

void audio_choice_actions(AudioChoiceState& state, const Palette& p, Jobs& jobs, widgets::RightToLeft& row,
                          const StartTake& start_take) {
  const bool idle = !jobs.busy();
  const std::string label = audio_choice::sign_label(audio_choice::included(state));
  row.next(widgets::button_size(label, Icon::None).x, 35);
  ImGui::BeginDisabled(!idle);
  if (widgets::primary_button(p, label).clicked) audio_choice::sign(state, jobs, start_take);
  ImGui::EndDisabled();
  // Enter gets the same idle condition as the button. The handler copies start_take but refers to
  // state and jobs, which must outlive it.
  dialogs::main_action_on_enter(idle,
                                [&state, &jobs, start_take] { audio_choice::sign(state, jobs, start_take); });
  row.next(widgets::button_size("Cancel", Icon::None).x, 35);
  if (widgets::secondary_button(p, "Cancel").clicked) audio_choice::cancel(state);
}

void audio_choice_dialog(AudioChoiceState& state, const Palette& p, Jobs& jobs, const std::string& folder,
                         StartTake start_take) {
  if (!state.new_audio_open) return;
  auto spec = dialogs::dialog_spec(jobs, "##audio_choice", "New since your last take", fade(p.ink, 0.53),
                                   "Include this audio too?", 520, JobDialog::AudioChoice);
  dialogs::dialog_window(
      p, spec, [&state, &p, &folder] { audio_choice_body(state, p, folder); },
      [&](widgets::RightToLeft& row) { audio_choice_actions(state, p, jobs, row, start_take); },
      [&state] { audio_choice::cancel(state); });
}

}  // namespace tamsel::gui::audio_choice
