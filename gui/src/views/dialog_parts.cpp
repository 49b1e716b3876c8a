/*
 * Draws the small pieces dialogs are built from: text in the palette's tones, a checkbox, a field
 * for secrets and the row of main and secondary buttons. The secret field records its id in a list
 * that lasts as long as the program, and that list tells whether the toolkit's single edit state
 * holds a secret and must be wiped. The button row also hands its main action to the dialog being
 * drawn, so that Enter can fire it.
 */
#include "tamsel/gui/views/dialog_parts.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <vector>

#include "tamsel/core/secret.hpp"
#include "tamsel/gui/views/dialogs.hpp"
#include "tamsel/gui/views/fonts.hpp"
#include "tamsel/gui/views/style.hpp"

namespace tamsel::gui::dialogs {
namespace {

// The ids of every secret field drawn so far.
std::vector<ImGuiID>& secret_ids() {
  static std::vector<ImGuiID> ids;
  return ids;
}

// Id 0 means no field to the toolkit, and wipe_edit_state leaves it behind, so a state already
// wiped does not count as secret.
bool is_secret(ImGuiID id) {
  const auto& ids = secret_ids();
  return id != 0 && std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Wipes up to the capacity, not the size, since a shortened vector still holds old elements past
// its end. With `from` 3 and a capacity of 8, elements 3 to 7 are wiped; the size stays as it was.
template <typename T>
void wipe_vector(ImVector<T>& v, int from = 0) {
  if (v.Data != nullptr && v.Capacity > from) {
    core::wipe(v.Data + from, static_cast<std::size_t>(v.Capacity - from) * sizeof(T));
  }
}

// The toolkit keeps one edit state for the field being edited: its text in two encodings, the
// text it had when editing began, and an undo history.
void wipe_edit_state(ImGuiInputTextState& s) {
  wipe_vector(s.TextW);
  wipe_vector(s.TextA);
  wipe_vector(s.InitialTextA);
  core::wipe(&s.Stb, sizeof s.Stb);
  s.CurLenW = 0;
  s.CurLenA = 0;
  s.TextAIsValid = false;
  s.ID = 0;
}

// Keystrokes the field has taken in stay behind the queue's end until overwritten.
void wipe_consumed_keystrokes() {
  ImGuiIO& io = ImGui::GetIO();
  wipe_vector(io.InputQueueCharacters, io.InputQueueCharacters.Size);
}

}  // namespace

void intro_text(const Palette& p, std::string_view text, double alpha) {
  widgets::text(text_style_font(TextStyle::Body), fade(p.ink, alpha), text, true);
}

void field_label(const Palette& p, std::string_view text) {
  widgets::section_label(text, fade(p.ink, 0.53), 11, p.accent, p.warn);
}

Color quiet_color(const Palette& p) {
  return fade(p.ink, std::min(1.0, static_cast<double>(p.text_3) + 0.08));
}

void quiet_note(const Palette& p, std::string_view text) {
  widgets::text(text_style_font(TextStyle::Body), quiet_color(p), text, true);
}

void checkbox(std::string_view label, bool& value) {
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, {4, 4});
  const std::string text(label);
  ImGui::Checkbox(text.c_str(), &value);
  ImGui::PopStyleVar();
}

void secret_field(const Palette& p, const char* id, SecretInput& secret, std::string_view hint) {
  ImGuiContext& g = *GImGui;
  const ImGuiID own = ImGui::GetID(id);
  // The id depends on the toolkit's id stack, so it has to be computed at the same level as the
  // input below for the two to match.
  if (!is_secret(own)) secret_ids().push_back(own);
  // Another secret field edited before this one is done with: nothing of it stays behind.
  if (is_secret(g.InputTextState.ID) && g.InputTextState.ID != g.ActiveId) wipe_edit_state(g.InputTextState);
  ImGui::SetNextItemWidth(-FLT_MIN);
  const std::string hint_text(hint);
  ImGui::InputTextWithHint(id, hint_text.c_str(), secret.data(), secret.capacity(),
                           ImGuiInputTextFlags_Password | ImGuiInputTextFlags_NoUndoRedo);
  widgets::field_outline(p);
  if (g.ActiveId == own || g.InputTextState.ID == own) wipe_consumed_keystrokes();
  // Wiped only after the input has run, since in the frame it loses focus it may still read this
  // state.
  if (g.InputTextState.ID == own && g.ActiveId != own) wipe_edit_state(g.InputTextState);
}

// secret_field wipes only while it is being drawn; this covers a field that is drawn no more. The
// caller's SecretInput is not touched.
void wipe_secret_field_state() {
  ImGuiContext& g = *GImGui;
  if (!is_secret(g.InputTextState.ID)) return;
  // Comes before the wipe, which zeroes the id compared here.
  if (g.ActiveId == g.InputTextState.ID) ImGui::ClearActiveID();
  wipe_edit_state(g.InputTextState);
  wipe_consumed_keystrokes();
}

void action_row(const Palette& p, widgets::RightToLeft& row, const ActionRow& actions,
                const std::function<void()>& main, const std::function<void()>& secondary) {
  const MainAction& m = actions.main;
  if (m.drawn) {
    const ImVec2 size = widgets::button_size(m.label, Icon::None);
    row.next(size.x, size.y);
    ImGui::BeginDisabled(!m.enabled);
    const Response r = m.look == ButtonLook::Danger ? widgets::danger_button(p, m.label)
                                                    : widgets::primary_button(p, m.label);
    ImGui::EndDisabled();
    if (m.hover) widgets::hover_text(*m.hover);
    if (r.clicked && m.acts) main();
    // Enter follows `on_enter` and `acts` and does not look at `enabled`, which governs the button
    // alone.
    main_action_on_enter(m.on_enter && m.acts, main);
  }
  const ImVec2 size = widgets::button_size(actions.secondary, Icon::None);
  row.next(size.x, size.y);
  if (widgets::secondary_button(p, actions.secondary).clicked) secondary();
}

}  // namespace tamsel::gui::dialogs
